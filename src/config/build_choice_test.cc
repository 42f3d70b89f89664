/*
 * Runs the build choice, the URL lookup and the full version against small catalogues made in
 * code, with hosts whose flavour is fixed by the test. Build, Entry and Doc turn short rows into a
 * ClusterConfig, and ChosenUrl reduces the answer to a URL, so that URLs serve as the names of
 * builds in the expectations. Further tests count detections, read the debug log and try the
 * version bounds alone.
 */
#include "config/build_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/testing/log_capture.h"

namespace orvo::config {
namespace build_choice_test {

using ::testing::HasSubstr;
using util::distros::FlavorAndVersion;
using util::distros::Version;

// One build in shorthand, filled by position, so the order of the fields matters to every row. The
// defaults give a generic "linux"/"amd64" build: {"A", ""} is generic, and {"U14", "ubuntu",
// "14.04", "16.04"} is for ubuntu from 14.04 up to but not including 16.04.
struct B {
  std::string url;
  std::string flavor = "";
  std::string min = "";
  std::string max = "";
  std::string platform = "linux";
  std::string arch = "amd64";
  bool win2008plus = false;
};

std::shared_ptr<BuildConfig> Build(const B& b) {
  auto out = std::make_shared<BuildConfig>();
  out->Url = b.url;
  out->Flavor = b.flavor;
  out->MinOsVersion = b.min;
  out->MaxOsVersion = b.max;
  out->Platform = b.platform;
  out->Architecture = b.arch;
  out->Win2008plus = b.win2008plus;
  // Deriving the git version from the URL lets a full version show which build it came from.
  out->GitVersion = "git-" + b.url;
  return out;
}

std::shared_ptr<OrvoDbVersionConfig> Entry(const std::string& name, const std::vector<B>& builds) {
  auto e = std::make_shared<OrvoDbVersionConfig>();
  e->Name = name;
  for (const B& b : builds) e->Builds.push_back(Build(b));
  return e;
}

ClusterConfig Doc(std::vector<std::shared_ptr<OrvoDbVersionConfig>> entries) {
  ClusterConfig cc;
  cc.OrvoDbVersions = std::move(entries);
  return cc;
}

// The lambda holds copies, so the host stays usable after the arguments are gone. Versions are
// given as numbers: ubuntu 14.04 is {14, 4}.
BuildHost LinuxHost(const std::string& flavor, std::vector<std::int64_t> version) {
  return BuildHost{"linux", [flavor, version](const util::DvtContext*) {
                     return FlavorAndVersion{flavor, Version(version), nullptr};
                   }};
}

std::string ChosenUrl(const ClusterConfig& cc, const BuildHost& host, const std::string& key = "3.2.8") {
  auto [build, err] = BuildConfigForVersionKey(cc, key, nullptr, host);
  EXPECT_FALSE(err) << err.Text();
  return build ? build->Url : "<none>";
}

TEST(BuildChoiceTest, LinuxChoiceTable) {
  struct Case {
    std::string name;
    std::vector<B> builds;
    std::string flavor;
    std::vector<std::int64_t> version;
    std::string want;
  };
  // Bounds compare by number, not as text: "16.04" equals {16, 4} and "7" equals {7, 0}. In the
  // first case the host's 14.4 lies below U16's lower bound and inside U14's range, so U14 wins
  // although generic builds stand before and after it.
  const std::vector<Case> cases = {
      {"first flavour build in range wins over generics",
       {{"A", ""}, {"U16", "ubuntu", "16.04"}, {"U14", "ubuntu", "14.04", "16.04"}, {"B", ""}},
       "ubuntu",
       {14, 4},
       "U14"},
      {"non-generic host falls back to the last generic", {{"A", ""}, {"B", ""}}, "rhel", {7, 2}, "B"},
      {"generic host takes the first generic", {{"A", ""}, {"B", ""}}, "generic", {}, "A"},
      {"upper bound equal to host is excluded", {{"X", "ubuntu", "", "16.04"}}, "ubuntu", {16, 4}, "<none>"},
      {"lower bound equal to host is included", {{"X", "ubuntu", "16.04", ""}}, "ubuntu", {16, 4}, "X"},
      {"lower bound 7 holds for 7.2", {{"X", "rhel", "7", ""}}, "rhel", {7, 2}, "X"},
      {"upper bound 7 excludes 7.0", {{"X", "rhel", "", "7"}}, "rhel", {7, 0}, "<none>"},
      {"other flavour is passed over", {{"S", "suse"}, {"G", ""}}, "rhel", {7}, "G"},
      {"generic build of another architecture never counts",
       {{"E", "", "", "", "linux", ""}, {"I", "", "", "", "linux", "i386"}},
       "generic",
       {},
       "<none>"},
      {"flavour build of another architecture never counts",
       {{"P", "rhel", "", "", "linux", "ppc64le"}},
       "rhel",
       {7},
       "<none>"},
      {"platform compares case-sensitively", {{"L", "", "", "", "Linux"}}, "generic", {}, "<none>"},
      {"windows builds are passed over on linux", {{"W", "", "", "", "windows"}}, "generic", {}, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterConfig cc = Doc({Entry("3.2.8", c.builds)});
    EXPECT_EQ(ChosenUrl(cc, LinuxHost(c.flavor, c.version)), c.want);
  }
}

TEST(BuildChoiceTest, DuplicateEntriesAreWalkedInOrderAndOtherKeysIgnored) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"OLD", "rhel", "", "7"}}), Entry("3.0.12", {{"OTHER", "rhel"}}),
                          Entry("3.2.8", {{"NEW", "rhel", "7"}, {"GEN", ""}})});
  EXPECT_EQ(ChosenUrl(cc, LinuxHost("rhel", {7, 3})), "NEW");
}

