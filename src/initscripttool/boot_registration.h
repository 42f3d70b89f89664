// Boot registration: after a process's init script is written to /etc/init.d, the family's
// own tool registers it to start at boot: `update-rc.d` on the Debian family, `chkconfig`
// on the Red Hat family, each a system helper (fixed system directories, never PATH) run
// through a CommandRunner.
// No state of its own; safe from any thread that may use the runner.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/checked_program.h"
#include "util/command_runner.h"

namespace orvo::initscripttool {

/// Start and stop priorities of a process type for one boot tool.
struct BootPriorities {
  std::string start;
  std::string stop;
};

/// Debian `update-rc.d` priorities: "20"/"20" for orvod, "21"/"19" for orvos.
[[nodiscard]] util::Result<BootPriorities> DebianPriorities(std::string_view process_type);

/// Registers the script "<type>-<name>" for boot on the family ("debian" or "redhat") and
/// returns the tool's standard output and standard error, captured together, for the command
/// to print unchanged. Errors: "Unrecognized process type: <type>",
/// "Unrecognized distribution: <family>", an invalid name (script_values.h), and
/// "Error running update-rc.d <file> start <p> 2 3 4 5 . stop <p> 0 1 6 . ; err=<e> ; out=<o>"
/// or "Error running chkconfig --add <file> ; err=<e> ; out=<o>" when the tool cannot be
/// started, fails or runs past its time limit.
[[nodiscard]] util::Result<std::string> RegisterForBoot(util::CommandRunner& runner, std::string_view family,
                                                        std::string_view process_type, std::string_view process_name);

/// Finds a system program by name; the real one is util::FindSystemProgram.
using ProgramFinder = std::function<util::Result<util::CheckedProgram>(const std::string& name)>;

/// Finds and checks the family's boot tool as the runner will when it registers a script, so
/// that a run with -boot whose tool is missing, or one others could replace, stops before
/// anything is written. Error: "-boot registers the init scripts with <tool>, which cannot
/// be run: <cause>", naming the package that holds the tool when it is missing.
[[nodiscard]] util::Error CheckBootTool(std::string_view family, const ProgramFinder& find = util::FindSystemProgram);

}  // namespace orvo::initscripttool
