/*
 * Finds and kills processes whose command line begins with the sandbox directory, using pgrep and
 * pkill. Each entry first checks that the directory is narrow enough to search for, then turns it
 * into an anchored pattern. Killing sends the signal once and then repeats the search until it
 * finds nothing or the wait ends. Commands and sleeping go through the seams argument, so both can
 * be replaced. The directory is read from the global SandboxDir on each use and must not change
 * during a call.
 */
#include "dvttesting/sandbox.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "dvttesting/test_options.h"
#include "util/base/format.h"
#include "util/base/stack_trace.h"
#include "util/convert.h"
#include "util/dvt_context.h"
#include "util/files.h"

namespace orvo::dvttesting {
namespace {

using namespace std::chrono_literals;

// Without a test handle the message goes to util::Errorf and control comes back, so callers still
// have to return after a failure.
void Fail(reset::TestHandle* test, const std::string& message) {
  if (test != nullptr) {
    test->Fatal(message);
  } else {
    util::Errorf(nullptr, nullptr, "%v", message);
  }
}

// Fails the test with the message, the error and a stack trace, after logging them.
void HandleFailure(reset::TestHandle* test, const util::Error& err, const std::string& msg) {
  util::Errorf(nullptr, err, "msg=%v. Stack trace≡\n%v", msg, util::StackTrace());
  Fail(test, util::Sprintf("%v: %v\n%v", msg, err.Text(), util::StackTraceT("")));
}

// The system's temporary directory: $TMPDIR when set and not empty, else "/tmp".
std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Only root is cleaned here; dir must already be clean. With root "/tmp", "/tmp/a" passes, "/tmp"
// is too short, and "/tmpx/a" fails because its character at index 4 is not a slash.
bool StrictlyInside(const std::string& dir, const std::string& root) {
  const std::string r = util::CleanPath(root);
  // A root of "/" would accept nearly any absolute path, so it counts as containing nothing, as
  // does an empty or relative one.
  if (r.empty() || r[0] != '/' || r == "/") return false;
  return dir.size() > r.size() + 1 && dir.starts_with(r) && dir[r.size()] == '/';
}

// The directory is empty or would make a pattern wider than its own subtree.
bool SandboxUsable(reset::TestHandle* test, std::string_view not_set_comment) {
  if (SandboxDir.empty()) {
    Fail(test, std::string(not_set_comment));
    return false;
  }
  // Reading the first character relies on the empty case having returned above. A path that
  // changes when cleaned is refused, since parts such as ".." could lead out of the root it seems
  // to be in.
  const bool clean = SandboxDir[0] == '/' && util::CleanPath(SandboxDir) == SandboxDir &&
                     SandboxDir.find('\n') == std::string::npos;
  if (!clean || !(StrictlyInside(SandboxDir, TempDir()) || StrictlyInside(SandboxDir, TestRoot))) {
    Fail(test, util::Sprintf("SandboxDir = %v must be an absolute, clean path inside %v or %v -- refusing to "
                             "search for or kill processes",
                             util::Quote(SandboxDir), TempDir(), TestRoot));
    return false;
  }
  return true;
}

// "^" and the directory with every extended-regular-expression operator escaped.
std::string SandboxPattern() {
  // The anchor ties the match to the start of the command line, so a process that merely names the
  // directory in a later argument is not matched.
  std::string pattern = "^";
  for (char c : SandboxDir) {
    // Unescaped, a dot would match any character. The directory /tmp/a.b becomes ^/tmp/a\.b.
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Both pgrep and pkill exit with status 1 when nothing matches, which is an answer and not a
// failure. Other statuses, or an end by signal, are real errors.
bool NoProcessMatched(const util::Error& err) {
  const auto* exit = err.As<util::ExitError>();
  return exit != nullptr && exit->signal() == 0 && exit->status() == 1;
}

}  // namespace

// Searches twice: once for bare process ids, which are counted, and once with names, for people to
// read. On an error from the first search the count is 0, so callers must look at err before
// trusting it.
SandboxProcesses GrepForProcessesStartedInSandbox(reset::TestHandle* test, const SandboxSeams& seams) {
  if (!SandboxUsable(test, "SandboxDir has not been set -- cannot grep for processes ! ")) {
    return {"", 0, util::NewError("SandboxDir is not usable")};
  }
  const std::string pattern = SandboxPattern();

  // Only standard output is captured, so a warning from pgrep is not parsed as an id.
  const util::Command count_cmd{{"pgrep", "-f", pattern}, util::Capture::kStdout, seams.command_limit};
  auto [ids, count_err] = seams.runner->Run(count_cmd);
  if (count_err && !NoProcessMatched(count_err)) {
    const std::string cmd = util::CommandString(count_cmd.argv);
    HandleFailure(test, count_err, util::Sprintf("error running cmd = %v. output=%v, err = %v", cmd, ids, count_err));
    return {ids, 0, count_err};
  }
  std::int64_t count = 0;
  std::string_view rest = ids;
  // Takes one line per pass. The output "12\n345\n" gives two ids, and its final line feed leaves
  // rest empty, so no blank line is parsed.
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The number itself is not used; parsing it proves that the line is an id before it is
    // counted.
    if (auto [pid, err] = util::ParseInt10(line); err) {
      HandleFailure(test, err, util::Sprintf("error getting count output from %v", ids));
      return {ids, 0, err};
    }
    ++count;
  }

  const util::Command list_cmd{{"pgrep", "-f", "-l", pattern}, util::Capture::kStdoutAndStderr, seams.command_limit};
  auto [output, err] = seams.runner->Run(list_cmd);
  // The processes may have ended between the two searches, so an empty second one overrides the
  // count of the first.
  if (NoProcessMatched(err)) return {output, 0, nullptr};
  // An error of the second search is returned without failing the test; the caller decides.
  return {output, count, err};
}

void KillAllProcessesStartedInSandbox(reset::TestHandle* test) { killAllProcessesStartedInSandboxHelper(test, false); }

void killAllProcessesStartedInSandboxHelper(reset::TestHandle* test, bool force, const SandboxSeams& seams) {
  if (!SandboxUsable(test, "SandboxDir has not been set -- cannot kill processes ! ")) return;
  // Without -9 pkill sends SIGTERM, which lets a process clean up but which it can also ignore.
  std::vector<std::string> argv{"pkill"};
  if (force) argv.push_back("-9");
  argv.insert(argv.end(), {"-f", SandboxPattern()});
  // The result is kept for the message and not tested here, since pkill also reports an error when
  // there was nothing to kill. The searches below decide the outcome.
  auto [kill_output,
        kill_err] = seams.runner->Run(util::Command{argv, util::Capture::kStdoutAndStderr, seams.command_limit});

  // Declared outside the lambda so that the message can show what the latest search found.
  SandboxProcesses last;
  auto sandboxProcessesGone = [&]() -> util::Result<bool> {
    last = GrepForProcessesStartedInSandbox(test, seams);
    // A failed search also has a count of 0, so the error is checked too; otherwise it would pass
    // for success.
    return {!last.err && last.count == 0, last.err};
  };
  auto [gone, err] = process::SleepUntilTrue2("processes have died", sandboxProcessesGone, seams.kill_wait, 100ms,
                                              nullptr, *seams.sleeper);
  if (gone && !err) return;

  const std::string message = util::Sprintf(
      "All processes started in sandbox = %v should have been killed, but we still have output = \n%v\ncount = "
      "%v err = %v\nOutput of kill cmds was output=%v, err=%v",
      SandboxDir, last.output, last.count, last.err, kill_output, kill_err);
  // Survivors of a forced kill fail the test, while after the milder signal they only cause a
  // warning.
  if (force) {
    Fail(test, message);
  } else {
    util::Warnf(nullptr, nullptr, "%v", message);
  }
}

}  // namespace orvo::dvttesting
