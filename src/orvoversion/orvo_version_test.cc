/*
 * Pins down how server versions are parsed, ordered, classified, compared and printed. Most tests
 * are tables of literal names and expected answers, turned into versions by a helper that goes
 * through the real parser; a second helper sets the numbers directly, for requirements no name was
 * parsed for. The fixture runs the package's start-up step before each test, which does its work
 * once per process and afterwards just returns the stored outcome.
 */
#include "orvoversion/orvo_version.h"

#include <gtest/gtest.h>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/testing/log_capture.h"

namespace orvo::orvoversion {
namespace orvo_version_test {

using Modules = std::vector<std::string>;

// A parse failure is recorded without stopping the test, and an empty version is returned so that
// the remaining table rows still run.
OrvoVersion Make(const std::string& name, const std::string& git = "", const Modules& modules = {}) {
  auto [v, err] = NewOrvoVersion(name, git, modules);
  EXPECT_FALSE(err) << name << ": " << err.Text();
  return v ? *v : OrvoVersion{};
}

// Bypasses the parser, so patch can be -1 and the name need not agree with the numbers.
OrvoVersion Req(std::int64_t major, std::int64_t minor, std::int64_t patch, const std::string& name = "") {
  OrvoVersion v;
  v.TrueName = name;
  v.Major = major;
  v.Minor = minor;
  v.Patch = patch;
  return v;
}

class OrvoVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(InitOrvoVersion()); }
};

