#include "config/change_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/fixture_test.h"
#include "orvoversion/orvo_version.h"
#include "state/processargs/arg_index.h"

namespace orvo::config {
namespace change_guard_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

void SetPort(ClusterConfig& doc, const std::string& name, double port) {
  ProcessPtr p = doc.Process(name);
  ASSERT_TRUE(doc.ContainsProcess(name)) << name;
  ASSERT_FALSE(p->ProcArgs().SetField(state::processargs::PORT, port, *p->FullVersion, nullptr));
}

void SetVersion(ClusterConfig& doc, const std::string& name, const std::string& version) {
  ASSERT_TRUE(doc.ContainsProcess(name)) << name;
  auto [v, err] = orvoversion::NewOrvoVersion(version, "abc", {});
  ASSERT_FALSE(err) << version;
  doc.Process(name)->FullVersion = v;
}

void Remove(ClusterConfig& doc, const std::string& name) {
  std::erase_if(doc.Processes, [&](const ProcessPtr& p) { return p->Name == name; });
}

std::string Guard(const ClusterConfig* previous, const ClusterConfig* next) {
  util::Error err = RejectExcessiveChange(previous, next, nullptr);
  return err ? err.Text() : "";
}

constexpr const char* kAuthAndVersion =
    "VKQ-Drovant does not support simultaneously changing version and turning authentication on or off.  "
    "Please do one of them at a time.";
constexpr const char* kMultiplePorts =
    "VKQ-Drovant does not support simultaneously changing multiple ports in the same deployment item.  "
    "Please do one of them at a time.";
constexpr const char* kDowngrade = "Downgrading from 3.3+ to versions < 3.2.8 is not supported.";

TEST(RejectExcessiveChangeTest, NoNewDocumentIsRefusedNoPreviousIsAccepted) {
  auto doc = test_support::Sample();
  EXPECT_EQ(Guard(nullptr, nullptr), "Not clear what changing to nil even means.");
  EXPECT_EQ(Guard(doc.get(), nullptr), "Not clear what changing to nil even means.");
  EXPECT_EQ(Guard(nullptr, doc.get()), "");
  EXPECT_EQ(Guard(doc.get(), test_support::Sample().get()), "");
}

// Each case starts from two separately decoded copies of the sample (both with an auth
// section, versions 3.2.8 and 3.0.12, ports 27017/27019) and changes them.
struct Case {
  const char* name;
  std::function<void(ClusterConfig& previous, ClusterConfig& next)> change;
  std::string refusal;  // "" accepted; else the whole text
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"unchanged", [](ClusterConfig&, ClusterConfig&) {}, ""},
      {"auth turned on with a version change",
       [](ClusterConfig& prev, ClusterConfig& next) {
         prev.Auth = nullptr;
         SetVersion(next, "solo", "3.2.9");
       },
       kAuthAndVersion},
      {"auth turned off with a version change",
       [](ClusterConfig&, ClusterConfig& next) {
         next.Auth = nullptr;
         SetVersion(next, "solo", "3.2.9");
       },
       kAuthAndVersion},
      {"auth turned on, versions unchanged", [](ClusterConfig& prev, ClusterConfig&) { prev.Auth = nullptr; }, ""},
      {"an empty auth section still turns auth on",
       [](ClusterConfig& prev, ClusterConfig& next) {
         prev.Auth = nullptr;
         next.Auth = std::make_shared<authconfig::AuthConfig>();
         SetVersion(next, "p2", "3.2.11");
       },
       kAuthAndVersion},
      {"both have auth, all of it different, with a version change",
       [](ClusterConfig&, ClusterConfig& next) {
         next.Auth = std::make_shared<authconfig::AuthConfig>();
         SetVersion(next, "solo", "3.2.9");
       },
       ""},
      {"a version change on a process that only the new document has",
       [](ClusterConfig& prev, ClusterConfig& next) {
         prev.Auth = nullptr;
         Remove(prev, "solo");
         SetVersion(next, "solo", "3.2.9");
       },
       ""},
      {"one replica-set member changes its port",
       [](ClusterConfig&, ClusterConfig& next) { SetPort(next, "p1", 27018); }, ""},
      {"two members of one replica set change their ports",
       [](ClusterConfig&, ClusterConfig& next) {
         SetPort(next, "p1", 27018);
         SetPort(next, "p2", 27018);
       },
       kMultiplePorts},
      {"a shard member and a router of the same cluster change their ports",
       [](ClusterConfig&, ClusterConfig& next) {
         SetPort(next, "s2a", 27018);
         SetPort(next, "r2", 27018);
       },
       kMultiplePorts},
      {"members of two different replica sets change their ports",
       [](ClusterConfig&, ClusterConfig& next) {
         SetPort(next, "p1", 27018);
         SetPort(next, "m1", 27018);
       },
       ""},
      {"a standalone server changes its port", [](ClusterConfig&, ClusterConfig& next) { SetPort(next, "solo", 1); },
       ""},
      {"a config server changes its port", [](ClusterConfig&, ClusterConfig& next) { SetPort(next, "cfg2", 27020); },
       "Cannot change port of config server = cfg2"},
      {"3.4.0 to 3.2.7",
       [](ClusterConfig& prev, ClusterConfig& next) {
         SetVersion(prev, "solo", "3.4.0");
         SetVersion(next, "solo", "3.2.7");
       },
       kDowngrade},
      {"3.3.0 to 3.2.7",
       [](ClusterConfig& prev, ClusterConfig& next) {
         SetVersion(prev, "solo", "3.3.0");
         SetVersion(next, "solo", "3.2.7");
       },
       kDowngrade},
      {"3.4.0 to 3.2.8",
       [](ClusterConfig& prev, ClusterConfig& next) {
         SetVersion(prev, "solo", "3.4.0");
         SetVersion(next, "solo", "3.2.8");
       },
       ""},
      {"3.3.0-rc0 (not yet 3.3.0) to 3.2.7",
       [](ClusterConfig& prev, ClusterConfig& next) {
         SetVersion(prev, "solo", "3.3.0-rc0");
         SetVersion(next, "solo", "3.2.7");
       },
       ""},
      {"router of a cluster with plain config servers upgraded across 3.3.0",
       [](ClusterConfig&, ClusterConfig& next) { SetVersion(next, "r1", "3.4.0"); },
       "Cannot upgrade cluster c1: SCCC is not supported in OrvoDB 3.3+. You must first upgrade the config "
       "servers to a replica set."},
      {"router of a cluster with a config-server replica set upgraded across 3.3.0",
       [](ClusterConfig&, ClusterConfig& next) { SetVersion(next, "r4", "3.4.0"); }, ""},
      {"router upgraded only to 3.3.0-rc0",
       [](ClusterConfig&, ClusterConfig& next) { SetVersion(next, "r1", "3.3.0-rc0"); }, ""},
      {"data server without a cluster upgraded across 3.3.0",
       [](ClusterConfig&, ClusterConfig& next) { SetVersion(next, "solo", "3.4.0"); }, ""},
      {"the cluster is looked up in the previous document",
       [](ClusterConfig&, ClusterConfig& next) {
         SetVersion(next, "r1", "3.4.0");
         next.Sharding.at(0)->ConfigServerReplica = "csrs";
       },
       "Cannot upgrade cluster c1: SCCC is not supported in OrvoDB 3.3+. You must first upgrade the config "
       "servers to a replica set."},
  };
  return cases;
}

