// CommandRunner: the one way this system runs a child program. A command is an argument
// vector (no shell ever reads it) run in a fixed environment; what the child printed comes
// back as text and how it ended as the error. A runner holds no mutable state: one instance
// may be used by any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/error.h"
#include "util/transient_id.h"

namespace orvo::util {

/// What of the child's output the runner captures; standard error that is not captured
/// goes to this process's standard error, unless it is dropped or the command is
/// unprivileged (whose standard error is /dev/null then).
enum class Capture {
  kStdout,
  kStdoutAndStderr,
  /// Standard output; standard error goes to /dev/null.
  kStdoutDropStderr,
};

/// How a child sees a descriptor handed to it with Command::arg_fd: an argument naming
/// this path names the file of that descriptor.
inline constexpr char kArgFdPath[] = "/proc/self/fd/4";

/// The search path of every child: the system directories helpers come from. Every child
/// gets it and LC_ALL=C, and of the caller's environment only what Command::pass_env names:
/// nothing of it decides which programs a helper runs or how it reads its arguments.
inline constexpr char kChildPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

struct Command {
  /// The program and its arguments. A program without a "/" is a helper of the system: it
  /// is taken from the fixed system directories (never the caller's PATH), checked as a
  /// CheckedProgram and run by descriptor.
  std::vector<std::string> argv;
  Capture capture = Capture::kStdout;
  /// Zero means no limit. When the limit passes, the child's process group is killed and
  /// reaped, and the run fails with a TimeLimitError.
  std::chrono::milliseconds time_limit{0};
  /// When set, an O_PATH descriptor of a checked program: the child runs this file, and
  /// argv[0] only names it. The caller keeps it open until Run returns.
  int exec_fd = -1;
  /// When set, a descriptor the child gets as kArgFdPath (for a program that must read the
  /// checked file itself, as ldd does). The caller keeps it open until Run returns.
  int arg_fd = -1;
  /// Variables of this process's environment that the child gets too, when they are set;
  /// beside PATH=kChildPath and LC_ALL=C it gets nothing else.
  std::vector<std::string> pass_env = {};
  /// For code that root must not run (a build's programs): when this process is root the
  /// child runs under a transient user and group id (transient_id.h) with no supplementary
  /// groups, which no account and no other process has, so only root may signal or trace it
  /// and its rights on files are those of others; in any case with every capability set
  /// empty and no_new_privs. It shares nothing of this process's session: it starts a
  /// session of its own (no controlling terminal; its own process group), works in /, has a
  /// new, empty session keyring and never this process's standard error. Its output ends
  /// when it ends (what a process it left behind still writes is not waited for), and then
  /// its process group is killed, so nothing it started outlives it; as root it also runs
  /// in a pid namespace of its own, whose end ends every process in it, also one that left
  /// its session. It leaves nothing and shares nothing with what runs later: it sees every
  /// file system read-only and nosuid, with empty private /tmp, /var/tmp and /dev/shm, and
  /// has IPC and network namespaces of its own (where the kernel refuses one, set-uid and
  /// set-gid modes are refused instead, and the debug log says so). Without a free id the
  /// command is not run.
  bool unprivileged = false;
  /// Zero means no limit. Output beyond the limit is not kept: the child's process group is
  /// killed and reaped, and the run fails with an OutputLimitError.
  std::size_t output_limit = 0;
};

/// A child that was killed because it ran past its time limit:
/// "<printable command>: killed after time limit of <N>ms".
class TimeLimitError final : public ErrorNode {
 public:
  TimeLimitError(const std::string& command, std::chrono::milliseconds limit);
  std::string_view TypeName() const override { return "*exec.TimeLimitError"; }
};

/// A child that was killed because it printed more than its output limit:
/// "<printable command>: killed after printing more than the limit of <N> bytes".
class OutputLimitError final : public ErrorNode {
 public:
  OutputLimitError(const std::string& command, std::size_t limit);
  std::string_view TypeName() const override { return "*exec.OutputLimitError"; }
};

/// The command line as a person would type it into a shell: arguments joined by blanks,
/// each quoted with single quotes when it holds anything but plain characters.
std::string CommandString(const std::vector<std::string>& argv);

/// The kernel's unshare as an unprivileged child calls it, raw: a failure is returned as
/// minus its error number. It runs in the child before exec, which shares the caller's
/// memory, so it may make system calls only. Tests stand in a refusal.
using UnshareCall = long (*)(unsigned long flags);

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Runs the command to its end and returns what it captured (Command::capture), also when
  /// it failed; the child's standard input is /dev/null. The error tells the end apart: null
  /// for exit status 0, an ExitError for another status or a signal, an OsError when it could
  /// not be started, a TimeLimitError or an OutputLimitError when a limit killed it.
  virtual Result<std::string> Run(const Command& command) = 0;
};

/// The real runner: posix_spawn, or for an unprivileged command, which must change its
/// credentials before exec, a child started the same way (sharing this process's memory
/// until exec, so its start copies nothing of this process; Linux 5.2 or later). Signal
/// mask and dispositions are reset in the child, and no descriptor of this process other
/// than 0-2 reaches it, also none this process inherited without close-on-exec, except
/// the ones the command hands over. A program run by descriptor is started through
/// /proc/self/fd, as fexecve does, which needs /proc mounted.
class SpawnCommandRunner final : public CommandRunner {
 public:
  /// Unprivileged commands run under ids chosen with `ids`, which outlives the runner, and
  /// ask for their namespaces with `unshare` (null: the kernel's).
  explicit SpawnCommandRunner(IdSources& ids = SystemIdSources(), UnshareCall unshare = nullptr)
      : ids_(&ids), unshare_(unshare) {}
  Result<std::string> Run(const Command& command) override;

 private:
  IdSources* ids_;
  UnshareCall unshare_;
};

/// The process-wide real runner; immortal.
CommandRunner& DefaultCommandRunner();

}  // namespace orvo::util
