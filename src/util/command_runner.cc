#include "util/command_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <thread>

#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/checked_program.h"

namespace orvo::util {
namespace {

using Clock = std::chrono::steady_clock;

// Where a child finds the program it runs by descriptor, and the descriptor of kArgFdPath.
constexpr int kChildExecFd = 3;
constexpr char kChildExecPath[] = "/proc/self/fd/3";
constexpr int kChildArgFd = 4;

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

// How a child is to be started; everything it points to outlives the start.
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

// A started child: its pid, and a descriptor that becomes readable when it ends (-1 where
// the kernel gives none).
struct StartedChild {
  pid_t pid = -1;
  UniqueFd ended;
};

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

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
  return {{pid, UniqueFd(ended < 0 ? -1 : static_cast<int>(ended))}, nullptr};
}

// The steps of an unprivileged child's start, named in the error when one fails.
enum ChildStep : int {
  kStepDescriptors,
  kStepSession,
  kStepDirectory,
  kStepKeyring,
  kStepGroups,
  kStepGid,
  kStepBoundingSet,
  kStepUid,
  kStepCapabilities,
  kStepNoNewPrivs,
  kStepExec
};
constexpr const char* kChildStepNames[] = {"dup",
                                           "setsid",
                                           "chdir /",
                                           "join a new session keyring",
                                           "setgroups",
                                           "setresgid",
                                           "drop capability bounding set",
                                           "setresuid",
                                           "capset",
                                           "set no_new_privs",
                                           "exec"};
static_assert(std::size(kChildStepNames) == kStepExec + 1, "a name for every step");

// What the child of an unprivileged command reads and, as it shares this process's memory
// until exec, where it leaves the step that failed.
struct ChildStart {
  const ChildPlan* plan;
  bool switch_account;
  Account account;
  int failed_step = -1;
  int failed_errno = 0;
};

// The kernel's form of a signal action (rt_sigaction), for resetting a disposition.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// A system call, raw: the failure's number comes back instead of going to errno.
template <typename... Args>
long Sys(long number, Args... args) {
  const long rc = ::syscall(number, args...);
  return rc == -1 ? -errno : rc;
}

// The child of an unprivileged command, up to exec. It shares this process's memory (and
// runs on a stack of its own) while the thread that started it waits, so, as in
// posix_spawn, it touches no heap and no lock and calls the kernel only: the C library's
// wrappers might take locks or, for the credentials, try to reach threads that are not
// in this process. It returns only when a step failed, with the step noted in `start`.
int UnprivilegedChild(void* arg) {
  ChildStart& start = *static_cast<ChildStart*>(arg);
  const ChildPlan& plan = *start.plan;
  const auto fail = [&](ChildStep step, long rc) {
    start.failed_step = step;
    start.failed_errno = static_cast<int>(-rc);
    return 127;
  };
  // Every descriptor in play first goes above the ones placed below, so that no placement
  // overwrites one that is still to be placed.
  constexpr int kAbove = 10;
  const long null_fd = Sys(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(kStepDescriptors, null_fd);
  const long nul = Sys(SYS_fcntl, static_cast<int>(null_fd), F_DUPFD_CLOEXEC, kAbove);
  const long out = Sys(SYS_fcntl, plan.out_fd, F_DUPFD_CLOEXEC, kAbove);
  const long exe = plan.exec_fd < 0 ? 0 : Sys(SYS_fcntl, plan.exec_fd, F_DUPFD_CLOEXEC, kAbove);
  const long arg_fd = plan.arg_fd < 0 ? 0 : Sys(SYS_fcntl, plan.arg_fd, F_DUPFD_CLOEXEC, kAbove);
  for (long rc : {nul, out, exe, arg_fd}) {
    if (rc < 0) return fail(kStepDescriptors, rc);
  }
  // Whatever else is open (a descriptor this process inherited, or one some library opened
  // without close-on-exec) does not reach the program; placing a descriptor below clears
  // the flag again on its new number.
  if (Sys(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
    rlimit64 files{65536, 65536};
    Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &files);
    for (rlim64_t fd = 3; fd < files.rlim_cur; ++fd) Sys(SYS_fcntl, static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  const auto place = [](long from, int to) { return Sys(SYS_dup3, static_cast<int>(from), to, 0); };
  long placed = place(nul, 0);
  if (placed >= 0) placed = place(out, 1);
  // Never this process's standard error, which may be root's terminal.
  if (placed >= 0) placed = place(plan.capture == Capture::kStdoutAndStderr ? out : nul, 2);
  if (placed >= 0 && plan.exec_fd >= 0) placed = place(exe, kChildExecFd);
  if (placed >= 0 && plan.arg_fd >= 0) placed = place(arg_fd, kChildArgFd);
  if (placed < 0) return fail(kStepDescriptors, placed);

  // Default dispositions: no handler of this process may run in the child, and an ignored
  // signal would otherwise stay ignored across exec. All signals stay blocked until exec.
  KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    Sys(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof default_action.mask);
  }

  // Nothing of the caller's session: no controlling terminal (a session of its own, which
  // is also its own process group), no working directory of root's, no keys of root's.
  if (long rc = Sys(SYS_setsid); rc < 0) return fail(kStepSession, rc);
  if (long rc = Sys(SYS_chdir, "/"); rc < 0) return fail(kStepDirectory, rc);
  // Joined while still root, so that the new keyring counts against root's quota, which
  // another process of the account cannot exhaust. A kernel without keys has none to share.
  if (long rc = Sys(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr); rc < 0 && rc != -ENOSYS) {
    return fail(kStepKeyring, rc);
  }

  if (start.switch_account) {
    const Account account = start.account;
    if (long rc = Sys(SYS_setgroups, 0, nullptr); rc < 0) return fail(kStepGroups, rc);
    if (long rc = Sys(SYS_setresgid, account.gid, account.gid, account.gid); rc < 0) return fail(kStepGid, rc);
    // Needs CAP_SETPCAP, so before the user changes; EINVAL marks the first number past
    // the kernel's last capability.
    for (int cap = 0;; ++cap) {
      const long rc = Sys(SYS_prctl, PR_CAPBSET_DROP, cap, 0, 0, 0);
      if (rc == 0) continue;
      if (rc == -EINVAL) break;
      return fail(kStepBoundingSet, rc);
    }
    if (long rc = Sys(SYS_setresuid, account.uid, account.uid, account.uid); rc < 0) return fail(kStepUid, rc);
  }
  // A kernel without ambient capabilities has none to clear.
  if (long rc = Sys(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); rc < 0 && rc != -EINVAL) {
    return fail(kStepCapabilities, rc);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (long rc = Sys(SYS_capset, &header, none); rc < 0) return fail(kStepCapabilities, rc);
  if (long rc = Sys(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); rc < 0) return fail(kStepNoNewPrivs, rc);

  const unsigned long none_blocked = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, &none_blocked, nullptr, sizeof none_blocked);
  return fail(kStepExec, Sys(SYS_execve, plan.path, plan.argv, plan.envp));
}

// Starts the child the way posix_spawn does: it shares this process's memory and this
// thread waits until it has run the program (or failed to), so starting it copies nothing
// of this process, however large. As root it also gets a pid namespace of its own, whose
// end the kernel makes the end of everything in it, also of what left its session.
Result<StartedChild> StartUnprivileged(const ChildPlan& plan, bool switch_account, Account account,
                                       const std::string& program) {
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return {{}, OsErr("mmap", program, errno)};
  ChildStart start{&plan, switch_account, account};

  // No handler of this process may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int base_flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;
  int pidfd = -1;
  pid_t pid = -1;
  int clone_errno = 0;
  for (int flags : {switch_account ? base_flags | CLONE_NEWPID : base_flags, base_flags}) {
    pid = ::clone(UnprivilegedChild, static_cast<char*>(stack) + kStackSize, flags, &start, &pidfd);
    clone_errno = errno;
    // Where no namespace may be made (a container without the right), the session's
    // process group is what ends with the probe.
    if (pid >= 0 || (flags & CLONE_NEWPID) == 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackSize);
  if (pid < 0) return {{}, OsErr("clone", program, clone_errno)};
  UniqueFd ended(pidfd);
  if (start.failed_step < 0) return {{pid, std::move(ended)}, nullptr};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {{}, OsErr(kChildStepNames[start.failed_step], program, start.failed_errno)};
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
  const bool limited = command.time_limit.count() > 0;
  const Clock::time_point deadline = Clock::now() + command.time_limit;
  // Its own process group, so that a time-out or an output beyond the limit kills what it
  // started as well.
  const bool own_group = limited || command.output_limit > 0;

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
  const Account account{id.id(), id.id()};

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {"", OsErr("pipe", program, errno)};
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  // A helper named without a directory comes from the system directories, checked, and
  // is run by descriptor like any checked program; this keeps its descriptor open.
  CheckedProgram helper;
  int exec_fd = command.exec_fd;
  if (exec_fd < 0 && program.find('/') == std::string::npos) {
    auto [found, find_err] = FindSystemProgram(program);
    if (find_err) return {"", find_err};
    helper = std::move(found);
    exec_fd = helper.fd();
  }

  std::vector<char*> args;
  args.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> env_entries = ChildEnvironment(command.pass_env);
  std::vector<char*> env;
  env.reserve(env_entries.size() + 1);
  for (const std::string& entry : env_entries) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  // By descriptor the kernel starts the very file that was checked (a script's interpreter
  // reads it through the same path, which stays open in the child).
  const std::string path = exec_fd >= 0 ? kChildExecPath : program;
  const ChildPlan plan{path.c_str(),    args.data(), env.data(),     write_end.get(),
                       command.capture, exec_fd,     command.arg_fd, own_group};
  auto [child, start_err] = command.unprivileged ? StartUnprivileged(plan, switch_account, account, program)
                                                 : Spawn(plan, program);
  if (start_err) return {"", start_err};
  write_end.reset();
  const pid_t pid = child.pid;
  const int ended = child.ended.get();
  // An unprivileged child's output ends with the child: what a process it left behind
  // still holds open is not waited for.
  const bool until_end = command.unprivileged && ended >= 0;

  const auto kill_group = [pid] {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  std::string output;
  bool timed_out = false;
  bool too_much = false;
  bool child_ended = false;
  char buf[4096];
  for (;;) {
    pollfd pfds[2] = {{read_end.get(), POLLIN, 0}, {ended, POLLIN, 0}};
    const int ready = poll(pfds, until_end && !child_ended ? 2 : 1, child_ended ? 0 : PollTimeout(limited, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // After the child's end only what it wrote before is read.
      timed_out = !child_ended;
      break;
    }
    if (pfds[0].revents == 0) {
      // What it left behind goes now, so that nothing keeps the pipe filling while the rest
      // is read (the child is not reaped yet: its group's number is still its own).
      child_ended = true;
      kill_group();
      continue;
    }
    const ssize_t n = read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t size = static_cast<std::size_t>(n);
    if (command.output_limit > 0 && output.size() + size > command.output_limit) {
      output.append(buf, command.output_limit - output.size());
      too_much = true;
      break;
    }
    output.append(buf, size);
  }
  read_end.reset();

  if (timed_out || too_much) kill_group();
  // Waits for the end without reaping the child, so that its pid, and with it the number of
  // its process group, cannot pass to another process before the group is killed below.
  for (;;) {
    siginfo_t info{};
    const bool poll_end = limited && !timed_out;
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (poll_end ? WNOHANG : 0));
    if (rc == 0 && info.si_pid == pid) break;
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return {output, OsErr("wait", program, errno)};
    // Its output is closed but it still runs: wait for it within the limit.
    if (Clock::now() >= deadline) {
      timed_out = true;
      kill_group();
      continue;
    }
    if (ended >= 0) {
      pollfd pfd{ended, POLLIN, 0};
      poll(&pfd, 1, PollTimeout(limited, deadline));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Nothing a build's code started outlives it, however it ended.
  if (command.unprivileged) kill_group();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (too_much) {
    return {output, Error(std::make_shared<const OutputLimitError>(CommandString(command.argv), command.output_limit))};
  }
  if (timed_out) {
    return {output, Error(std::make_shared<const TimeLimitError>(CommandString(command.argv), command.time_limit))};
  }
  return {output, StatusError(status)};
}

CommandRunner& DefaultCommandRunner() {
  static CommandRunner& runner = *new SpawnCommandRunner();
  return runner;
}

}  // namespace orvo::util
