// The processes whose files the command writes: those whose host name is this machine's
// fully qualified name exactly (no case folding, short names or address comparison), and
// the check that every one of them may safely name files and init scripts. Plain
// functions over records the caller owns; safe from any thread that may read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "state/process_config.h"
#include "util/error.h"

namespace orvo::initscripttool {

using ProcessPtr = std::shared_ptr<state::ProcessConfig>;

/// The processes whose Hostname equals `local_host` byte for byte, in document order.
std::vector<ProcessPtr> ProcessesOfHost(const std::vector<ProcessPtr>& processes,
                                        const std::string& local_host);

/// Null when every process is of type "orvod" or "orvos", has a name that may form a file
/// name, and no two share type and name (their files would overwrite each other).
/// Otherwise the first offence, to be reported before any file is written.
[[nodiscard]] util::Error CheckSafeToWrite(const std::vector<ProcessPtr>& processes);

/// "<type>-<name>": the stem of the process's configuration file, init script and pid file.
std::string FileNameOf(const state::ProcessConfig& process);

}  // namespace orvo::initscripttool