// The same unknown key is a normal outcome for the build and the URL but an error for the full
// version. That error prints the catalogue, which is why Url=A is found in it.
TEST(BuildChoiceTest, UnknownKeyGivesNoBuildNoUrlButFullVersionFails) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"A", ""}})});
  const BuildHost host = LinuxHost("generic", {});
  EXPECT_EQ(ChosenUrl(cc, host, "9.9.9"), "<none>");
  auto [url, url_err] = UrlForVersionKey(cc, "9.9.9", nullptr, host);
  EXPECT_FALSE(url_err);
  EXPECT_EQ(url, "");
  auto [version, err] = FullVersionForVersionKey(cc, "9.9.9", nullptr);
  EXPECT_EQ(version, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("Failed to find versionKey=9.9.9 in orvoDbVersions=3.2.8 : "));
  EXPECT_THAT(err.Text(), HasSubstr("Url=A"));
}

// In the first catalogue Y would fit, but the bound "7.x" on X is met earlier and ends the choice.
// In the second the same bound sits on a suse build, which a rhel host passes over without parsing
// it.
TEST(BuildChoiceTest, UnparsableBoundMattersOnlyOnTheHostsFlavour) {
  ClusterConfig own = Doc({Entry("3.2.8", {{"X", "rhel", "7.x"}, {"Y", "rhel", "7"}})});
  auto [build, err] = BuildConfigForVersionKey(own, "3.2.8", nullptr, LinuxHost("rhel", {7, 2}));
  EXPECT_EQ(build, nullptr);
  // The two spaces before the colon are right: the empty upper bound prints as nothing between
  // them.
  EXPECT_THAT(err.Text(), HasSubstr("Error determining if version 7.2 is between 7.x and  : "
                                    "Error constructing minOsVersion out of string 7.x"));

  ClusterConfig other = Doc({Entry("3.2.8", {{"X", "suse", "7.x"}, {"G", ""}})});
  EXPECT_EQ(ChosenUrl(other, LinuxHost("rhel", {7, 2})), "G");
}

// A host whose detection fails is not treated as a generic one: build A would suit that, yet the
// result is null with an error. UrlForVersionKey passes on the same error text without wrapping it
// again.
TEST(BuildChoiceTest, FailedDetectionEndsTheChoice) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"A", ""}})});
  BuildHost host{"linux", [](const util::DvtContext*) {
                   return FlavorAndVersion{"", Version(), util::NewError("no release file")};
                 }};
  auto [build, err] = BuildConfigForVersionKey(cc, "3.2.8", nullptr, host);
  EXPECT_EQ(build, nullptr);
  EXPECT_EQ(err.Text(), "Error determining linux flavor and version : no release file");
  auto [url, url_err] = UrlForVersionKey(cc, "3.2.8", nullptr, host);
  EXPECT_EQ(url, "");
  EXPECT_EQ(url_err.Text(), err.Text());
}

