/*
 * Checks the platform lookup in two layers. The table test feeds flavours and versions straight to
 * the lookup, with cases on and around the range edges. The fixture tests run real detection
 * against a temporary directory tree, selected through a path prefix held by the detector code,
 * and check the found, not-found and failed outcomes. Because that prefix outlives a test, set-up
 * points it at the temporary tree and tear-down clears it.
 */
#include "orvoversion/enterprise/enterprise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "util/distros/linux_flavor.h"
#include "util/testing/temp_dir.h"

namespace orvo::orvoversion::enterprise {
namespace enterprise_test {

using util::distros::NewVersionFromStr;

TEST(EntSysAbbrForTest, PlatformTable) {
  struct Case {
    const char* flavor;
    const char* version;
    const char* abbr;  // "" for none
  };
  // Components compare as numbers, so 6.10 lies above 6.2 and gets "rhel62". Lower bounds are
  // inclusive (5.7 matches) and upper bounds exclusive (8.0 does not), and "7" sorts below
  // debian's first bound of 7.1.
  const Case kCases[] = {
      {"rhel", "5.6", ""},
      {"rhel", "5.7", "rhel57"},
      {"rhel", "6.1.9", "rhel57"},
      {"rhel", "6.2", "rhel62"},
      {"rhel", "6.10", "rhel62"},
      {"rhel", "7.2.1511", "rhel70"},
      {"rhel", "8.0", ""},
      {"ubuntu", "10.04", ""},
      {"ubuntu", "12.04", "ubuntu1204"},
      {"ubuntu", "13.10", "ubuntu1204"},
      {"ubuntu", "14.04", "ubuntu1404"},
      {"ubuntu", "16.10", "ubuntu1604"},
      {"ubuntu", "17.04", ""},
      {"debian", "7", ""},
      {"debian", "7.1", "debian71"},
      {"debian", "7.11", "debian71"},
      {"debian", "8.6", ""},
      {"suse", "10", ""},
      {"suse", "11", "suse11"},
      {"suse", "12", "suse12"},
      {"suse", "13", ""},
      {"amazon", "2016.09", "amzn64"},
      {"amazon", "1", "amzn64"},
      {"generic", "7", ""},
  };
  for (const Case& c : kCases) {
    auto [version, err] = NewVersionFromStr(c.version, nullptr);
    ASSERT_FALSE(err);
    EXPECT_EQ(EntSysAbbrFor(c.flavor, version).value_or(""), c.abbr) << c.flavor << " " << c.version;
  }
  // An unlisted flavour gives none even with a default-constructed version, as no row gets as far
  // as a range comparison.
  EXPECT_FALSE(EntSysAbbrFor("generic", util::distros::Version()));
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(util::distros::InitDistros());
    // Only an empty etc directory is made here; a test that needs a release file writes it itself.
    std::filesystem::create_directories(root_ + "/etc");
    util::distros::SetReleasePathPrefix(root_);
  }
  // Without this reset, later tests in the same process would keep looking under this test's
  // directory.
  void TearDown() override { util::distros::SetReleasePathPrefix(""); }
  void RedhatRelease(const std::string& text) { std::ofstream(root_ + "/etc/redhat-release") << text; }
  util::test_support::TempDir tmp_{"enterprise_test_"};
  // Must stay declared after tmp_, since members are initialised in declaration order and this one
  // reads tmp_.path().
  const std::string root_ = tmp_.path();
};

// A CentOS release file is looked up under the rhel rows: 7.2.1511 falls in [7, 8), hence
// "rhel70".
TEST_F(MachineTest, CentosSevenIsAnEnterprisePlatform) {
  RedhatRelease("CentOS Linux release 7.2.1511 (Core)\n");
  auto [abbr, found, err] = OrvoEntSysAbbr(nullptr);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(abbr, "rhel70");
  auto [has, has_err] = MachineHasEnterprise(nullptr);
  EXPECT_FALSE(has_err);
  EXPECT_TRUE(has);
}

// No release file is written, and that counts as an undetected platform, not as an error.
TEST_F(MachineTest, GenericHostIsNone) {
  auto [abbr, found, err] = OrvoEntSysAbbr(nullptr);
  EXPECT_FALSE(err);
  EXPECT_FALSE(found);
  EXPECT_EQ(abbr, "");
  auto [has, has_err] = MachineHasEnterprise(nullptr);
  EXPECT_FALSE(has_err);
  EXPECT_FALSE(has);
}

TEST_F(MachineTest, DetectionFailureIsWrappedAtEachLevel) {
  RedhatRelease("Red Hat Enterprise Linux release 8.0 (Ootpa)\n");
  auto [has, err] = MachineHasEnterprise(nullptr);
  EXPECT_FALSE(has);
  ASSERT_TRUE(err);
  // Each level puts its own message in front of the cause, so the outermost text comes first. The
  // whole chain is compared, so rewording any level breaks this test.
  EXPECT_EQ(err.Text(),
            "Error determining if machine has enterprise : Error determing linux flavor and version : "
            "Error determining version of rhel linux that we're running on : Could not find version "
            "in from release reader for linux flavor rhel");
}

}  // namespace enterprise_test
}  // namespace orvo::orvoversion::enterprise
