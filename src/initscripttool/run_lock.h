// The run lock: one run of the command at a time on a host, so the files of a run always
// come from one document. A run takes an exclusive record lock on a root-only file before
// it reads the document and holds it until the process ends (the kernel drops it then, also
// when the run is killed). A second run names the holder's pid and waits. Called once, on
// main's thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "util/base/error.h"
#include "util/base/unique_fd.h"

namespace orvo::initscripttool {

/// Where the command keeps its lock file: a directory only root may write, so no other
/// account can take the name away (/run/lock is open to all). main passes it down, tests
/// use their own.
inline constexpr char kRunLockDir[] = "/run";
/// The lock file's name inside that directory.
inline constexpr char kRunLockName[] = "orvodb-initscripttool.lock";

/// Told, once and before waiting, the pid of the run holding the lock (0 when unknown) and
/// the lock file's path.
using RunLockWait = std::function<void(pid_t holder, const std::string& path)>;

/// Opens (creating it 0600 when missing) the lock file in `dir` without following a link
/// and without blocking, refuses one that is not a regular file with a single name owned by
/// the running user, and takes its exclusive lock, waiting for a holder after telling
/// `on_wait`. The descriptor holds the lock: keep it until the process ends. A refusal names
/// the file, what is wrong and the fix.
[[nodiscard]] util::Result<util::UniqueFd> TakeRunLock(const std::string& dir, const RunLockWait& on_wait);

}  // namespace orvo::initscripttool
