// Generated init scripts run for real in the sandbox: started, inspected, stopped and
// registered for boot.
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace initscript_e2e_test {

using InitScriptE2eTest = SandboxTest;

TEST_F(InitScriptE2eTest, DebianScriptStartsPinnedServerAsServiceAccountAndStopsIt) {
  const Outcome outcome = RunScenario("initscript/debian_pinned_server.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianScriptRunsUnpinnedWithoutCoresOrWithoutTaskset) {
  const Outcome outcome = RunScenario("initscript/debian_unpinned.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianDefaultsFileCanDisableTheServer) {
  const Outcome outcome = RunScenario("initscript/debian_defaults_file.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianBootRegistrationCreatesRcLinks) {
  const Outcome outcome = RunScenario("initscript/debian_boot_registration.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, RedhatScriptStartsAndStopsForkingServerThroughRcLibrary) {
  const Outcome outcome = RunScenario("initscript/redhat_forking_server.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Safe form: no program either family's script starts as the service account (the server,
// the pid-file reader) shares anything of the terminal of whoever started the script.
TEST_F(InitScriptE2eTest, ProgramsOfTheAccountGetNothingOfTheTerminal) {
  const Outcome outcome = RunScenario("initscript/started_from_a_terminal.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Safe form: what the Red Hat script reads in the account's pid directory, it reads with the
// account's rights, and only a regular file.
TEST_F(InitScriptE2eTest, RedhatPidFileIsReadWithTheAccountsRights) {
  const Outcome outcome = RunScenario("initscript/redhat_pid_file_swapped.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Safe form: the Red Hat script's pid-file reader, which runs as the account, writes into a
// file root made for it, never a pipe, and is bounded in time: a process of the account that
// traces it, takes it over and keeps its descriptors in another session holds neither status
// nor stop.
TEST_F(InitScriptE2eTest, RedhatReaderTakenOverHoldsNeitherStatusNorStop) {
  const Outcome outcome = RunScenario("initscript/redhat_reader_taken_over.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, HostileNameIsRefusedBeforeAnyScriptExists) {
  ASSERT_NE(access("/tmp/pwned", F_OK), 0) << "/tmp/pwned exists before the test";
  const Outcome outcome = RunScenario("initscript/hostile_name.sh");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(access("/tmp/pwned", F_OK), 0);
}

}  // namespace initscript_e2e_test
}  // namespace orvo::e2e
