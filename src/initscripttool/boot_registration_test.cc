/*
 * Checks how init scripts are registered to start at boot: which command runs for each Linux
 * family, what comes back when it fails, what is refused before a command starts, and how the boot
 * tool is looked up. The registration tests hand RegisterForBoot a FakeRunner, which gives back a
 * preset output and error and records the commands it receives. The last test hands CheckBootTool
 * a lookup function instead and needs no runner.
 */
#include "initscripttool/boot_registration.h"

#include "util/testing/fake_runner.h"

#include <gtest/gtest.h>

namespace orvo::initscripttool {
namespace boot_registration_test {

using util::test_support::FakeRunner;

TEST(BootRegistrationTest, RunsTheFamilyToolAndReturnsItsOutputUnchanged) {
  struct Case {
    std::string family, type, name;
    std::vector<std::string> argv;
  };
  // On Debian orvos starts one step after orvod (21 after 20) and stops one step before it (19
  // before 20). The Red Hat commands carry no numbers, because chkconfig reads them from the
  // script's own header.
  const Case cases[] = {
      {"debian",
       "orvod",
       "db1",
       {"update-rc.d", "orvod-db1", "start", "20", "2", "3", "4", "5", ".", "stop", "20", "0", "1", "6", "."}},
      {"debian",
       "orvos",
       "r1",
       {"update-rc.d", "orvos-r1", "start", "21", "2", "3", "4", "5", ".", "stop", "19", "0", "1", "6", "."}},
      {"redhat", "orvod", "db1", {"chkconfig", "--add", "orvod-db1"}},
      {"redhat", "orvos", "r1", {"chkconfig", "--add", "orvos-r1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " " + c.type);
    FakeRunner runner;
    // The inner line break, the blanks and the "%v" would not survive trimming or use as a format
    // string.
    runner.output = "update-rc.d: warning: falling back to defaults\n  %v \n";
    auto [out, err] = RegisterForBoot(runner, c.family, c.type, c.name);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(out, runner.output);
    // Ends the test when the count is wrong, since the next checks index the first command.
    ASSERT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(runner.commands[0].argv, c.argv);
    EXPECT_EQ(runner.commands[0].capture, util::Capture::kStdoutAndStderr);
    EXPECT_GT(runner.commands[0].time_limit.count(), 0);
  }
}

TEST(BootRegistrationTest, FailuresCarryTheToolsErrorAndOutput) {
  struct Case {
    std::string family, type;
    util::Error err;
    std::string message;
  };
  // Three kinds of failure: the tool ran and exited with 1, it could not be started, and a signal
  // ended it. The output keeps its line feed inside the message.
  const Case cases[] = {
      {"debian", "orvod", util::ExitError::Exited(1),
       "Error running update-rc.d orvod-db1 start 20 2 3 4 5 . stop 20 0 1 6 . ; "
       "err=exit status 1 ; out=boom\n"},
      {"debian", "orvos", util::OsErr("exec", "update-rc.d", ENOENT),
       "Error running update-rc.d orvos-db1 start 21 2 3 4 5 . stop 19 0 1 6 . ; "
       "err=exec update-rc.d: no such file or directory ; out=boom\n"},
      {"redhat", "orvod", util::ExitError::Signaled(9),
       "Error running chkconfig --add orvod-db1 ; err=signal: killed ; out=boom\n"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.output = "boom\n";
    runner.err = c.err;
    auto [out, err] = RegisterForBoot(runner, c.family, c.type, "db1");
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(out, "");
  }
}

TEST(BootRegistrationTest, RefusesBeforeRunningAnything) {
  struct Case {
    std::string family, type, name, message;
  };
  // Each row spoils a single value, so the expected message tells which check refused it and no
  // order between the checks is fixed.
  const Case cases[] = {
      {"debian", "orvox", "db1", "Unrecognized process type: orvox"},
      {"redhat", "orvox", "db1", "Unrecognized process type: orvox"},
      {"suse", "orvod", "db1", "Unrecognized distribution: suse"},
      {"debian", "orvod", "x$(touch /tmp/pwned)",
       "Invalid process name \"x$(touch /tmp/pwned)\": a name must start with a letter or "
       "digit and hold only letters, digits, \".\", \"_\" and \"-\""},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    auto [out, err] = RegisterForBoot(runner, c.family, c.type, c.name);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_TRUE(runner.commands.empty());
  }
}

// The tool is looked for as the runner will look for it, and a missing one names its package.
TEST(BootRegistrationTest, TheBootToolIsFoundAndCheckedBeforehand) {
  struct Case {
    std::string family;
    util::Error found;  // what looking for the tool gives
    std::string message;
  };
  // ENOENT is what brings the advice to install a package; the row with another error expects the
  // message to end after the cause.
  const util::Error missing = util::OsErr("exec", "X (looked for in /usr/sbin:/usr/bin:/sbin:/bin)", ENOENT);
  const Case cases[] = {
      {"debian", nullptr, ""},
      {"redhat", nullptr, ""},
      {"debian", missing,
       "-boot registers the init scripts with update-rc.d, which cannot be run: exec X (looked for in "
       "/usr/sbin:/usr/bin:/sbin:/bin): no such file or directory; install it (package init-system-helpers) or run "
       "without -boot"},
      {"redhat", missing,
       "-boot registers the init scripts with chkconfig, which cannot be run: exec X (looked for in "
       "/usr/sbin:/usr/bin:/sbin:/bin): no such file or directory; install it (package chkconfig) or run without "
       "-boot"},
      {"redhat", util::NewError("/usr/sbin/chkconfig: /usr/sbin/chkconfig is writable by group or others"),
       "-boot registers the init scripts with chkconfig, which cannot be run: /usr/sbin/chkconfig: "
       "/usr/sbin/chkconfig is writable by group or others"},
      {"suse", nullptr, "Unrecognized distribution: suse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " " + c.found.Text());
    // Records the names looked up, so a second lookup or a wrong name shows as a different list.
    std::vector<std::string> asked;
    const util::Error err = CheckBootTool(c.family, [&](const std::string& name) {
      asked.push_back(name);
      return util::Result<util::CheckedProgram>{{}, c.found};
    });
    EXPECT_EQ(err.Text(), c.message);
    // An unknown family has no tool to name, so for it just the error text is compared.
    if (c.family != "suse") {
      EXPECT_EQ(asked, std::vector<std::string>{c.family == "debian" ? "update-rc.d" : "chkconfig"});
    }
  }
}

}  // namespace boot_registration_test
}  // namespace orvo::initscripttool
