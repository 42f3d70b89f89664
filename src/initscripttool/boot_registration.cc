/*
 * Builds the command that registers one init script with the family's boot tool, runs it and folds
 * the tool's output into the error when it fails. CheckBootTool looks the tool up without running
 * it, so a caller can stop early. The two share no data: the programs named in BootToolOf and in
 * RegisterForBoot must be kept in step by hand.
 */
#include "initscripttool/boot_registration.h"

#include <cerrno>
#include <chrono>

#include "initscripttool/script_values.h"

namespace orvo::initscripttool {
namespace {

// Boot tools finish in well under a second; a hung one must not hold the run forever.
constexpr std::chrono::milliseconds kBootToolTimeLimit{120'000};

struct BootTool {
  const char* program;
  const char* package;
};

BootTool BootToolOf(std::string_view family) {
  if (family == "redhat") return {"chkconfig", "chkconfig"};
  return {"update-rc.d", "init-system-helpers"};
}

}  // namespace

// Boot scripts run in ascending order of these numbers, so orvod starts at 20 before orvos at 21,
// and orvos stops at 19 before orvod at 20.
util::Result<BootPriorities> DebianPriorities(std::string_view process_type) {
  if (process_type == "orvod") return {{"20", "20"}, nullptr};
  if (process_type == "orvos") return {{"21", "19"}, nullptr};
  return {{}, util::NewError("Unrecognized process type: " + std::string(process_type))};
}

util::Result<std::string> RegisterForBoot(util::CommandRunner& runner, std::string_view family,
                                          std::string_view process_type, std::string_view process_name) {
  if (family == "debian") {
    auto [priorities, type_err] = DebianPriorities(process_type);
    if (type_err) return {"", type_err};
    auto [file_name, name_err] = ProcessFileName(process_type, process_name);
    if (name_err) return {"", name_err};
    // Starts in run levels 2 to 5 and stops in 0, 1 and 6. Each list of levels ends with a dot,
    // passed as an argument of its own.
    auto [out, err] = runner.Run(util::Command{{"update-rc.d", file_name, "start", priorities.start, "2", "3", "4", "5",
                                                ".", "stop", priorities.stop, "0", "1", "6", "."},
                                               util::Capture::kStdoutAndStderr,
                                               kBootToolTimeLimit});
    if (err) {
      return {"",
              util::NewError("Error running update-rc.d " + file_name + " start " + priorities.start +
                             " 2 3 4 5 . stop " + priorities.stop + " 0 1 6 . ; err=" + err.Text() + " ; out=" + out)};
    }
    return {out, nullptr};
  }
  if (family == "redhat") {
    auto [file_name, name_err] = ProcessFileName(process_type, process_name);
    if (name_err) return {"", name_err};
    // No priorities are passed, because chkconfig reads run levels and priorities from the
    // script's own header.
    auto [out, err] = runner.Run(
        util::Command{{"chkconfig", "--add", file_name}, util::Capture::kStdoutAndStderr, kBootToolTimeLimit});
    if (err) {
      return {"",
              util::NewError("Error running chkconfig --add " + file_name + " ; err=" + err.Text() + " ; out=" + out)};
    }
    return {out, nullptr};
  }
  return {"", util::NewError("Unrecognized distribution: " + std::string(family))};
}

util::Error CheckBootTool(std::string_view family, const ProgramFinder& find) {
  // Must precede BootToolOf, which gives update-rc.d for any family other than "redhat".
  if (family != "debian" && family != "redhat") {
    return util::NewError("Unrecognized distribution: " + std::string(family));
  }
  const BootTool tool = BootToolOf(family);
  auto [found, err] = find(tool.program);
  if (!err) return nullptr;
  std::string message = std::string("-boot registers the init scripts with ") + tool.program +
                        ", which cannot be run: " + err.Text();
  const auto* os = err.As<util::OsError>();
  // Installing the package helps only when the program does not exist, so other causes are
  // reported without that advice.
  if (os != nullptr && os->sys_errno() == ENOENT) {
    message += std::string("; install it (package ") + tool.package + ") or run without -boot";
  }
  return util::NewError(message);
}

}  // namespace orvo::initscripttool
