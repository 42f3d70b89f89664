#include "util/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/checked_program.h"
#include "util/dvt_context.h"
#include "util/unprivileged_child.h"

namespace orvo::util {
namespace {

using child_detail::ChildPlan;
using child_detail::kChildArgFd;
using child_detail::kChildExecFd;
using child_detail::kChildExecPath;
using child_detail::StartedChild;
using child_detail::StartUnprivileged;
using Clock = std::chrono::steady_clock;

bool IsPlainArgument(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._+,:=@%-").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

// Owns the posix_spawn bookkeeping objects so that every return path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Error StatusError(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? Error() : ExitError::Exited(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return ExitError::Signaled(WTERMSIG(status));
  return NewError("child ended with unknown wait status " + std::to_string(status));
}

// Milliseconds left until the deadline for poll(): -1 without a deadline, never negative.
int PollTimeout(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// PATH and LC_ALL, then each named variable that this process has.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& pass) {
  std::vector<std::string> env{std::string("PATH=") + kChildPath, "LC_ALL=C"};
  for (const std::string& name : pass) {
    if (const char* value = std::getenv(name.c_str())) env.push_back(name + "=" + value);
  }
  return env;
}

Result<StartedChild> Spawn(const ChildPlan& plan, const std::string& program) {
  SpawnSetup setup;
  // Handed-over descriptors go first to numbers above every one in play, so that placing
  // them at 3 and 4 below cannot overwrite one that is still to be placed.
  const int spare = std::max({plan.out_fd, plan.exec_fd, plan.arg_fd, kChildArgFd}) + 1;
  if (plan.exec_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, plan.exec_fd, spare);
  if (plan.arg_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, plan.arg_fd, spare + 1);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, plan.out_fd, 1);
  if (plan.capture == Capture::kStdoutAndStderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, plan.out_fd, 2);
  } else if (plan.capture == Capture::kStdoutDropStderr) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (plan.exec_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, spare, kChildExecFd);
    posix_spawn_file_actions_addclose(&setup.actions, spare);
  }
  if (plan.arg_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, spare + 1, kChildArgFd);
    posix_spawn_file_actions_addclose(&setup.actions, spare + 1);
  }
  // Nothing else reaches the helper, also not a descriptor that this process inherited
  // without close-on-exec (a close of a number that is not open is no failure).
  if (plan.exec_fd < 0 && plan.arg_fd >= 0) posix_spawn_file_actions_addclose(&setup.actions, kChildExecFd);
  const int past_placed = plan.arg_fd >= 0 ? kChildArgFd + 1 : plan.exec_fd >= 0 ? kChildExecFd + 1 : 3;
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, past_placed);
  // The child starts with no blocked signals and default dispositions: this process
  // ignores SIGPIPE, and an ignored signal would otherwise stay ignored across exec.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attr, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (plan.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  pid_t pid = -1;
  const int spawn_err = posix_spawn(&pid, plan.path, &setup.actions, &setup.attr, plan.argv, plan.envp);
  if (spawn_err != 0) return {{}, OsErr("exec", program, spawn_err)};
  // Not yet reaped, so the pid is still this child's. Without a descriptor the end is polled.
  const long ended = ::syscall(SYS_pidfd_open, pid, 0);
  return {{pid, UniqueFd(ended < 0 ? -1 : static_cast<int>(ended)), {}}, nullptr};
}

