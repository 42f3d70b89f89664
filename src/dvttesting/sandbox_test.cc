/*
 * Checks the search and the removal from three sides: against real children that run a copy of
 * `sleep` from a scratch directory, against directories that must be refused, and against a
 * scripted runner that plays chosen outputs and exit statuses. The helpers take the directory from
 * the global SandboxDir, so a test sets it before the first call and empties it at the end;
 * otherwise the next test would search in a stale directory. Recorded failures, captured log
 * messages and, with the fake runner, the recorded commands are what the checks look at.
 */
#include "dvttesting/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>

#include "dvttesting/test_options.h"
#include "process/testing/fake_sleeper.h"
#include "util/testing/fake_runner.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

// POSIX leaves this declaration to the program; Start passes it to posix_spawn so that children
// get the test's own environment.
extern char** environ;

namespace orvo::dvttesting {
namespace sandbox_test {

using namespace std::chrono_literals;

// An unset and an empty TMPDIR both give /tmp. The guard cases and the made-up directories of the
// fake-runner tests are built on this path, since a sandbox has to lie strictly inside it.
std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A test handle that records failures instead of ending the test, so that the test can
// check what the helpers do after a failure.
struct RecordingTest final : reset::TestHandle {
  void Fatal(const std::string& message) override { failures.push_back(message); }
  std::vector<std::string> failures;
};

using util::test_support::FakeRunner;

// Gives a test a fresh sandbox with its own `sleep` program and keeps the pids it started, so that
// nothing outlives the test even when a check fails halfway.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running; with an empty path the copy below
    // would go to "/sleep" and SandboxDir would count as not set.
    ASSERT_FALSE(scratch_.path().empty());
    SandboxDir = scratch_.path();
    sleep_copy_ = SandboxDir + "/sleep";
    // The search looks at how a command line starts, so running /bin/sleep itself would not be
    // found. The copy keeps the name "sleep", which the listing is later expected to show.
    std::filesystem::copy_file("/bin/sleep", sleep_copy_);
  }
  void TearDown() override {
    // Signals go out before the first wait, because waiting for a `sleep` that still runs would
    // block for the rest of its 30 seconds.
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    SandboxDir.clear();
  }
  // Starts the program with argv as a child; its command line is argv joined by blanks.
  pid_t Start(const std::vector<std::string>& args, const std::string& program = "") {
    // The pointers borrow the text of args, which outlives the call, and the closing null marks
    // the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Passing program separately lets argv[0] differ from the file that is run, which is how a
    // command line can be made to start with something other than the program's path.
    EXPECT_EQ(posix_spawn(&pid, program.empty() ? argv[0] : program.c_str(), nullptr, nullptr, argv.data(), environ),
              0);
    children_.push_back(pid);
    return pid;
  }
  // Waits (up to seconds, in milliseconds steps) until the search sees `want` processes.
  void AwaitCount(std::int64_t want) {
    auto [ok, err] = process::SleepUntilTrue2(
        "the sandbox count",
        [&]() -> util::Result<bool> {
          // The error is null even when the search failed, so a failed search only means "not
          // yet"; what it reported stays in test_.failures for the later checks.
          return {GrepForProcessesStartedInSandbox(&test_).count == want, nullptr};
        },
        10s, 5ms, nullptr);
    ASSERT_TRUE(ok) << "count never became " << want;
  }
  // Returns the raw wait status, from which the callers read the signal that ended the child. The
  // pid leaves children_ because after the wait the system may give it to another process, which
  // TearDown must not signal.
  int Reap(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    std::erase(children_, pid);
    return status;
  }

  RecordingTest test_;
  // The percent sign brings a formatting character into SandboxDir, so the warning text expected
  // below only matches when the directory is not itself read as a format.
  util::test_support::TempDir scratch_{"dvt%sandbox_"};
  std::string sleep_copy_;
  std::vector<pid_t> children_;
};

TEST_F(SandboxTest, NoProcessIsCountZeroWithoutError) {
  SandboxProcesses found = GrepForProcessesStartedInSandbox(&test_);
  EXPECT_EQ(found.count, 0);
  EXPECT_FALSE(found.err) << found.err.Text();
  EXPECT_TRUE(test_.failures.empty());
}

