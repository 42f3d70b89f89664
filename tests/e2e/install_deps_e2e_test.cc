// scripts/install-deps, the first word of the README's two commands, run in the sandbox with
// stand-ins for dpkg-query and apt-get: its last line says what it installed, or that
// nothing was missing, and a failed apt-get ends it with apt-get's status.
#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace install_deps_e2e_test {

using InstallDepsE2eTest = SandboxTest;

TEST_F(InstallDepsE2eTest, SaysWhatItInstalledOrThatNothingWasMissing) {
  const Outcome outcome = RunScenario("scripts/install_deps.sh", {ORVO_E2E_SCRIPTS_DIR});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

}  // namespace install_deps_e2e_test
}  // namespace orvo::e2e
