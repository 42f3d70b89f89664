// The start of a child program, shared by the runner's two ways to start one: what the child
// is to run and get, and the start of an unprivileged command's child, which makes only raw
// system calls up to exec. Internal to util (command_runner.cc); its names stay in
// child_detail. A start keeps no state: any number of threads may start children at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/base/error.h"
#include "util/base/unique_fd.h"
#include "util/command_runner.h"

namespace orvo::util::child_detail {

/// Where a child finds the program it runs by descriptor, and the descriptor of kArgFdPath.
inline constexpr int kChildExecFd = 3;
inline constexpr char kChildExecPath[] = "/proc/self/fd/3";
inline constexpr int kChildArgFd = 4;

/// How a child is to be started; everything it points to outlives the start.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int out_fd;  // the write end of the output pipe
  Capture capture;
  int exec_fd;
  int arg_fd;
  bool own_group;  // for posix_spawn; an unprivileged child has a session of its own
};

/// A started child: its pid, and a descriptor that becomes readable when it ends (-1 where
/// the kernel gives none).
struct StartedChild {
  pid_t pid = -1;
  UniqueFd ended;
  /// What of its isolation the kernel refused ("unshare the mount namespace: operation not
  /// permitted; ..."), which a filter of set-id modes stands in for; empty when it has all.
  std::string refused;
};

/// Starts an unprivileged command's child (Command::unprivileged) and returns once it has
/// run the program. With switch_account it runs under `id` as its user and group id, in a
/// pid namespace of its own where one may be made. Before it drops its rights it gets a
/// mount namespace of its own, with every mount read-only and nosuid and fresh private
/// tmpfs on /tmp, /var/tmp and /dev/shm, and IPC and network namespaces of its own, each
/// asked for with `unshare` (null: the kernel's). Where one is refused, set-id modes are
/// refused by a seccomp filter instead. Error: "<step> <program>: <message>" for the step
/// that failed (clone, setsid, setresuid, exec, ...); the child is reaped then.
Result<StartedChild> StartUnprivileged(const ChildPlan& plan, bool switch_account, uid_t id, const std::string& program,
                                       UnshareCall unshare);

}  // namespace orvo::util::child_detail