TEST_F(SandboxTest, FindsAndKillsItsChildren) {
  const pid_t a = Start({sleep_copy_, "30"});
  const pid_t b = Start({sleep_copy_, "31"});
  // A process outside the sandbox whose command line holds the directory after its start.
  const pid_t outside = Start({"x" + SandboxDir, "30"}, "/bin/sleep");
  // Three children run but two are expected: the command line of `outside` starts with "x", so a
  // pattern anchored at the start must pass it over.
  AwaitCount(2);
  SandboxProcesses found = GrepForProcessesStartedInSandbox(&test_);
  EXPECT_EQ(found.count, 2);
  EXPECT_FALSE(found.err);
  EXPECT_NE(found.output.find(std::to_string(a) + " sleep"), std::string::npos) << found.output;

  util::test_support::LogCapture log;
  // The children are reaped only after this call, so an ended but not yet reaped child must not
  // count as left over; otherwise a warning would be logged.
  KillAllProcessesStartedInSandbox(&test_);
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(test_.failures.empty());
  for (pid_t pid : {a, b}) {
    const int status = Reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
  EXPECT_EQ(kill(outside, 0), 0) << "the process outside the sandbox still runs";
  EXPECT_EQ(GrepForProcessesStartedInSandbox(&test_).count, 0);
}

// Uses one child for both modes: SIGTERM leaves it running and must give a warning, then SIGKILL,
// which a process cannot ignore, must end it.
TEST_F(SandboxTest, SurvivorIsAWarningWithoutForceAndGoneWithIt) {
  // Ignored signals stay ignored across exec: the sandbox's sleep ignores SIGTERM.
  const pid_t child = Start({"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 30", sleep_copy_});
  // A count of 1 means the exec has happened, and with it the trap that comes before it, so the
  // SIGTERM below meets a process that already ignores it.
  AwaitCount(1);

  util::test_support::LogCapture log;
  SandboxSeams short_wait;
  // The child will not go away, so the default wait would hold the test for a full minute.
  short_wait.kill_wait = 1ms;
  killAllProcessesStartedInSandboxHelper(&test_, false, short_wait);
  EXPECT_TRUE(test_.failures.empty());
  ASSERT_EQ(log.Messages().size(), 1u);
  const std::string warning = log.Messages()[0];
  // The kill command reports no error although the process is still there: the signal was sent,
  // and the child ignored it.
  EXPECT_TRUE(warning.starts_with("All processes started in sandbox = " + SandboxDir +
                                  " should have been killed, but we still have output = \n" + std::to_string(child) +
                                  " sleep\n\ncount = 1 err = <nil>\n"
                                  "Output of kill cmds was output=, err=<nil>"))
      << warning;

  killAllProcessesStartedInSandboxHelper(&test_, true);
  EXPECT_TRUE(test_.failures.empty());
  const int status = Reap(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(SandboxGuardTest, UnusableDirectoryRunsNothing) {
  struct Case {
    std::string dir;
    std::string failure_prefix;
  };
  const std::string tmp = TempDir();
  // The empty case stops at "cannot " because the search and the removal word the rest
  // differently. The path with ".." begins with the temporary directory yet leads out of it:
  // /tmp/a/../../etc is /etc, so comparing prefixes alone would accept it.
  const Case kCases[] = {
      {"", "SandboxDir has not been set -- cannot "},
      {"/", "SandboxDir = \"/\" must be an absolute, clean path inside"},
      {"/usr", "SandboxDir = \"/usr\" must be"},
      {tmp, "SandboxDir = \"" + tmp + "\" must be"},
      {tmp + "/", "SandboxDir = \"" + tmp + "/\" must be"},
      {tmp + "/a/../../etc", "SandboxDir = \"" + tmp + "/a/../../etc\" must be"},
      {"relative/dir", "SandboxDir = \"relative/dir\" must be"},
  };
  util::test_support::LogCapture log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dir);
    SandboxDir = c.dir;
    FakeRunner runner;
    // Answers with success, so a command that got past the guard would show in runner.commands
    // rather than as an error.
    runner.answer = [](const util::Command&) { return util::Result<std::string>{"", nullptr}; };
    SandboxSeams seams;
    seams.runner = &runner;
    RecordingTest test;

    SandboxProcesses found = GrepForProcessesStartedInSandbox(&test, seams);
    EXPECT_TRUE(found.err);
    killAllProcessesStartedInSandboxHelper(&test, true, seams);
    EXPECT_TRUE(runner.commands.empty());
    // One failure per call: entry 0 comes from the search, entry 1 from the removal. The assertion
    // stops the test before a missing entry is read.
    ASSERT_EQ(test.failures.size(), 2u);
    EXPECT_TRUE(test.failures[0].starts_with(c.failure_prefix)) << test.failures[0];
    EXPECT_TRUE(test.failures[1].starts_with(c.failure_prefix)) << test.failures[1];
  }
  SandboxDir.clear();
}

TEST(SandboxFakeRunnerTest, PatternAndExitStatuses) {
  // Holds characters with a meaning in regular expressions, plus a percent sign; the directory is
  // not created, as no real command runs.
  const std::string dir = TempDir() + "/a.b+c(d)[e]$f^g|h?i*j{k}\\l%m";
  SandboxDir = dir;
  struct Case {
    std::string name;
    util::Result<std::string> count_run;
    util::Result<std::string> list_run;
    std::int64_t want_count;
    std::string want_err;
    std::string want_failure_prefix;  // empty: the test does not fail
  };
  // "12\n34\n" counts as 2, one per line. In the bad list the valid id 12 does not save the
  // result: the count is 0, not 1. Where a failure prefix is given, list_run is only a filler,
  // because the search must stop after the counting run.
  const Case kCases[] = {
      {"two processes", {"12\n34\n", nullptr}, {"12 sleep\n34 sleep\n", nullptr}, 2, "", ""},
      {"no match is status 1", {"", util::ExitError::Exited(1)}, {"", util::ExitError::Exited(1)}, 0, "", ""},
      // Status 127 holds the text "exit status 1" but is not "no match".
      {"listing run not found",
       {"", util::ExitError::Exited(1)},
       {"sh: pgrep: not found\n", util::ExitError::Exited(127)},
       0,
       "exit status 127",
       ""},
      {"counting run fails",
       {"bad pattern\n", util::ExitError::Exited(2)},
       {"", nullptr},
       0,
       "exit status 2",
       "error running cmd = pgrep -f "},
      {"counting run killed",
       {"", util::ExitError::Signaled(SIGKILL)},
       {"", nullptr},
       0,
       "signal: killed",
       "error running cmd = "},
      {"count is not a list of ids",
       {"12\nwarning\n", nullptr},
       {"", nullptr},
       0,
       "ParseInt: parsing \"warning\": invalid syntax",
       "error getting count output from 12\nwarning\n: "},
  };
  util::test_support::LogCapture log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.answer = [&](const util::Command& command) {
      // The number of arguments tells the runs apart: counting is `pgrep -f pattern` with 3,
      // listing adds `-l` and has 4.
      return command.argv.size() == 3 ? util::Result<std::string>{c.count_run.value, c.count_run.err}
                                      : util::Result<std::string>{c.list_run.value, c.list_run.err};
    };
    SandboxSeams seams;
    seams.runner = &runner;
    RecordingTest test;
    SandboxProcesses found = GrepForProcessesStartedInSandbox(&test, seams);
    EXPECT_EQ(found.count, c.want_count);
    EXPECT_EQ(found.err.Text(), c.want_err);
    if (c.want_failure_prefix.empty()) {
      EXPECT_TRUE(test.failures.empty());
      ASSERT_EQ(runner.commands.size(), 2u);
      // The special characters must arrive with a backslash before them, for example "a.b+c" as
      // "a\.b\+c", while "%" stays as it is. The leading "^" ties the match to the start of the
      // command line.
      const std::string pattern = "^" + TempDir() + "/a\\.b\\+c\\(d\\)\\[e\\]\\$f\\^g\\|h\\?i\\*j\\{k\\}\\\\l%m";
      EXPECT_EQ(runner.commands[0].argv, (std::vector<std::string>{"pgrep", "-f", pattern}));
      EXPECT_EQ(runner.commands[1].argv, (std::vector<std::string>{"pgrep", "-f", "-l", pattern}));
    } else {
      ASSERT_EQ(test.failures.size(), 1u);
      EXPECT_TRUE(test.failures[0].starts_with(c.want_failure_prefix)) << test.failures[0];
      EXPECT_EQ(runner.commands.size(), 1u) << "nothing runs after the failure";
    }
  }
  SandboxDir.clear();
}

