// Checks and quoting for the values that the init-script generators put into shell text.
// Init scripts run as root at every boot, so a value from the cluster configuration may
// reach a script only in a form that the shell cannot read as anything but that value:
// process types from a fixed set, names from an allow-list, paths absolute and made of
// plain characters, and quoted where the script assigns or passes them.
// Plain functions without state; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::initscripttool {

/// Null when the type is exactly "orvod" or "orvos"; else "Unrecognized process type: <type>".
[[nodiscard]] util::Error CheckProcessType(std::string_view type);

/// Null when the name matches [A-Za-z0-9][A-Za-z0-9._-]*; it then forms file names safely.
[[nodiscard]] util::Error CheckProcessName(std::string_view name);

/// Null when the path is absolute and made only of letters, digits and "/._+,@%=-":
/// characters that no shell reading of the script (including the second one the Red Hat
/// rc library's `daemon` makes of its command line) splits, expands or globs, and no ":",
/// at which the Debian script cuts a running program's path. `what` names the path in the
/// error ("program path", "configuration path").
[[nodiscard]] util::Error CheckScriptPath(std::string_view what, std::string_view path);

/// The process's file name "<type>-<name>" after both are checked.
[[nodiscard]] util::Result<std::string> ProcessFileName(std::string_view type, std::string_view name);

/// The text in single quotes for a POSIX shell ("it's" gives 'it'\''s').
std::string ShellQuote(std::string_view text);

}  // namespace orvo::initscripttool
