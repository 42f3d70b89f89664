#include "util/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "util/checked_program.h"

extern char** environ;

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

class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int& get() { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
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

}  // namespace

TimeLimitError::TimeLimitError(const std::string& command, std::chrono::milliseconds limit)
    : ErrorNode(command + ": killed after time limit of " + std::to_string(limit.count()) + "ms") {}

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

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {"", OsErr("pipe", program, errno)};
  Fd read_end, write_end;
  read_end.get() = pipe_fds[0];
  write_end.get() = pipe_fds[1];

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

  SpawnSetup setup;
  // Handed-over descriptors go first to numbers above every one in play, so that placing
  // them at 3 and 4 below cannot overwrite one that is still to be placed.
  const int spare = std::max({write_end.get(), exec_fd, command.arg_fd, kChildArgFd}) + 1;
  if (exec_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, exec_fd, spare);
  if (command.arg_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, command.arg_fd, spare + 1);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  if (command.capture == Capture::kStdoutAndStderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 2);
  } else if (command.capture == Capture::kStdoutDropStderr) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (exec_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, spare, kChildExecFd);
    posix_spawn_file_actions_addclose(&setup.actions, spare);
  }
  if (command.arg_fd >= 0) {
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
  if (limited) {
    // Its own process group, so that a time-out kills what it started as well.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> args;
  args.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // By descriptor the kernel starts the very file that was checked (a script's interpreter
  // reads it through the same path, which stays open in the child).
  const std::string path = exec_fd >= 0 ? kChildExecPath : program;
  const int spawn_err = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
  if (spawn_err != 0) return {"", OsErr("exec", program, spawn_err)};
  write_end.Close();

  std::string output;
  bool timed_out = false;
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
    output.append(buf, static_cast<size_t>(n));
  }
  read_end.Close();

  const auto kill_group = [pid] {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  if (timed_out) kill_group();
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
