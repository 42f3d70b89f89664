/*
 * Drives InitHostname through fake seams, so the retry schedule, the trimming and both failure
 * paths run without a real `hostname` command and without real waiting. Fakes hands out seams that
 * point back into itself, and the tests then read what it recorded: the commands run and the waits
 * asked for. The names land in process-wide slots that no test resets, so a check of LocalHost or
 * ShortHost means something only after that test's own successful InitHostname. The last test uses
 * the real kernel-name seam instead, in a forked child where it can.
 */
#include "hosts/local_host.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/system.h"
#include "util/testing/fake_runner.h"

namespace orvo::hosts {
namespace local_host_test {

using std::chrono::seconds;

// Answers `hostname -f` from a script of outcomes, the last one repeated.
util::test_support::FakeRunner Scripted(std::vector<util::Result<std::string>> script) {
  util::test_support::FakeRunner runner;
  runner.answer = [script = std::move(script), calls = size_t{0}](const util::Command&) mutable {
    // The index stops at the last entry: with three outcomes, four calls give entries 0, 1, 2 and
    // 2. The script must hold at least one outcome, since size() - 1 wraps around on an empty one.
    return script[std::min(calls++, script.size() - 1)];
  };
  return runner;
}

struct Fakes {
  Fakes(util::test_support::FakeRunner r, std::vector<util::Result<std::string>> kernel)
      : runner(std::move(r)), kernel_script(std::move(kernel)) {}

  util::test_support::FakeRunner runner;
  std::vector<util::Result<std::string>> kernel_script;
  size_t kernel_calls = 0;
  std::vector<seconds> waits;

  // The seams hold this object's address, so it must stay alive and in place for as long as they
  // are used.
  HostnameSeams Seams() {
    HostnameSeams seams;
    seams.runner = &runner;
    seams.kernel_name = [this] {
      // Advances only on tries whose `hostname -f` gave a name; any other try ends before the
      // kernel is asked.
      const size_t i = std::min(kernel_calls++, kernel_script.size() - 1);
      return kernel_script[i];
    };
    // Records the wait instead of sleeping, so a full run of failures takes no time.
    seams.sleep = [this](seconds s) { waits.push_back(s); };
    return seams;
  }
};

TEST(InitHostnameTest, FirstTrySetsBothNamesTrimmed) {
  Fakes f{Scripted({{" db1.example.com\t\n", nullptr}}), {{"db1", nullptr}}};
  ASSERT_FALSE(InitHostname(f.Seams()));
  EXPECT_EQ(LocalHost(), "db1.example.com");
  EXPECT_EQ(ShortHost(), "db1");
  EXPECT_TRUE(f.waits.empty());
  ASSERT_EQ(f.runner.commands.size(), 1u);
  EXPECT_EQ(f.runner.commands[0].argv, (std::vector<std::string>{"hostname", "-f"}));
  EXPECT_EQ(f.runner.commands[0].capture, util::Capture::kStdout);
}

// The limit is tested before each wait, not after it: the waits 1+2+4+8+16 make 31 seconds, still
// under 60, so 32 more are waited, and the seventh failure finds 63 and gives up.
TEST(InitHostnameTest, EveryTryFailingStopsAfterSevenTriesAndWaitsOf63Seconds) {
  Fakes f{Scripted({{"", util::ExitError::Exited(1)}}), {{"db1", nullptr}}};
  util::Error err = InitHostname(f.Seams());
  // The text stays, followed by what an administrator checks.
  EXPECT_EQ(err.Text(),
            "Failed to get hostname -f : Failed to get local Hostname: output=, err=exit status 1"
            "; check that `hostname -f` prints this host's full name (usually from a line of /etc/hosts such as "
            "\"127.0.1.1 db1.example.com db1\")");
  EXPECT_EQ(f.runner.commands.size(), 7u);
  EXPECT_EQ(f.waits, (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32)}));
  seconds total{0};
  for (seconds w : f.waits) total += w;
  EXPECT_EQ(total, seconds(63));
}