// The null-terminated vector execve takes, pointing into `strings`.
std::vector<char*> ExecVector(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the command's child with its output going to out_fd: posix_spawn, or the raw child
// for an unprivileged command (under `id` when switch_account). Returns once the child runs
// the program.
Result<StartedChild> StartChild(const Command& command, int out_fd, bool switch_account, uid_t id,
                                UnshareCall unshare) {
  const std::string& program = command.argv.front();
  // A helper named without a directory comes from the system directories, checked, and
  // is run by descriptor like any checked program; this keeps its descriptor open.
  CheckedProgram helper;
  int exec_fd = command.exec_fd;
  if (exec_fd < 0 && program.find('/') == std::string::npos) {
    auto [found, find_err] = FindSystemProgram(program);
    if (find_err) return {{}, find_err};
    helper = std::move(found);
    exec_fd = helper.fd();
  }
  const std::vector<char*> args = ExecVector(command.argv);
  const std::vector<std::string> env_entries = ChildEnvironment(command.pass_env);
  const std::vector<char*> env = ExecVector(env_entries);
  // By descriptor the kernel starts the very file that was checked (a script's interpreter
  // reads it through the same path, which stays open in the child).
  const std::string path = exec_fd >= 0 ? kChildExecPath : program;
  // Its own process group, so that a time-out or an output beyond the limit kills what it
  // started as well.
  const bool own_group = command.time_limit.count() > 0 || command.output_limit > 0;
  const ChildPlan plan{path.c_str(),    args.data(), env.data(),     out_fd,
                       command.capture, exec_fd,     command.arg_fd, own_group};
  return command.unprivileged ? StartUnprivileged(plan, switch_account, id, program, unshare) : Spawn(plan, program);
}

// A started child under watch: its pid, the descriptor readable at its end (-1: none) and
// its time limit.
struct Watch {
  pid_t pid;
  int ended;
  bool limited;
  Clock::time_point deadline;
  // Its process group and itself (the child is not reaped yet: the group's number is still
  // its own).
  void KillGroup() const {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
};

// What a run has seen of its child: the output kept, and whether a limit cut the run short.
struct Seen {
  std::string output;
  bool timed_out = false;
  bool too_much = false;
};

// Reads the output until the pipe closes, the time limit passes or the output passes
// output_limit (not kept beyond it); with until_end, also until the child ends.
void CollectOutput(const Watch& child, int read_fd, bool until_end, std::size_t output_limit, Seen& seen) {
  bool child_ended = false;
  char buf[4096];
  for (;;) {
    pollfd pfds[2] = {{read_fd, POLLIN, 0}, {child.ended, POLLIN, 0}};
    const int ready = poll(pfds, until_end && !child_ended ? 2 : 1,
                           child_ended ? 0 : PollTimeout(child.limited, child.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // After the child's end only what it wrote before is read.
      seen.timed_out = !child_ended;
      break;
    }
    if (pfds[0].revents == 0) {
      // What it left behind goes now, so that nothing keeps the pipe filling while the rest
      // is read.
      child_ended = true;
      child.KillGroup();
      continue;
    }
    const ssize_t n = read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t size = static_cast<std::size_t>(n);
    if (output_limit > 0 && seen.output.size() + size > output_limit) {
      seen.output.append(buf, output_limit - seen.output.size());
      seen.too_much = true;
      break;
    }
    seen.output.append(buf, size);
  }
}

// Waits for the child's end without reaping it, so that its pid, and with it the number of
// its process group, cannot pass to another process before the group is killed. A child
// still running at the deadline is killed. Error: the wait failed.
Error AwaitEnd(const Watch& child, const std::string& program, Seen& seen) {
  for (;;) {
    siginfo_t info{};
    const bool poll_end = child.limited && !seen.timed_out;
    const int rc = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT | (poll_end ? WNOHANG : 0));
    if (rc == 0 && info.si_pid == child.pid) return nullptr;
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return OsErr("wait", program, errno);
    // Its output is closed but it still runs: wait for it within the limit.
    if (Clock::now() >= child.deadline) {
      seen.timed_out = true;
      child.KillGroup();
      continue;
    }
    if (child.ended >= 0) {
      pollfd pfd{child.ended, POLLIN, 0};
      poll(&pfd, 1, PollTimeout(child.limited, child.deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// The run's error: the limit that cut it short, else how the child ended (its wait status).
Error EndError(const Command& command, const Seen& seen, int status) {
  if (seen.too_much) {
    return Error(std::make_shared<const OutputLimitError>(CommandString(command.argv), command.output_limit));
  }
  if (seen.timed_out) {
    return Error(std::make_shared<const TimeLimitError>(CommandString(command.argv), command.time_limit));
  }
  return StatusError(status);
}

}  // namespace

TimeLimitError::TimeLimitError(const std::string& command, std::chrono::milliseconds limit)
    : ErrorNode(command + ": killed after time limit of " + std::to_string(limit.count()) + "ms") {}

OutputLimitError::OutputLimitError(const std::string& command, std::size_t limit)
    : ErrorNode(command + ": killed after printing more than the limit of " + std::to_string(limit) + " bytes") {}

std::string CommandString(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    if (IsPlainArgument(arg)) {
      out += arg;
      continue;
    }
    out += '\'';
    for (char c : arg) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += '\'';
  }
  return out;
}

Result<std::string> SpawnCommandRunner::Run(const Command& command) {
  if (command.argv.empty()) return {"", NewError("cannot run an empty command")};
  const std::string& program = command.argv.front();
  const Clock::time_point deadline = Clock::now() + command.time_limit;

  // Held until the child and everything it started are gone.
  TransientId id;
  const bool switch_account = command.unprivileged && ::geteuid() == 0;
  if (switch_account) {
    auto [chosen, err] = ChooseTransientId(*ids_);
    if (err) {
      return {"", NewError(Sprintf("%v: not run, because root never runs it itself and it runs only under a user and "
                                   "group id that no account and no other process has: %v",
                                   CommandString(command.argv), err))};
    }
    id = std::move(chosen);
  }

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {"", OsErr("pipe", program, errno)};
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  auto [child, start_err] = StartChild(command, write_end.get(), switch_account, id.id(), unshare_);
  if (start_err) return {"", start_err};
  write_end.reset();
  if (!child.refused.empty()) {
    Debugf(nullptr,
           "%v runs without the isolation the kernel refused (%v): what it leaves may outlive it, so set-uid and "
           "set-gid modes are refused to it",
           CommandString(command.argv), child.refused);
  }

  const Watch watch{child.pid, child.ended.get(), command.time_limit.count() > 0, deadline};
  Seen seen;
  // An unprivileged child's output ends with the child: what a process it left behind
  // still holds open is not waited for.
  CollectOutput(watch, read_end.get(), command.unprivileged && watch.ended >= 0, command.output_limit, seen);
  read_end.reset();
  if (seen.timed_out || seen.too_much) watch.KillGroup();
  if (Error err = AwaitEnd(watch, program, seen)) return {std::move(seen.output), err};
  // Nothing a build's code started outlives it, however it ended.
  if (command.unprivileged) watch.KillGroup();
  int status = 0;
  while (waitpid(watch.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {std::move(seen.output), EndError(command, seen, status)};
}

CommandRunner& DefaultCommandRunner() {
  static CommandRunner& runner = *new SpawnCommandRunner();
  return runner;
}

}  // namespace orvo::util
