// The fixture's host check, on a host tree of the test's own: it sees every write the tool
// could make outside the sandbox and nothing of what the rest of the machine does meanwhile.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox_fixture.h"
#include "util/testing/temp_dir.h"

namespace orvo::e2e {
namespace sandbox_fixture_test {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

void Put(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(HostCheckTest, SeesTheToolsWritesAndNotTheMachinesOwn) {
  util::test_support::TempDir host("host_check_test.");
  const std::string& root = host.path();
  // A host with a package's init script and rc link, an older run's files, and the
  // directories the machine changes on its own.
  Put(root + "/etc/init.d/krb5-kdc");
  fs::create_directories(root + "/etc/rc2.d");
  fs::create_symlink("../init.d/krb5-kdc", root + "/etc/rc2.d/S01krb5-kdc");
  Put(root + "/etc/init.d/orvod-old");
  Put(root + "/etc/orvodb/orvod-old.conf");
  fs::create_directories(root + "/run/lock");
  fs::create_directories(root + "/tmp");
  fs::create_directories(root + "/usr/bin");
  const auto before = SnapshotToolPaths(root);

  // The machine's own life: packages installed, locks taken, other tests' directories.
  Put(root + "/etc/libnl-3/classid");
  Put(root + "/etc/init.d/newpkg");
  fs::create_symlink("../init.d/newpkg", root + "/etc/rc2.d/S01newpkg");
  fs::create_directories(root + "/etc/rc3.d");
  Put(root + "/etc/init.d/krb5-kdc", "changed by an upgrade");
  Put(root + "/usr/bin/newprogram");
  Put(root + "/run/lock/apt.lock");
  Put(root + "/tmp/orvo-e2e-abc/commands.log");
  EXPECT_THAT(HostChanges(before, SnapshotToolPaths(root)), ::testing::IsEmpty());

  // Writes of the tool or its scripts that left the sandbox: each one is seen.
  const std::vector<std::string> planted = {
      "/etc/orvodb/orvod-db1.conf",
      "/etc/init.d/orvod-db1",
      "/etc/init.d/.tmp-1f2e3d-x",
      "/etc/rc3.d/S01orvod-db1",
      "/etc/rc.d/rc3.d/S85orvod-db1",
      "/etc/default/orvod-db1",
      "/run/orvodb-initscripttool.lock",
      "/run/lock/orvodb-initscripttool.lock",
      "/run/lock/subsys/orvod-db1",
      "/run/orvod-db1.pid",
      "/run/orvodb/orvod-db1.pid",
      "/var/log/orvodb/rs0-a.log",
      "/var/lib/orvodb-vkq-drovant/vkq-cluster-config-backup.json",
      "/tmp/orvodb-vkq-drovant-cluster-backup.json",
  };
  for (const std::string& path : planted) Put(root + path);
  Put(root + "/etc/init.d/orvod-old", "rewritten");
  fs::remove(root + "/etc/orvodb/orvod-old.conf");
  const auto after = SnapshotToolPaths(root);
  const std::vector<std::string> changes = HostChanges(before, after);
  for (const std::string& path : planted) EXPECT_THAT(changes, Contains("host path appeared: " + root + path));
  EXPECT_THAT(changes, Contains("host path vanished: " + root + "/etc/orvodb/orvod-old.conf"));
  EXPECT_THAT(changes, Contains(StartsWith("host path changed: " + root + "/etc/init.d/orvod-old ")));
  for (const std::string& line : changes) {
    EXPECT_THAT(line, Not(AnyOf(HasSubstr("krb5-kdc"), HasSubstr("newpkg"), HasSubstr("libnl"), HasSubstr("apt.lock"),
                                HasSubstr("orvo-e2e"), HasSubstr("newprogram"))));
  }
}

}  // namespace sandbox_fixture_test
}  // namespace orvo::e2e
