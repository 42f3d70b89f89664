// The command line of `initscripttool`: its six options on the process-wide option set, the
// usage text, and the Linux family the run writes for ("debian" or "redhat"), given with -d
// or detected from the host. The option values are written once, on main's thread while it
// parses the command line, and only read afterwards, from any thread; the functions keep no
// state of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/base/error.h"
#include "util/distros/linux_flavor.h"
#include "util/flag_set.h"

namespace orvo::initscripttool {

/// Where the command reads the document from unless -cluster says otherwise.
inline constexpr char kDefaultClusterConfPath[] = "/var/lib/orvodb-vkq-drovant/vkq-cluster-config-backup.json";

/// The values of the command's options; -d and -distribution share one, as do -h and -help.
struct Options {
  bool start_on_boot = false;
  std::string cluster_config;
  std::string distribution;
  bool help = false;
  bool operator==(const Options&) const = default;
};

/// Defines -boot, -cluster, -d, -distribution, -h and -help on the set, writing into
/// `options`, which must outlive the set's use. A name already defined is the error.
[[nodiscard]] util::Error DefineOptions(util::FlagSet& set, Options& options);

/// The usage text that -h prints: five lines, each ending in a line feed.
std::string FlagsUsageMsg();

/// The warning for arguments the parser left after the options (it stops at the first
/// argument that is not one and ignores the rest), naming each; one that looks like a
/// document's path gets the hint to give it with -cluster. Empty when there are none.
std::string IgnoredArgumentsWarning(const std::vector<std::string>& rest);

/// A command-line argument for messages: no password of a URL shows, also where the URL is
/// the value of "-name=value" (util::RedactUrl).
std::string ShownArgument(const std::string& arg);

/// The command line as the root refusal suggests running it again after "sudo ": each
/// argument as ShownArgument shows it, one shell word each (util::ShellWord), so pasting it
/// runs nothing else; when an argument cannot be pasted (a control character, which the
/// message shows escaped), a note after it says to type that argument instead.
std::string SuggestedCommandLine(const std::vector<std::string>& argv);

/// Detects the host's Linux flavour; the real one is util::distros::LinuxFlavorAndVersion.
using FlavorDetector = std::function<util::distros::FlavorAndVersion()>;

/// The family for the run: a given value must be exactly "debian" or "redhat" and is used
/// as it is; an empty one is detected (rhel and amazon are "redhat", debian and ubuntu
/// "debian"). The error's text is the message the command ends with.
[[nodiscard]] util::Result<std::string> SettleDistribution(const std::string& given, const FlavorDetector& detect);

/// The service account the family's init script runs the server under: "orvodb" on the
/// Debian family, "orvod" on the Red Hat family.
std::string ServerUser(const std::string& family);

}  // namespace orvo::initscripttool