// Six failures use up all six waits. The seventh try still runs after the last one, and its
// success counts although 63 seconds have passed.
TEST(InitHostnameTest, SucceedsOnTheLastTry) {
  std::vector<util::Result<std::string>> script(6, {"", util::ExitError::Exited(1)});
  script.push_back({"late.example.com\n", nullptr});
  Fakes f{Scripted(script), {{"late", nullptr}}};
  ASSERT_FALSE(InitHostname(f.Seams()));
  EXPECT_EQ(LocalHost(), "late.example.com");
  EXPECT_EQ(f.waits.size(), 6u);
}

// An empty (or blank) output is no name: the try fails and is retried.
TEST(InitHostnameTest, EmptyOutputIsAFailedTry) {
  // Both outputs trim to nothing, so two tries fail without an error from the command and the
  // third supplies the name.
  Fakes f{Scripted({{"\n", nullptr}, {"   ", nullptr}, {"db2.example.com\n", nullptr}}), {{"db2", nullptr}}};
  ASSERT_FALSE(InitHostname(f.Seams()));
  EXPECT_EQ(LocalHost(), "db2.example.com");
  EXPECT_EQ(f.waits, (std::vector<seconds>{seconds(1), seconds(2)}));

  Fakes never{Scripted({{"\n", nullptr}}), {{"db2", nullptr}}};
  util::Error err = InitHostname(never.Seams());
  EXPECT_EQ(err.Text(),
            "Failed to get hostname -f : hostname -f printed no name"
            "; check that `hostname -f` prints this host's full name (usually from a line of /etc/hosts such as "
            "\"127.0.1.1 db1.example.com db1\")");
  EXPECT_EQ(never.runner.commands.size(), 7u);
}

// A kernel failure comes after `hostname -f` has already succeeded. The retry starts from the
// beginning, so the command runs twice and its second output replaces first.example.com.
TEST(InitHostnameTest, KernelNameFailureRetriesTheWholeTry) {
  Fakes f{Scripted({{"first.example.com\n", nullptr}, {"second.example.com\n", nullptr}}),
          {{"", util::NewError("uname failed")}, {"second", nullptr}}};
  ASSERT_FALSE(InitHostname(f.Seams()));
  EXPECT_EQ(LocalHost(), "second.example.com");
  EXPECT_EQ(ShortHost(), "second");
  EXPECT_EQ(f.runner.commands.size(), 2u);

  Fakes never{Scripted({{"x.example.com\n", nullptr}}), {{"", util::NewError("uname failed")}}};
  EXPECT_EQ(InitHostname(never.Seams()).Text(),
            "Failed to get hostname: uname failed"
            "; check that `hostname -f` prints this host's full name (usually from a line of /etc/hosts such as "
            "\"127.0.1.1 db1.example.com db1\")");
}

// The real seam against a name it cannot have made up: in a private host-name namespace the
// child sets the longest name the kernel allows and reads it back through the seam. Where
// namespaces are not permitted, the kernel's own file is the reference.
TEST(InitHostnameTest, RealSeamsGiveTheKernelName) {
  // 10 + 53 + 1 characters. The differing last letter makes a name cut short by one character
  // unequal.
  const std::string longest = "orvo-test-" + std::string(53, 'n') + "z";  // 64 characters
  // unshare changes the namespace of the calling process, so a child does it and the test process
  // keeps its own host name.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77 tells "not permitted here" apart from the verdicts 0 and 1. _exit skips the exit handlers
    // and stream flushing that the child inherited from the test program.
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(longest.data(), longest.size()) != 0) _exit(77);
    auto [name, err] = SystemHostnameSeams().kernel_name();
    _exit(!err && name == longest ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) != 77) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the seam did not give the name set in the namespace";
    return;
  }
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(file, expected);
  auto [name, err] = SystemHostnameSeams().kernel_name();
  ASSERT_FALSE(err);
  EXPECT_EQ(name, expected);
}

}  // namespace local_host_test
}  // namespace orvo::hosts
