// The processes whose files the command writes: those whose host name is this machine's
// fully qualified name exactly (no case folding, short names or address comparison), the
// file name each one's files are named after, and what to say when none is this host's. Plain functions over records the caller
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

/// The message of a run that finds no process of `local_host`: the name compared, the host
/// names the document's processes give (distinct, in document order, cut as long lists are)
/// and what makes this host one of them.
std::string NoProcessOfHostMessage(const std::vector<ProcessPtr>& processes, const std::string& local_host);

/// "<type>-<name>": the stem of the process's configuration file, init script and pid file.
std::string FileNameOf(const state::ProcessConfig& process);

}  // namespace orvo::initscripttool