// Two choices on one host object detect twice, which is the cost that DetectOnce avoids.
TEST(BuildChoiceTest, DetectionRunsOnEveryCall) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"A", ""}})});
  int calls = 0;
  BuildHost host{"linux", [&calls](const util::DvtContext*) {
                   ++calls;
                   return FlavorAndVersion{"generic", Version(), nullptr};
                 }};
  EXPECT_EQ(ChosenUrl(cc, host), "A");
  EXPECT_EQ(ChosenUrl(cc, host), "A");
  EXPECT_EQ(calls, 2);
}

// The detector would say rhel first and generic afterwards, so a second detection would show up as
// A instead of R.
TEST(BuildChoiceTest, DetectOnceRemembersTheFirstAnswerAcrossCopies) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"A", ""}, {"R", "rhel", "7.0", "8.0"}})});
  int calls = 0;
  const BuildHost once = DetectOnce(
      BuildHost{"linux", [&calls](const util::DvtContext*) {
                  ++calls;
                  return FlavorAndVersion{calls == 1 ? "rhel" : "generic", Version({7, 2}), nullptr};
                }});
  // Copying before the first detection matters: the copy can know the answer only if both share
  // one memory.
  const BuildHost copy = once;
  EXPECT_EQ(ChosenUrl(cc, once), "R");
  EXPECT_EQ(ChosenUrl(cc, copy), "R");
  EXPECT_EQ(copy.detect_flavor(nullptr).flavor, "rhel");
  EXPECT_EQ(calls, 1);
}

// W08 comes first among the windows builds but is marked win2008plus, so the choice moves on to W.
// That W is an i386 build shows that the architecture is not compared off Linux.
TEST(BuildChoiceTest, OtherOperatingSystemsTakeTheFirstBuildOfTheirPlatform) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"L", ""},
                                          {"W08", "", "", "", "windows", "amd64", true},
                                          {"W", "", "", "", "windows", "i386"},
                                          {"W2", "", "", "", "windows"}})});
  BuildHost windows{"windows", [](const util::DvtContext*) {
                      // Reaching this detector fails the test.
                      ADD_FAILURE() << "no flavour detection off Linux";
                      return FlavorAndVersion{};
                    }};
  EXPECT_EQ(ChosenUrl(cc, windows), "W");
  // The osx host borrows the same failing detector, so it must not be asked for a flavour either.
  // The catalogue has no osx build, and there is no fallback to the generic linux one.
  BuildHost osx{"osx", windows.detect_flavor};
  EXPECT_EQ(ChosenUrl(cc, osx), "<none>");
}

TEST(BuildChoiceTest, DebugLinesNameFlavourBoundsAndGenericBuild) {
  // The capture has to exist before the two choices whose debug lines are checked.
  util::test_support::LogCapture capture;
  ClusterConfig cc = Doc({Entry("3.2.8", {{"U16", "ubuntu", "16.04"}, {"U14", "ubuntu", "14.04", "16.04"}})});
  EXPECT_EQ(ChosenUrl(cc, LinuxHost("ubuntu", {14, 4})), "U14");
  ClusterConfig gen = Doc({Entry("3.2.8", {{"G", ""}})});
  EXPECT_EQ(ChosenUrl(gen, LinuxHost("rhel", {7})), "G");
  const std::vector<std::string> messages = capture.Messages();
  auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
  // U16 has no upper bound, so its line ends in "and " with nothing behind it. The host's version
  // prints as 14.4, while the bounds keep the catalogue's spelling, such as 14.04.
  EXPECT_TRUE(
      has("Not using linux build flavor ubuntu for orvodb version 3.2.8 because the flavor version 14.4 "
          "is not between 16.04 and "));
  EXPECT_TRUE(
      has("Using linux build flavor ubuntu for orvodb version 3.2.8 because the flavor version 14.4 is "
          "between 14.04 and 16.04"));
  bool generic_line = false;
  for (const std::string& m : messages) {
    // This line prints the whole build record, so only its start, its end and the URL are matched.
    if (m.starts_with("Using linux generic build config.BuildConfig(") && m.ends_with(" for orvodb version 3.2.8") &&
        m.find("Url=G") != std::string::npos) {
      generic_line = true;
    }
  }
  EXPECT_TRUE(generic_line) << ::testing::PrintToString(messages);
}

