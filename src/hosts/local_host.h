// This machine's names: localHost, the trimmed output of `hostname -f`, and shortHost, the
// kernel's host name. Both are set once by the start-up step InitHostname, which main runs
// before any task starts; afterwards they are only read, from any thread, without a lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/base/error.h"
#include "util/command_runner.h"

namespace orvo::hosts {

/// This machine's fully qualified name; empty until InitHostname has succeeded.
const std::string& LocalHost();
/// The kernel's host name; empty until InitHostname has succeeded.
const std::string& ShortHost();

/// Where the start-up step meets the machine; tests replace each part.
struct HostnameSeams {
  /// Runs `hostname -f`.
  util::CommandRunner* runner = &util::DefaultCommandRunner();
  /// The kernel's host name, or the system's error.
  std::function<util::Result<std::string>()> kernel_name;
  /// Waits between tries.
  std::function<void(std::chrono::seconds)> sleep;
};

/// The real seams: the process runner, uname(2) and a sleeping thread.
HostnameSeams SystemHostnameSeams();

/// Start-up step: one try runs `hostname -f` (its standard output, trimmed, must not be
/// empty) and reads the kernel's name; a failed try is retried after 1, 2, 4, 8, 16 and 32
/// seconds. The seventh failure is returned, with what to check: main prints it and exits
/// with status 2. Errors: "Failed to get hostname -f : <cause>", "Failed to get hostname:
/// <cause>", each followed by "; check that `hostname -f` prints this host's full name ...".
[[nodiscard]] util::Error InitHostname(const HostnameSeams& seams = SystemHostnameSeams());

}  // namespace orvo::hosts
