// The agent's test support, part two: the search for and removal of the processes whose
// command line starts with the running test's sandbox directory (SandboxDir), by `pgrep`
// and `pkill` run without a shell, with the directory matched literally and time limits on
// every command. A directory that is not an absolute, clean path strictly inside the
// system's temporary directory or TestRoot fails the running test before anything runs:
// a short or empty pattern would match, and kill, processes that are not the test's.
// Run from a test's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "process/sleep_until_true.h"
#include "reset/reset.h"
#include "util/base/error.h"
#include "util/command_runner.h"

namespace orvo::dvttesting {

/// Where the search meets the machine; tests replace parts.
struct SandboxSeams {
  util::CommandRunner* runner = &util::DefaultCommandRunner();
  process::Sleeper* sleeper = &process::SystemSleeper();
  /// How long the removal waits for the processes to be gone.
  std::chrono::nanoseconds kill_wait = std::chrono::seconds(60);
  /// The limit of each `pgrep` and `pkill` run.
  std::chrono::milliseconds command_limit = std::chrono::seconds(30);
};

struct SandboxProcesses {
  /// `pgrep -f -l` output (standard output and error): one "pid name" line per process.
  std::string output;
  std::int64_t count = 0;
  util::Error err;
};

/// Counts and lists the sandbox's processes. No match is count 0 and no error; a failure
/// of the listing run is passed back as the error. Fails the running test when SandboxDir
/// is empty ("SandboxDir has not been set -- cannot grep for processes ! ") or unsafe, when
/// the counting run fails ("error running cmd = %v. output=%v, err = %v") or its output is
/// not a list of process ids ("error getting count output from %v").
SandboxProcesses GrepForProcessesStartedInSandbox(reset::TestHandle* test, const SandboxSeams& seams = {});

/// killAllProcessesStartedInSandboxHelper without force.
void KillAllProcessesStartedInSandbox(reset::TestHandle* test);

/// Sends the sandbox's processes SIGTERM (SIGKILL with force), then searches every 100 ms
/// until none is left or kill_wait has passed. Processes left over are reported in one
/// message ("All processes started in sandbox = ... should have been killed, ..."): with
/// force it fails the running test, without it is logged as a warning. Fails the running
/// test when SandboxDir is empty ("SandboxDir has not been set -- cannot kill processes ! ")
/// or unsafe; nothing is killed then.
void killAllProcessesStartedInSandboxHelper(reset::TestHandle* test, bool force, const SandboxSeams& seams = {});

}  // namespace orvo::dvttesting
