#include "util/command_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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
  bool own_group;
};

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

Result<Account> LookUpUnprivilegedAccount(const std::vector<std::string>& argv) {
  std::vector<char> buf(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwnam_r(kUnprivilegedAccount, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return {{}, OsErr("getpwnam_r", kUnprivilegedAccount, rc)};
    if (found == nullptr || entry.pw_uid == 0) {
      return {{},
              NewError(Sprintf("%v: not run, because root never runs it itself and the account %v, which "
                               "runs it instead, %v on this host",
                               CommandString(argv), kUnprivilegedAccount,
                               found == nullptr ? "does not exist" : "is root"))};
    }
    return {Account{entry.pw_uid, entry.pw_gid}, nullptr};
  }
}

// PATH and LC_ALL, then each named variable that this process has.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& pass) {
  std::vector<std::string> env{std::string("PATH=") + kChildPath, "LC_ALL=C"};
  for (const std::string& name : pass) {
    if (const char* value = std::getenv(name.c_str())) env.push_back(name + "=" + value);
  }
  return env;
}

Result<pid_t> Spawn(const ChildPlan& plan, const std::string& program) {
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
  if (spawn_err != 0) return {-1, OsErr("exec", program, spawn_err)};
  return {pid, nullptr};
}

// The steps of an unprivileged child's start, named in the error when one fails.
enum ChildStep : int {
  kStepDescriptors,
  kStepGroups,
  kStepGid,
  kStepBoundingSet,
  kStepUid,
  kStepCapabilities,
  kStepNoNewPrivs,
  kStepExec
};
constexpr const char* kChildStepNames[] = {"dup",       "setgroups", "setresgid",        "drop capability bounding set",
                                           "setresuid", "capset",    "set no_new_privs", "exec"};

// The forked child of an unprivileged command, up to exec. It runs in a copy of a process
// that has other threads, so it makes only async-signal-safe calls (the credentials through
// raw system calls: the C library's wrappers would try to reach threads that are not
// there). A failed step writes the step and errno to `report` and ends the child.
[[noreturn]] void StartUnprivilegedChild(const ChildPlan& plan, bool switch_account, Account account, int report) {
  const auto fail = [&](ChildStep step) {
    const int what[2] = {step, errno};
    (void)!::write(report, what, sizeof what);
    ::_exit(127);
  };
  // Every descriptor in play first goes above the ones placed below, so that no placement
  // overwrites one that is still to be placed.
  constexpr int kAbove = 10;
  report = ::fcntl(report, F_DUPFD_CLOEXEC, kAbove);
  if (report < 0) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int nul = null_fd < 0 ? -1 : ::fcntl(null_fd, F_DUPFD_CLOEXEC, kAbove);
  const int out = ::fcntl(plan.out_fd, F_DUPFD_CLOEXEC, kAbove);
  const int exe = plan.exec_fd < 0 ? -1 : ::fcntl(plan.exec_fd, F_DUPFD_CLOEXEC, kAbove);
  const int arg = plan.arg_fd < 0 ? -1 : ::fcntl(plan.arg_fd, F_DUPFD_CLOEXEC, kAbove);
  if (nul < 0 || out < 0 || (plan.exec_fd >= 0 && exe < 0) || (plan.arg_fd >= 0 && arg < 0)) fail(kStepDescriptors);
  // Whatever else is open (a descriptor this process inherited, or one some library opened
  // without close-on-exec) does not reach the program; placing a descriptor below clears
  // the flag again on its new number.
  if (::syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long max_fd = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  bool placed = ::dup2(nul, 0) == 0 && ::dup2(out, 1) == 1;
  if (plan.capture == Capture::kStdoutAndStderr) placed = placed && ::dup2(out, 2) == 2;
  if (plan.capture == Capture::kStdoutDropStderr) placed = placed && ::dup2(nul, 2) == 2;
  if (exe >= 0) placed = placed && ::dup2(exe, kChildExecFd) == kChildExecFd;
  if (arg >= 0) placed = placed && ::dup2(arg, kChildArgFd) == kChildArgFd;
  if (!placed) fail(kStepDescriptors);

  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  if (plan.own_group) ::setpgid(0, 0);

  if (switch_account) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0) fail(kStepGroups);
    if (::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0) fail(kStepGid);
    // Needs CAP_SETPCAP, so before the user changes; EINVAL marks the first number past
    // the kernel's last capability.
    for (int cap = 0;; ++cap) {
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
      if (errno == EINVAL) break;
      fail(kStepBoundingSet);
    }
    if (::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0) fail(kStepUid);
  }
  // A kernel without ambient capabilities has none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) fail(kStepCapabilities);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) fail(kStepCapabilities);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(kStepNoNewPrivs);

  sigset_t none_blocked;
  sigemptyset(&none_blocked);
  ::sigprocmask(SIG_SETMASK, &none_blocked, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail(kStepExec);
  ::_exit(127);
}

Result<pid_t> ForkUnprivileged(const ChildPlan& plan, bool switch_account, Account account,
                               const std::string& program) {
  int report_fds[2];
  if (pipe2(report_fds, O_CLOEXEC) != 0) return {-1, OsErr("pipe", program, errno)};
  UniqueFd report_read(report_fds[0]);
  UniqueFd report_write(report_fds[1]);

  // No handler of this process may run in the child before exec.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) StartUnprivilegedChild(plan, switch_account, account, report_write.get());
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return {-1, OsErr("fork", program, fork_errno)};
  // Also here, so that a kill of the group cannot come before the child made it.
  if (plan.own_group) ::setpgid(pid, pid);
  report_write.reset();

  // Closed at exec: nothing to read. Otherwise the child reports the step that failed.
  int what[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof what) {
    const ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(what) + got, sizeof what - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return {pid, nullptr};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof what || what[0] < 0 || what[0] > kStepExec) {
    return {-1, NewError(Sprintf("%v: the child ended before it started the program", program))};
  }
  return {-1, OsErr(kChildStepNames[what[0]], program, what[1])};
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
  const bool own_group = limited || command.output_limit > 0 || command.unprivileged;

  Account account;
  const bool switch_account = command.unprivileged && ::geteuid() == 0;
  if (switch_account) {
    auto [found, err] = LookUpUnprivilegedAccount(command.argv);
    if (err) return {"", err};
    account = found;
  }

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
  auto [pid, start_err] = command.unprivileged ? ForkUnprivileged(plan, switch_account, account, program)
                                               : Spawn(plan, program);
  if (start_err) return {"", start_err};
  write_end.reset();

  std::string output;
  bool timed_out = false;
  bool too_much = false;
  char buf[4096];
  for (;;) {
    pollfd pfd{read_end.get(), POLLIN, 0};
    const int ready = poll(&pfd, 1, PollTimeout(limited, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      timed_out = true;
      break;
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

  const auto kill_group = [pid = pid] {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  if (timed_out || too_much) kill_group();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, limited && !timed_out ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return {output, OsErr("wait", program, errno)};
    // Its output is closed but it still runs: wait for it within the limit.
    if (Clock::now() >= deadline) {
      timed_out = true;
      kill_group();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
