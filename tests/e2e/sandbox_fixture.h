// SandboxTest: a GoogleTest fixture whose tests run shell scenarios as root inside a private
// sandbox (sandbox.sh: new mount, UTS, network and pid namespaces; tmpfs over /run; overlays
// over /etc, /usr/bin, /usr/local/bin, /usr/local/sbin and /var/lib). Each test gets its own
// work directory, so tests may run in parallel. Where the namespaces cannot be made (not
// root, no unshare, no overlayfs) the test is skipped with the reason. After each test the
// fixture checks that /etc, /usr/bin, /usr/local/bin, /usr/local/sbin and the tool's
// directory in /var/lib of the host are unchanged.
// A fixture object belongs to the one thread that runs its test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::e2e {

class SandboxTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status = -1;     // the scenario's exit status; -1 when it ended another way
    std::string output;  // its standard output and standard error together
  };

  void SetUp() override;
  void TearDown() override;

  /// Runs the bash scenario tests/e2e/scenarios/NAME in a fresh sandbox, with args as its
  /// positional parameters (see sandbox.sh for its variables and helpers), and returns how
  /// it ended.
  Outcome RunScenario(const std::string& name, const std::vector<std::string>& args = {});

  /// The test's own directory on the host; the scenario sees it as $WORK.
  const std::string& work_dir() const { return work_dir_; }

 private:
  std::string work_dir_;
  std::map<std::string, std::string> host_before_;
};

}  // namespace orvo::e2e
