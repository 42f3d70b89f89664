// The processes whose files the command writes: those whose host name is this machine's
// fully qualified name exactly (no case folding, short names or address comparison), and
// the file name each one's files are named after. Plain functions over records the caller
// owns; safe from any thread that may read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "state/process_config.h"

namespace orvo::initscripttool {

using ProcessPtr = std::shared_ptr<state::ProcessConfig>;

/// The processes whose Hostname equals `local_host` byte for byte, in document order.
std::vector<ProcessPtr> ProcessesOfHost(const std::vector<ProcessPtr>& processes, const std::string& local_host);

/// "<type>-<name>": the stem of the process's configuration file, init script and pid file.
std::string FileNameOf(const state::ProcessConfig& process);

}  // namespace orvo::initscripttool