TEST_F(OrvoVersionTest, ParsesLikeScanf) {
  struct Case {
    std::string name;
    bool ok;
    std::int64_t major, minor, patch;
  };
  // Blanks may precede a number but not a dot, so " 3. 2.\t8" passes and "3 .2.8" fails. A newline
  // is no blank, a sign needs digits after it, and text after the third number is ignored. The
  // 64-bit limits are accepted exactly, and one more than the maximum is an overflow.
  const Case cases[] = {
      {"3.2.8", true, 3, 2, 8},
      {"3.2.8-rc1", true, 3, 2, 8},
      {"3.2.8-ent", true, 3, 2, 8},
      {"3.2.8.9", true, 3, 2, 8},
      {" 3. 2.\t8", true, 3, 2, 8},
      {"+3.-2.+0", true, 3, -2, 0},
      {"10.20.300xyz", true, 10, 20, 300},
      {"9223372036854775807.0.-9223372036854775808", true, INT64_MAX, 0, INT64_MIN},
      {"3.2", false, 0, 0, 0},
      {"3.2.", false, 0, 0, 0},
      {"3.2.x", false, 0, 0, 0},
      {"3 .2.8", false, 0, 0, 0},
      {"3..2.8", false, 0, 0, 0},
      {"v3.2.8", false, 0, 0, 0},
      {"-.2.8", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"\n3.2.8", false, 0, 0, 0},
      {"9223372036854775808.0.0", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto [v, err] = NewOrvoVersion(c.name, "abc", {"snmp"});
    if (!c.ok) {
      EXPECT_TRUE(err) << c.name;
      // A failed scan must give no version at all, not one that is partly filled.
      EXPECT_EQ(v, nullptr) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->TrueName, c.name);  // kept whole, suffixes included
    EXPECT_EQ(v->GitVersion, "abc");
    EXPECT_EQ(v->Modules, Modules{"snmp"});
    EXPECT_EQ(v->Major, c.major) << c.name;
    EXPECT_EQ(v->Minor, c.minor) << c.name;
    EXPECT_EQ(v->Patch, c.patch) << c.name;
  }
}

// Each group of rows isolates one step of the ordering by keeping the earlier steps tied: major,
// minor, patch, release candidate, name bytes, then enterprise.
TEST_F(OrvoVersionTest, MeetsRequirements) {
  const OrvoVersion ent32 = Make("3.2.0", "g", {"enterprise"});
  const OrvoVersion com32 = Make("3.2.0", "g", {});
  // A 3.0 build shows enterprise in its git version, while the 3.2 pair above shows it in the
  // module list, so both lookups are exercised by the final tie-break.
  const OrvoVersion ent30 = Make("3.0.0", "g modules: enterprise");
  const OrvoVersion com30 = Make("3.0.0", "g modules: none");
  struct Case {
    OrvoVersion v, required;
    bool want;
  };
  // "3.2.0-ent" meets "3.2.0" because the longer name sorts later in byte order, not because of an
  // enterprise check. The "whatever-rc5" row shows that a patch of -1 ends the comparison before
  // the required name is read.
  const Case cases[] = {
      {Make("3.2.0"), Make("3.2.0-rc2"), true},
      {Make("3.2.0-rc2"), Make("3.2.0"), false},
      {Make("3.2.0-rc2"), Make("3.2.0-rc1"), true},
      {Make("3.2.0-rc1"), Make("3.2.0-rc2"), false},
      {Make("3.2.0-rc10"), Make("3.2.0-rc9"), false},  // byte order, not numeric
      {Make("3.2.0-rc9"), Make("3.2.0-rc10"), true},
      {Make("3.2.0-ent"), Make("3.2.0"), true},
      {Make("3.2.0"), Make("3.2.0-ent"), false},
      {Make("3.2.1"), Req(3, 2, -1, "whatever-rc5"), true},
      {Make("3.2.0-rc0"), Req(3, 2, -1), true},
      {Make("3.1.9"), Req(3, 2, -1), false},
      {Make("4.0.0"), Req(3, 9, 9), true},
      {Make("3.9.9"), Req(4, 0, 0), false},
      {Make("3.3.0"), Make("3.2.99"), true},
      {Make("3.2.8"), Make("3.2.9"), false},
      {Make("3.2.9"), Make("3.2.8-rc0"), true},  // patch decides before rc
      {Make("3.2.8-rc0"), Make("3.2.7"), true},
      {Make("3.2.8"), Make("3.2.8"), true},
      {com32, ent32, false},
      {ent32, com32, true},
      {ent32, ent32, true},
      {com32, com32, true},
      {com30, ent30, false},
      {ent30, com30, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.MeetsRequirements(c.required), c.want) << c.v.String() << " meets " << c.required.String();
  }
}

// Rows sit on both sides of each family edge: 2.5.99 and 2.6.0-rc0, 2.6.11 and 2.7.0, 3.0.12 and
// 3.1.0, 3.2.22 and 3.3.0. Odd minors belong to the family of the release that follows them, and
// 4.0.0 shows that the last family has no upper end.
TEST_F(OrvoVersionTest, Families) {
  struct Case {
    std::string name;
    bool isAncient, isV26, isV30, isV32, isV34;
  };
  // clang-format off
  const Case cases[] = {
      {"1.8.0",     true,  false, false, false, false},
      {"2.4.14",    true,  false, false, false, false},
      {"2.5.99",    true,  false, false, false, false},
      {"2.6.0-rc0", false, true,  false, false, false},
      {"2.6.11",    false, true,  false, false, false},
      {"2.7.0",     false, false, true,  false, false},
      {"2.8.0",     false, false, true,  false, false},
      {"2.99.0",    false, false, true,  false, false},
      {"3.0.12",    false, false, true,  false, false},
      {"3.1.0",     false, false, false, true,  false},
      {"3.2.22",    false, false, false, true,  false},
      {"3.3.0",     false, false, false, false, true},
      {"3.4.2",     false, false, false, false, true},
      {"4.0.0",     false, false, false, false, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    const OrvoVersion v = Make(c.name);
    const auto [isAncient, isV26, isV30, isV32, isV34] = v.VersionSpectrum();
    EXPECT_EQ(isAncient, c.isAncient) << c.name;
    EXPECT_EQ(isV26, c.isV26) << c.name;
    EXPECT_EQ(isV30, c.isV30) << c.name;
    EXPECT_EQ(isV32, c.isV32) << c.name;
    EXPECT_EQ(isV34, c.isV34) << c.name;
    // The single-family methods must agree with the flags, as IsEnterprise branches on the flags
    // while other callers may use the methods.
    EXPECT_EQ(v.IsTwoSix(), c.isV26) << c.name;
    EXPECT_EQ(v.IsThreeZero(), c.isV30) << c.name;
    EXPECT_EQ(v.IsThreeTwo(), c.isV32) << c.name;
    EXPECT_EQ(v.IsThreeFour(), c.isV34) << c.name;
    EXPECT_FALSE(v.CheckInvariant()) << c.name;
  }
}

TEST_F(OrvoVersionTest, Statics) {
  // clang-format off
  const std::pair<const OrvoVersion*, std::pair<int, int>> statics[] = {
      {&V24(), {2, 4}},
      {&V26(), {2, 6}},
      {&V27(), {2, 7}},
      {&V30(), {3, 0}},
      {&V31(), {3, 1}},
      {&V33(), {3, 3}},
  };
  // clang-format on
  for (const auto& [v, mm] : statics) {
    EXPECT_EQ(v->Major, mm.first);
    EXPECT_EQ(v->Minor, mm.second);
    EXPECT_EQ(v->Patch, -1);
    // What the "name-git(modules)" layout leaves when all three are empty.
    EXPECT_EQ(v->String(), "-()");
  }
  // A candidate of 3.0.0 counts as 3.0, because the requirement's patch of -1 accepts it before
  // candidates are compared.
  EXPECT_TRUE(Make("3.0.0-rc1").MeetsRequirements(V30()));
  EXPECT_FALSE(Make("2.9.9").MeetsRequirements(V30()));
}

TEST_F(OrvoVersionTest, IsEnterprise) {
  struct Case {
    std::string name, git;
    Modules modules;
    bool want;
  };
  // The rows cross the two sources on purpose: a 3.0 build with "enterprise" only in its module
  // list is not enterprise, and neither is a 3.2 build with it only in the git version. A 2.4
  // build answers false even with both. The module name must match exactly, case included.
  const Case cases[] = {
      {"3.0.7", "abc123 modules: enterprise", {}, true},
      {"2.6.11", "abc123 modules: snmp enterprise", {}, true},
      {"3.0.7", "abc123 modules: enterprisey", {}, false},       // needs a word boundary
      {"3.0.7", "abc123 enterprise", {}, false},                 // only after "modules:"
      {"3.0.7", "abc123 modules: none", {"enterprise"}, false},  // modules list not consulted
      {"3.2.8", "abc123", {"enterprise"}, true},
      {"3.4.2", "abc123", {"snmp", "enterprise"}, true},
      {"3.2.8", "abc123", {"Enterprise"}, false},
      {"3.2.8", "abc123 modules: enterprise", {}, false},  // git line not consulted
      {"2.4.9", "abc123 modules: enterprise", {"enterprise"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Make(c.name, c.git, c.modules).IsEnterprise(), c.want) << c.name << " " << c.git;
  }
  EXPECT_EQ(Make("3.2.8", "", {"enterprise"}).TestingKey(), "3.2.8-ent");
  EXPECT_EQ(Make("3.2.8", "", {}).TestingKey(), "3.2.8");
}

TEST_F(OrvoVersionTest, AncientEnterpriseTestLogsUnsupported) {
  // Capture starts before the version is made, so the count of one message also proves that
  // parsing and the invariant check log nothing.
  util::test_support::LogCapture log;
  EXPECT_FALSE(Make("2.4.9", "g", {"enterprise"}).IsEnterprise());
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Drovant does not support orvodb version 2.4.9-g(enterprise)"), std::string::npos)
      << messages[0];
}

// Only the first two candidates of 2.6.0 are exceptions within 2.6. "2.7.0-rc0" is true because
// the minor number decides before the candidate suffix is considered.
TEST_F(OrvoVersionTest, DoesOrvosUpgradeExit) {
  // clang-format off
  const std::pair<std::string, bool> cases[] = {
      {"2.6.0-rc0", false},
      {"2.6.0-rc1", false},
      {"2.6.0",     true},
      {"2.6.0-rc2", true},
      {"2.6.1",     true},
      {"3.0.0",     true},
      {"2.4.9",     false},
      {"2.7.0-rc0", true},
  };
  // clang-format on
  for (const auto& [name, want] : cases) EXPECT_EQ(Make(name).DoesOrvosUpgradeExit(), want) << name;
}

TEST_F(OrvoVersionTest, TextForms) {
  // The modules are given out of byte order and the name has a suffix, so the stored-order and
  // canonical forms must differ in both respects.
  const OrvoVersion v = Make("3.2.8-rc1", "abc", {"snmp", "enterprise"});
  EXPECT_EQ(v.String(), "3.2.8-rc1-abc(snmp,enterprise)");
  EXPECT_EQ(v.CanonicalString(), "3.2.8-abc(enterprise,snmp)");
  EXPECT_EQ(util::Sprintf("%v", v), "3.2.8-rc1-abc(snmp,enterprise)");
  // A shared pointer prints as the version it points to, not as an address.
  EXPECT_EQ(util::Sprintf("%v", std::make_shared<OrvoVersion>(v)), "3.2.8-rc1-abc(snmp,enterprise)");
  // The modules are joined with the same comma that separates the fields, so they read like
  // further fields.
  EXPECT_EQ(v.Key().String(), "ovk(3.2.8-rc1,abc,snmp,enterprise)");
  EXPECT_EQ(v.UnsupportedVersionErr(), "Drovant does not support orvodb version 3.2.8-rc1-abc(snmp,enterprise)");

  const OrvoVersion bare = Make("3.0.1", "g");
  EXPECT_EQ(bare.String(), "3.0.1-g()");
  EXPECT_EQ(bare.CanonicalString(), "3.0.1-g()");

  const util::TextMap m = v.ToMap();
  // Three entries only: the numbers are left out of the map, though the JSON form below carries
  // them.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at("name"), util::Value("3.2.8-rc1"));
  EXPECT_EQ(m.at("gitVersion"), util::Value("abc"));
  EXPECT_EQ(m.at("modules"), util::Value(util::List{"snmp", "enterprise"}));

  // The exact text is compared, so renaming or reordering the record's fields shows up here.
  EXPECT_EQ(
      util::EncodeJson(v).value,
      R"({"trueName":"3.2.8-rc1","gitVersion":"abc","modules":["snmp","enterprise"],"major":3,"minor":2,"patch":8})");
  auto [decoded, err] = util::DecodeJson<OrvoVersion>(util::EncodeJson(v).value);
  ASSERT_FALSE(err) << err.Text();
  // A deep comparison is used because EqualVersions would not notice a name lost on the way
  // through JSON.
  EXPECT_TRUE(util::DeepEqual(decoded, v));
}

TEST_F(OrvoVersionTest, Equality) {
  const OrvoVersion a = Make("3.2.0", "g", {"snmp", "enterprise"});
  struct Case {
    OrvoVersion b;
    bool want;
  };
  // Module order and names make no difference, but how often a module occurs does: a second "snmp"
  // breaks equality.
  const Case cases[] = {
      {Make("3.2.0", "g", {"enterprise", "snmp"}), true},
      {Make("3.2.0-rc1", "g", {"snmp", "enterprise"}), true},  // names play no part
      {Make("3.2.0", "h", {"snmp", "enterprise"}), false},
      {Make("3.2.1", "g", {"snmp", "enterprise"}), false},
      {Make("3.2.0", "g", {"snmp", "enterprise", "snmp"}), false},
      {Make("3.2.0", "g", {"snmp"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualVersions(a, c.b, nullptr), c.want) << c.b.String();
    // Checked in both directions, so a module comparison that tests containment one way only would
    // be caught.
    EXPECT_EQ(EqualVersions(c.b, a, nullptr), c.want) << c.b.String();
  }
  // Same length, and each module on the left also occurs on the right, so only counting
  // occurrences tells the two lists apart.
  EXPECT_FALSE(
      EqualVersions(Make("3.2.0", "g", {"snmp", "snmp"}), Make("3.2.0", "g", {"snmp", "enterprise"}), nullptr));

  OrvoVersion name_only;
  name_only.TrueName = "3.2.0";
  // A name alone still counts as empty; a git version or a non-zero number does not, as the next
  // two checks show.
  EXPECT_TRUE(name_only.IsEmptyVersion(nullptr));
  EXPECT_FALSE(Make("0.0.0", "g").IsEmptyVersion(nullptr));
  EXPECT_FALSE(Make("3.2.0").IsEmptyVersion(nullptr));

  // Patch and candidate suffix are ignored: 3.2.0 and 3.2.9-rc1 share 3.2.
  EXPECT_TRUE(Make("3.2.0").MinorVersionEqual(Make("3.2.9-rc1")));
  EXPECT_FALSE(Make("3.2.0").MinorVersionEqual(Make("3.3.0")));

  auto copy = a.DeepCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(util::DeepEqual(*copy, a));
  // Changing the copy must leave the original's two modules alone, which shows the list is not
  // shared.
  copy->Modules.push_back("x");
  EXPECT_EQ(a.Modules.size(), 2u);
}

// SetUp has already run the start-up step, so this call takes the path that returns the stored
// outcome.
TEST_F(OrvoVersionTest, StartUpIsRepeatable) { EXPECT_TRUE(InitOrvoVersion().ok()); }

}  // namespace orvo_version_test
}  // namespace orvo::orvoversion
