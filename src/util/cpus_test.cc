/*
 * Checks the CPU-list parser, the affinity query and the printing of commands. The parser runs on
 * tables of texts, with the captured log showing whether a debug line was written. CpuAffinity is
 * driven first by a fake runner that supplies output or an error, then by the real runner against
 * a missing program, a pinned child and a process that does not exist. Tests that need taskset or
 * a second processor skip themselves where the host has none.
 */
#include "util/cpus.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/printable_cmd.h"
#include "util/testing/fake_runner.h"
#include "util/testing/log_capture.h"

extern char** environ;

namespace orvo::util {
namespace cpus_test {

// Standard error redirected into a temporary file for the life of the object.
class StderrCapture {
 public:
  // The original descriptor is duplicated before dup2 replaces it, since it could not be restored
  // afterwards. Child processes inherit descriptor 2, so what they write lands in the file as
  // well.
  StderrCapture() : file_(std::tmpfile()) {
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  // Ends the capture before reading, so later output goes to the real standard error again.
  std::string Take() {
    Restore();
    std::string out;
    // The duplicated descriptor shares its file offset with file_, so the writes have left the
    // position at the end; without the rewind nothing would be read.
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  // Runs from both Take and the destructor. Setting saved_ to -1 makes the second call do nothing,
  // so the saved descriptor is closed once.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Each test gets its own LogCapture, so a test that expects no lines is not disturbed by what an
// earlier one logged.
class CpusTest : public ::testing::Test {
 protected:
  std::vector<std::string> Lines() { return log_.Lines(); }

  test_support::LogCapture log_;
};

// Order and duplicates are kept ("3,1,1"), a range includes both ends ("5-5" is one index), and a
// plus sign is accepted. None of these texts, the empty one included, may write a log line.
TEST_F(CpusTest, ParsesListsAndRanges) {
  struct Case {
    const char* text;
    CpuList want;
  };
  // clang-format off
  const Case kCases[] = {
      {"0-3,8", {0, 1, 2, 3, 8}},
      {"3,1,1", {3, 1, 1}},
      {"5-5",   {5}},
      {"",      {}},
      {"+3",    {3}},
      {"7",     {7}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    EXPECT_EQ(NormalizeNodeStrings2(c.text, nullptr), c.want) << c.text;
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(CpusTest, AllIsEveryAvailableProcessor) {
  const CpuList all = AllCores();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(NormalizeNodeStrings2("all", nullptr), all);
}

// The element named is the piece that failed. "-1" splits at its leading hyphen, so the empty
// start text is reported; "1-2-3" splits at the first hyphen, so "2-3" is the bad end. In "3-1"
// both numbers parse and the whole range is named.
TEST_F(CpusTest, MalformedTextGivesEmptyListAndOneDebugLineNamingTheElement) {
  struct Case {
    const char* text;
    const char* elt;
  };
  // clang-format off
  const Case kCases[] = {
      {"ALL",          "ALL"},
      {"1,x,2",        "x"},
      {"1-2-3",        "2-3"},
      {"1,",           ""},
      {"1, 2",         " 2"},
      {"-1",           ""},
      {"3-1",          "3-1"},
      {"0-9999999999", "0-9999999999"},
      {"1,,2",         ""},
      {"a-2",          "a"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // The capture accumulates over the loop, so each case compares with the count taken just
    // before its call.
    const size_t before = Lines().size();
    EXPECT_EQ(NormalizeNodeStrings2(c.text, nullptr), CpuList{}) << c.text;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.text;
    const std::string want = std::string("Unexpected input for elt=") + c.elt + " in expand node string(" + c.text +
                             ") (should be an int). Returning empty list. : err=";
    EXPECT_NE(lines.back().find("[.debug]"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(want), std::string::npos) << lines.back();
  }
}

// Run on a thread whose affinity is one processor other than the first, AllCores names
// that processor: the available ones, not 0..n-1.
TEST_F(CpusTest, AllCoresNumbersTheAvailableProcessors) {
  const CpuList all = AllCores();
  if (all.size() < 2) GTEST_SKIP() << "needs two available processors";
  const std::int64_t last = all.back();
  CpuList seen;
  // With pid 0, sched_setaffinity changes the calling thread alone. A thread of its own keeps the
  // pinning away from the tests that run later; should the call fail, seen stays empty and the
  // comparison fails.
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(last), &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) seen = AllCores();
  });
  pinned.join();
  EXPECT_EQ(seen, CpuList{last});
}

// Also fixes the command line: the pid becomes a separate argument, taskset's standard error is
// dropped and a time limit is set.
TEST_F(CpusTest, AffinityReadsTheListAfterTheColon) {
  test_support::FakeRunner runner("pid 1234's current affinity list: 0,2\n", nullptr);
  auto [cpus, err] = CpuAffinity(1234, nullptr, runner);
  EXPECT_FALSE(err) << err.String();
  EXPECT_EQ(cpus, (CpuList{0, 2}));
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.commands[0].argv, (std::vector<std::string>{"taskset", "-pc", "1234"}));
  EXPECT_EQ(runner.commands[0].capture, Capture::kStdoutDropStderr);
  EXPECT_GT(runner.commands[0].time_limit.count(), 0);
}

TEST_F(CpusTest, AffinityWithoutTasksetIsEmptyAndSilent) {
  // The two forms absence can take: the operating system's ENOENT, and a shell's message
  // recognised by its text alone.
  const Error kNotThere[] = {OsErr("exec", "taskset", ENOENT), NewError("sh: 1: taskset: command not found")};
  for (const Error& not_there : kNotThere) {
    test_support::FakeRunner runner("", not_there);
    auto [cpus, err] = CpuAffinity(1234, nullptr, runner);
    EXPECT_FALSE(err) << err.String();
    EXPECT_TRUE(cpus.empty());
  }
  EXPECT_TRUE(Lines().empty());
}

// Any other failure keeps its cause after " : " and writes exactly one error line.
TEST_F(CpusTest, AffinityFailureIsLoggedAndReturned) {
  test_support::FakeRunner runner("", ExitError::Exited(1));
  auto [cpus, err] = CpuAffinity(1234, nullptr, runner);
  EXPECT_TRUE(cpus.empty());
  EXPECT_EQ(err.Text(), "Error running Args=[taskset -pc 1234] : exit status 1");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[.error]"), std::string::npos);
}

// Delegates to the real runner with the program swapped, as if it were not installed.
class MissingProgramRunner : public CommandRunner {
 public:
  Result<std::string> Run(const Command& command) override {
    Command swapped = command;
    // The parameter is const, so the change is made on a copy; "taskset" becomes
    // "/nonexistent-dir/taskset", which cannot be started.
    swapped.argv[0] = "/nonexistent-dir/" + command.argv[0];
    return DefaultCommandRunner().Run(swapped);
  }
};

TEST_F(CpusTest, RealRunnerWithoutTasksetGivesEmptyListAndNoError) {
  MissingProgramRunner runner;
  // The pid does not matter here, because the program that would look at it never starts.
  auto [cpus, err] = CpuAffinity(getpid(), nullptr, runner);
  EXPECT_FALSE(err) << err.String();
  EXPECT_TRUE(cpus.empty());
}

bool HaveTaskset() { return access("/usr/bin/taskset", X_OK) == 0 || access("/bin/taskset", X_OK) == 0; }

TEST_F(CpusTest, RealTasksetReadsThePinnedCoresOfAChild) {
  if (!HaveTaskset()) GTEST_SKIP() << "taskset is not installed";
  const std::string cpu = std::to_string(AllCores().back());
  std::vector<std::string> argv{"taskset", "-c", cpu, "sleep", "60"};
  // posix_spawnp wants a null-terminated array of mutable pointers. These point into the strings
  // of argv, which must stay alive and unchanged until the spawn.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "taskset", nullptr, nullptr, args.data(), environ), 0);
  // taskset pins itself, then execs sleep in the same process; wait for the exec so that
  // the affinity read is the child's settled one.
  const std::string exe_link = "/proc/" + std::to_string(pid) + "/exe";
  // Up to 500 polls of 10 ms, about five seconds. readlink adds no terminator, so the target is
  // built from the returned length.
  for (int i = 0; i < 500; ++i) {
    char target[256] = "";
    const ssize_t n = readlink(exe_link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto [cpus, err] = CpuAffinity(pid, nullptr);
  // The child is killed and reaped before the checks, so a failed expectation leaves neither a
  // running sleep nor a zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(err) << err.String();
  EXPECT_EQ(cpus, CpuList{std::stoll(cpu)});
}

TEST_F(CpusTest, RealTasksetOnAMissingProcessIsAnError) {
  if (!HaveTaskset()) GTEST_SKIP() << "taskset is not installed";
  // Lies above the highest pid Linux hands out (4194304), so no process can have it.
  const std::int64_t pid = 999999999;
  // Must exist before the call, since the child takes over the descriptors as they are when it
  // starts.
  StderrCapture stderr_capture;
  auto [cpus, err] = CpuAffinity(pid, nullptr);
  // taskset's own complaint is neither shown nor part of the error.
  EXPECT_EQ(stderr_capture.Take(), "");
  EXPECT_TRUE(cpus.empty());
  EXPECT_EQ(err.Text(), "Error running Args=[taskset -pc 999999999] : exit status 1");
}

// Parts that are empty are left out along with their separator, so a command with nothing set
// prints as an empty string.
TEST(PrintableCmdTest, ShowsTheSetParts) {
  struct Case {
    std::vector<std::string> args, env;
    std::string dir, want;
  };
  const Case kCases[] = {
      {{"taskset", "-pc", "1234"}, {}, "", "Args=[taskset -pc 1234]"},
      {{}, {}, "/tmp", "Dir=/tmp"},
      {{"ls", "-l"}, {}, "/tmp", "Args=[ls -l], Dir=/tmp"},
      {{"env"}, {"A=1", "B=2"}, "", "Args=[env], Env=[A=1 B=2]"},
      {{}, {}, "", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(PrintableCmd(c.args, c.env, c.dir), c.want);
  EXPECT_EQ(PrintableCmd(Command{{"hostname", "-f"}}), "Args=[hostname -f]");
}

}  // namespace cpus_test
}  // namespace orvo::util
