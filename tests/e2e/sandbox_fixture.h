// SandboxTest: a GoogleTest fixture whose tests run shell scenarios as root inside a private
// sandbox (sandbox.sh: new mount, UTS, network and pid namespaces; tmpfs over /run; overlays
// over /etc, /usr/bin, /usr/local/bin, /usr/local/sbin and /var/lib). Each test gets its own
// work directory, so tests may run in parallel; without the namespaces (not root, no unshare,
// no overlayfs) a test is skipped with the reason. After each test the fixture checks that
// nothing the tool could write changed on the host (HostChanges). A fixture object belongs to
// the one thread that runs its test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::e2e {

/// One line per entry that a run of the tool, or a script it wrote, could write outside the
/// sandbox, by path: the whole of its own trees (/etc/orvodb, /var/lib/orvodb-vkq-drovant,
/// ...), the entries of its names (holding "orvo", or its temporary files' ".tmp-") in
/// directories others share (/etc/init.d, /etc/rc?.d, /etc/default, /run, its locks), and
/// the backup's names in the temporary directories. `root` stands for / (a test's own tree).
std::map<std::string, std::string> SnapshotToolPaths(const std::string& root = "");

/// How `after` differs from `before`, one line per path: "host path appeared: P",
/// "host path vanished: P" or "host path changed: P [before] -> [after]".
std::vector<std::string> HostChanges(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after);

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