// Two entries share the key, and the first one starts with a windows build. Getting "git-W" shows
// that the first entry decides and that the platform plays no part.
TEST(BuildChoiceTest, FullVersionComesFromTheFirstEntrysFirstBuild) {
  ClusterConfig cc = Doc({Entry("3.2.8", {{"W", "", "", "", "windows"}, {"L", ""}}), Entry("3.2.8", {{"Z", ""}})});
  cc.OrvoDbVersions[0]->Builds[0]->Modules = {"enterprise"};
  auto [version, err] = FullVersionForVersionKey(cc, "3.2.8", nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(version->TrueName, "3.2.8");
  EXPECT_EQ(version->GitVersion, "git-W");
  EXPECT_EQ(version->Modules, std::vector<std::string>{"enterprise"});
  // The number comes from the key itself, the middle part of "3.2.8".
  EXPECT_EQ(version->Minor, 2);
}

TEST(BuildChoiceTest, FullVersionErrors) {
  // The key 3.4.1 is listed twice, first without builds and later with B. The expected error shows
  // that the later entry is not consulted.
  ClusterConfig cc = Doc({Entry("3.4.1", {}), Entry("latest", {{"A", ""}}), Entry("3.4.1", {{"B", ""}})});
  auto [none, err] = FullVersionForVersionKey(cc, "3.4.1", nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err.Text(), "version 3.4.1 in orvoDbVersions has no builds");
  // This entry has a build, but "latest" cannot be read as a version, so the failure comes from
  // NewOrvoVersion and arrives wrapped.
  auto [bad, bad_err] = FullVersionForVersionKey(cc, "latest", nullptr);
  EXPECT_EQ(bad, nullptr);
  EXPECT_THAT(bad_err.Text(), HasSubstr("Error constructing OrvoVersion : "));
}

// A part left out counts as zero, so {7} lies between "7.0.0" and "7.0.1". {8} falls outside "7"
// to "8" because the upper bound is excluded, and {6, 9} is below 7 although its second number is
// larger.
TEST(BuildChoiceTest, IsVersionBetweenTable) {
  struct Case {
    std::vector<std::int64_t> version;
    std::string lower, upper;
    bool want;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{7, 2},  "7",     "",      true},
      {{7, 0},  "",      "7",     false},
      {{7},     "7.0.0", "7.0.1", true},
      {{16, 4}, "16.04", "",      true},
      {{16, 4}, "",      "16.04", false},
      {{6, 9},  "7",     "8",     false},
      {{14, 4}, "",      "",      true},
      {{8},     "7",     "8",     false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower + ".." + c.upper);
    auto [between, err] = IsVersionBetween(Version(c.version), c.lower, c.upper, nullptr);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(between, c.want);
  }
  // Each of these two calls leaves the other bound empty, so the error can only stem from the
  // bound that its text names.
  auto [lower_bad, lower_err] = IsVersionBetween(Version({7}), "7.x", "", nullptr);
  EXPECT_THAT(lower_err.Text(), HasSubstr("Error constructing minOsVersion out of string 7.x"));
  auto [upper_bad, upper_err] = IsVersionBetween(Version({7}), "", "x", nullptr);
  EXPECT_THAT(upper_err.Text(), HasSubstr("Error constructing maxOsVersion out of string x"));
  // A lower bound that already excludes the version answers before the upper is parsed.
  auto [early, early_err] = IsVersionBetween(Version({6}), "7", "x", nullptr);
  EXPECT_FALSE(early_err);
  EXPECT_FALSE(early);
}

}  // namespace build_choice_test
}  // namespace orvo::config
