// The init scripts of one database process: the LSB /bin/sh script of the Debian family,
// which runs the server in the foreground under start-stop-daemon, and the /bin/bash script
// of the Red Hat family, built on the rc function library, whose server forks itself.
// Each is a fixed text with fill-in points. Every filled value is checked first
// (script_values.h): a value that could change what the script does is an error, never
// a script. Plain functions without state; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/base/error.h"

namespace orvo::initscripttool {

/// The script of the family ("debian" or "redhat") for the process, which runs the program
/// with the configuration file, under `taskset -c` with the cores when there are any.
/// Errors: "Unrecognized distribution: <family>", "Unrecognized process type: <type>",
/// and the checks of script_values.h on the name and the two paths.
[[nodiscard]] util::Result<std::string> GenerateInitScript(std::string_view family, std::string_view process_name,
                                                           std::string_view process_type, std::string_view program_path,
                                                           std::string_view config_path, const std::vector<int>& cores);

/// The Red Hat-family script; `cpu_option` is empty or "-c <cores>". Same errors as above.
[[nodiscard]] util::Result<std::string> RedhatInitScript(std::string_view process_name, std::string_view process_type,
                                                         std::string_view upper_type, std::string_view program_path,
                                                         std::string_view config_path, std::string_view cpu_option);

/// The taskset CPU option: empty without cores, else "-c " and the cores in list order,
/// in decimal, joined by ",".
std::string CpuOption(const std::vector<int>& cores);

}  // namespace orvo::initscripttool
