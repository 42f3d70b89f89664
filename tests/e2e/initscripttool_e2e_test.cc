// The command `initscripttool` run whole in the sandbox, as root on the host
// db1.test.example: its command line and exit statuses, the files it writes for both
// families, boot registration, refusals before anything is written, and the cores of a
// server that already runs, read through the connection pool.
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace initscripttool_e2e_test {

// The scenarios of these tests lie in scenarios/initscripttool; each sources setup.sh there,
// which takes the tool under test and the examples directory as its arguments.
class InitscripttoolE2eTest : public SandboxTest {
 protected:
  Outcome RunToolScenario(const std::string& name) {
    return RunScenario("initscripttool/" + name, {ORVO_E2E_TOOL, ORVO_E2E_EXAMPLES_DIR});
  }
};

TEST_F(InitscripttoolE2eTest, CommandLineStatusesAndMessages) {
  const Outcome outcome = RunToolScenario("command_line.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, DebianRunWritesFilesRegistersThemAndKeepsRunningServersCores) {
  const Outcome outcome = RunToolScenario("debian_run.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

TEST_F(InitscripttoolE2eTest, RedhatRunAddsPidFileAndForkAndRegistersWithChkconfig) {
  const Outcome outcome = RunToolScenario("redhat_run.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, ServerParametersAndLdapOptionsReadBackAsWritten) {
  const Outcome outcome = RunToolScenario("server_parameters_and_ldap_options.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A local process's port held by another account while its server is down: the core
// assignment's probe sends that listener no login (no password, no proof to test guesses
// against), and the run stops naming the port, the uid found and the account expected. The
// same holds for 127.0.1.1, where Debian's hosts file puts this host's name while the server
// binds 127.0.0.1 only. The account the Debian script runs the server as may hold the port.
TEST_F(InitscripttoolE2eTest, APortHeldByAnotherAccountGetsNoLogin) {
  const Outcome outcome = RunToolScenario("port_held_by_another_account.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A server of the right account that is busy or stuck (it closes or resets each connection
// as it accepts it, or accepts none) did not answer: the run takes it to be down, as a
// server that refuses connections, gives it cores and writes its files. Only an accepted
// side of another account is a refusal (above).
TEST_F(InitscripttoolE2eTest, ABusyOrStuckServerOfItsAccountIsDown) {
  const Outcome outcome = RunToolScenario("busy_server_is_down.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The owner check's refusal is no refused login, whatever the names in the texts that carry
// it: with the automation user authbot on the host oauth-db1 and another account on the
// port, the run stops and writes nothing.
TEST_F(InitscripttoolE2eTest, ARefusalIsNoLoginFailureWhateverTheNames) {
  const Outcome outcome = RunToolScenario("refusal_is_no_login_failure.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run that cannot find a build stops before it writes anything, and says where it looked,
// for what, and what it found there.
TEST_F(InitscripttoolE2eTest, AMissingBuildStopsTheRunBeforeAnythingIsWritten) {
  const Outcome outcome = RunToolScenario("missing_build.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Runs started together wait for each other: the second names the first's pid, and the files
// always come from one document. A held lock makes the wait certain, not a matter of timing.
TEST_F(InitscripttoolE2eTest, RunsStartedTogetherWaitAndLeaveOneDocumentsFiles) {
  const Outcome outcome = RunToolScenario("run_lock.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

// A password-bearing configuration file goes only to a group the server's account has alone:
// nogroup (adduser --system without --group) or a group with other members is refused with
// the fix, before anything is written. A file that drops its password is readable again.
TEST_F(InitscripttoolE2eTest, APasswordGoesOnlyToAGroupTheServerHasAlone) {
  const Outcome outcome = RunToolScenario("password_group.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Member names from a hand-edited /etc/group reach the refusal's fix quoted for the shell:
// pasted into sh, it runs only the account tools and the next run succeeds; a name no pasted
// command can carry (a leading dash, a control character) is named in words.
TEST_F(InitscripttoolE2eTest, APastedGroupFixRunsOnlyItsCommands) {
  const Outcome outcome = RunToolScenario("password_group_names.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// User information in a plain http URL, also with the colon encoded, is refused before any
// request is sent; so is a URL a lenient reader could take apart otherwise (a third slash),
// and no output shows its password.
TEST_F(InitscripttoolE2eTest, UserInformationOfAPlainHttpUrlIsNeverSent) {
  const Outcome outcome = RunToolScenario("url_user_information.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

TEST_F(InitscripttoolE2eTest, UnsafeNamesAndTwinsAreRefusedBeforeAnythingIsWritten) {
  ASSERT_NE(access("/tmp/pwned", F_OK), 0) << "/tmp/pwned exists before the test";
  const Outcome outcome = RunToolScenario("unsafe_names_and_twins.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitscripttoolE2eTest, ProcessesNamingThisHostOtherwiseAreSkipped) {
  const Outcome outcome = RunToolScenario("processes_naming_this_host_otherwise.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run detects this host's flavour once, however many of its processes the document holds:
// on Debian one detection runs lsb_release twice (is it Debian, which release).
TEST_F(InitscripttoolE2eTest, OneRunDetectsTheFlavourOnce) {
  const Outcome outcome = RunToolScenario("flavour_detected_once.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// What the tool reads must end, and end small: a document, a release file and the files a
// data server's account writes in its data directory are regular files within a limit.
TEST_F(InitscripttoolE2eTest, ReadsOfHostileFilesEndAtOnceAndWriteNothing) {
  const Outcome outcome = RunToolScenario("hostile_files.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The service account decides what the names in its own directories lead to, even into a
// mount namespace of its own; root reads there with that account's rights, so it reads
// nothing the account could not read itself, and opens no device or FIFO it finds there.
TEST_F(InitscripttoolE2eTest, AnAccountsDirectoriesAreReadWithItsRights) {
  const Outcome outcome = RunToolScenario("account_directories.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  if (outcome.output.find("skip: ") != std::string::npos) GTEST_SKIP() << outcome.output;
}

// Run from a directory the service account owns, a relative dbPath would take the storage
// engine from there into root's configuration file: it is refused, naming the value.
TEST_F(InitscripttoolE2eTest, ARelativeDbpathIsRefused) {
  const Outcome outcome = RunToolScenario("relative_dbpath.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// What root runs, or a written script will start, no other account can have put there;
// helper programs come from the system directories whatever PATH the tool is given.
TEST_F(InitscripttoolE2eTest, ProgramsOtherAccountsCouldReplaceAreNotRun) {
  const Outcome outcome = RunToolScenario("replaceable_programs.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The ownership rule covers a build's program files and their directories; what they load,
// or what an account wrote through a descriptor it opened before root took the files over,
// it cannot see. So root never runs build code: the probe runs under a transient id that no
// account has, also where nobody is missing, and where no such id is free it does not run.
TEST_F(InitscripttoolE2eTest, BuildCodeNeverRunsAsRoot) {
  const Outcome outcome = RunToolScenario("build_code_never_as_root.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The build's code gets nothing of the root session that runs the tool: not its terminal
// (the tool runs on a pseudo-terminal), not the keys of its session keyring, not its working
// directory (below one that only root may enter), and nothing it starts outlives the probe,
// also not a process that left its session.
TEST_F(InitscripttoolE2eTest, BuildCodeGetsNothingOfRootsSession) {
  const Outcome outcome = RunToolScenario("build_code_shares_nothing_of_roots_session.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The files and directories the tool creates have the same modes under any umask: the server
// account reads its configuration (also one holding a password, through its group), and
// nothing is writable by group or others.
TEST_F(InitscripttoolE2eTest, TheUmaskChangesNothingThatIsWritten) {
  const Outcome outcome = RunToolScenario("umask.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A target directory that someone else owns or may write into, also behind a link, is
// refused with a message that names it and the fix, before anything is written; the
// directory is left as it is.
TEST_F(InitscripttoolE2eTest, UnsafeTargetDirectoriesAreRefusedBeforeAnythingIsWritten) {
  const Outcome outcome = RunToolScenario("unsafe_target_directories.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Control characters in the UI base URL would make every configuration file unreadable to
// the server: the document check refuses them before anything is written. A tab is fine.
TEST_F(InitscripttoolE2eTest, ControlCharactersInTheUiBaseUrlAreRefused) {
  const Outcome outcome = RunToolScenario("control_characters_in_ui_base_url.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Text from the document or the command line reaches standard error with its control
// characters escaped: a host name that would drive the terminal shows as \u001b... in the
// log lines, and a file name with a line break in the message the run ends with cannot put
// a forged line of its own on standard error.
TEST_F(InitscripttoolE2eTest, ControlCharactersReachStandardErrorEscaped) {
  const Outcome outcome = RunToolScenario("control_characters_on_standard_error.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A process name of 240 characters forms file names that fit; the files are written. One
// whose configuration file's name would not fit is refused before anything is written.
TEST_F(InitscripttoolE2eTest, ALongProcessNameIsWrittenATooLongOneRefused) {
  const Outcome outcome = RunToolScenario("long_process_name.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run killed just before it renames its first file into place leaves a temporary file; the
// next run removes it, so nothing stays behind.
TEST_F(InitscripttoolE2eTest, ARunKilledBeforeItsRenameLeavesNothingAfterTheNextRun) {
  const Outcome outcome = RunToolScenario("run_killed_before_rename.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// The example's banners show the commands that are run, one per family: run again, as
// printed, each succeeds; the debug log each names is there to read.
TEST_F(InitscripttoolE2eTest, TheExampleShowsWhatItRuns) {
  const Outcome outcome = RunToolScenario("example_shows_what_it_runs.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// With -boot the boot tool is found and checked with the other checks: one that is missing,
// or that others could replace, stops the run before anything is written.
TEST_F(InitscripttoolE2eTest, ABootToolThatCannotRunStopsTheRunBeforeAnythingIsWritten) {
  const Outcome outcome = RunToolScenario("boot_tool_checked_first.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// A run started with standard input, output or error closed (as some schedulers start
// commands) gets /dev/null there first: its lock never takes descriptor 1 or 2, so the run's
// output never lands in the lock file.
TEST_F(InitscripttoolE2eTest, ARunWithClosedStandardDescriptorsKeepsItsOutputOutOfTheLock) {
  const Outcome outcome = RunToolScenario("closed_standard_descriptors.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

}  // namespace initscripttool_e2e_test
}  // namespace orvo::e2e