// Plays a process 77 that no signal removes, so the removal has to use up its whole wait and then
// fail the test.
TEST(SandboxFakeRunnerTest, ForcedKillThatLeavesProcessesFailsTheTest) {
  SandboxDir = TempDir() + "/sb%d";
  FakeRunner runner;
  runner.answer = [](const util::Command& command) {
    const std::vector<std::string>& argv = command.argv;
    if (argv[0] == "pkill") return util::Result<std::string>{"", util::ExitError::Exited(1)};
    return util::Result<std::string>{argv.size() == 3 ? "77\n" : "77 stuck\n", nullptr};
  };
  // Records the sleeps, so the default wait of 60 seconds can be kept in seams and checked by
  // counting.
  process::test_support::FakeSleeper sleeper;
  SandboxSeams seams;
  seams.runner = &runner;
  seams.sleeper = &sleeper;
  RecordingTest test;
  util::test_support::LogCapture log;
  killAllProcessesStartedInSandboxHelper(&test, true, seams);

  // The kill comes before the first search, and force shows as "-9".
  EXPECT_EQ(runner.commands[0].argv, (std::vector<std::string>{"pkill", "-9", "-f", "^" + SandboxDir}));
  EXPECT_EQ(sleeper.sleeps.size(), 601u) << "every 100 ms for 60 s, and once more";
  ASSERT_EQ(test.failures.size(), 1u);
  // The two errors have different sources: "err = <nil>" belongs to the last search, "err=exit
  // status 1" to `pkill`, whose failure alone does not end the wait.
  EXPECT_EQ(test.failures[0], "All processes started in sandbox = " + SandboxDir +
                                  " should have been killed, but we still have output = \n77 stuck\n\ncount = 1 "
                                  "err = <nil>\nOutput of kill cmds was output=, err=exit status 1");
  EXPECT_EQ(log.Messages().size(), 0u) << "with force the message fails the test instead of warning";
  SandboxDir.clear();
}

}  // namespace sandbox_test
}  // namespace orvo::dvttesting