TEST(RejectExcessiveChangeTest, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto previous = test_support::Sample();
    auto next = test_support::Sample();
    c.change(*previous, *next);
    EXPECT_EQ(Guard(previous.get(), next.get()), c.refusal);
  }
}

TEST(RejectExcessiveChangeTest, RemovedMemberOfAChangedItemHasNoPort) {
  auto previous = test_support::Sample();
  auto next = test_support::Sample();
  SetPort(*next, "p1", 27018);
  Remove(*next, "p2");
  const std::string text = Guard(previous.get(), next.get());
  EXPECT_THAT(text, StartsWith("Error checking if port has changed in other proc = p2 : P2 = "));
  EXPECT_THAT(text, HasSubstr(" missing port"));
}

TEST(PortChangedTest, UnreadablePortsAreErrorsNamingTheSide) {
  auto doc = test_support::Sample();
  ProcessPtr with_port = doc->Process("p1");
  ProcessPtr bad = doc->Process("p2");
  (*bad->Args)["net"] = util::TextMap{{"port", "not a number"}};

  auto [same, err] = portChanged(*with_port, *doc->Process("m1"), nullptr);
  EXPECT_FALSE(err);
  EXPECT_FALSE(same);

  auto [c1, err1] = portChanged(*bad, *with_port, nullptr);
  EXPECT_THAT(err1.Text(), StartsWith("Error getting port from p1 = state.ProcessConfig("));
  auto [c2, err2] = portChanged(*with_port, *bad, nullptr);
  EXPECT_THAT(err2.Text(), StartsWith("Error getting port from p2 = state.ProcessConfig("));

  state::ProcessConfig empty;
  auto [c3, err3] = portChanged(empty, *with_port, nullptr);
  EXPECT_THAT(err3.Text(), StartsWith("P1 = state.ProcessConfig("));
  EXPECT_THAT(err3.Text(), HasSubstr(") missing port"));

  // The guard refuses the whole document when a port cannot be read.
  auto previous = test_support::Sample();
  (*previous->Process("solo")->Args)["net"] = util::TextMap{{"port", "x"}};
  EXPECT_THAT(Guard(previous.get(), test_support::Sample().get()),
              StartsWith("Error checking if port has changed in proc = solo : Error getting port from p1 = "));
}

TEST(PortChangedTest, SecretsNeverShow) {
  auto doc = test_support::Sample();
  state::ProcessConfig empty;
  auto [changed, err] = portChanged(*doc->Process("s1a"), empty, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::Not(HasSubstr("SENTINEL")));
}

}  // namespace change_guard_test
}  // namespace orvo::config
