/*
 * Runs the topology queries against a sample document and pins their lists, their order and their
 * error texts. Each test builds its own sample, and two of them edit it on the way; the assertions
 * after an edit see the change, so the order of steps matters there. The sample holds a cluster
 * with listed config servers, one with a config replica set, and processes outside both, so both
 * ways of finding config servers are met. Names and HostPorts turn results into strings, which
 * lets order and gaps be compared in one matcher.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/cluster_config.h"
#include "config/fixture_test.h"

namespace orvo::config {
namespace topology_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using test_support::Names;

// An absent target becomes <null> instead of being skipped, so a gap keeps its position in the
// comparison.
std::vector<std::string> HostPorts(const std::vector<std::shared_ptr<core::ConnParams>>& list) {
  std::vector<std::string> out;
  for (const auto& cp : list) out.push_back(cp ? cp->HostPort.text() : "<null>");
  return out;
}

TEST(ClusterMembersTest, ByClusterName) {
  auto doc = test_support::Sample();
  EXPECT_THAT(Names(doc->AllOrvosesForCluster("c1", nullptr)), ElementsAre("r1", "r2"));
  // The empty name is an ordinary key here: it selects r3, the router that names no cluster.
  EXPECT_THAT(Names(doc->AllOrvosesForCluster("", nullptr)), ElementsAre("r3"));
  EXPECT_THAT(doc->AllOrvosesForCluster("nope", nullptr), IsEmpty());

  // Two shards share rs1: its members come once; cfg3 names rs2 but is a config server.
  auto [members, err] = doc->AllRsMembersForCluster("c1", nullptr);
  EXPECT_FALSE(err);
  EXPECT_THAT(Names(members), ElementsAre("s1a", "s1b", "s2a"));
  auto [none, none_err] = doc->AllRsMembersForCluster("nope", nullptr);
  EXPECT_FALSE(none_err);
  EXPECT_THAT(none, IsEmpty());

  auto [groups, groups_err] = doc->AllRsMembersForCluster2("c1", nullptr);
  EXPECT_FALSE(groups_err);
  std::vector<std::vector<std::string>> named;
  for (const auto& g : groups) named.push_back(Names(g));
  // One list per distinct replica set, "empty" (no processes) included, in id order.
  EXPECT_THAT(named, ElementsAre(IsEmpty(), ElementsAre("s1a", "s1b"), ElementsAre("s2a")));

  auto [router_targets, rt_err] = doc->AllOrvosesConnParamsForCluster("c1", nullptr);
  EXPECT_FALSE(rt_err);
  EXPECT_THAT(HostPorts(router_targets), ElementsAre("h7:27017", "h8:27017"));
  auto [member_targets, mt_err] = doc->AllRsMemberConnParamsForCluster("c2", nullptr);
  EXPECT_FALSE(mt_err);
  EXPECT_THAT(HostPorts(member_targets), ElementsAre("h11:27017"));
}

TEST(ClusterMembersTest, ByProcess) {
  auto doc = test_support::Sample();
  struct Case {
    std::string process, cluster;
    std::vector<std::string> routers, members;
  };
  // solo belongs to no cluster, yet its router list is r3: its cluster name is empty, and that
  // name selects the routers whose Cluster is empty. Its member list stays empty.
  const std::vector<Case> kCases = {
      {"s1a", "c1", {"r1", "r2"}, {"s1a", "s1b", "s2a"}},
      {"r4", "c2", {"r4"}, {"s3a"}},
      {"r3", "", {"r3"}, {}},  // a router without a cluster: every router without one
      {"solo", "", {"r3"}, {}},
  };
  for (const Case& c : kCases) {
    const auto p = doc->Process(c.process);
    auto [name, err] = doc->ClusterNameForProcess(p.get(), nullptr);
    EXPECT_FALSE(err);
    EXPECT_EQ(name, c.cluster) << c.process;
    auto [routers, routers_err] = doc->AllOrvosesForProcess(*p, nullptr);
    EXPECT_FALSE(routers_err);
    EXPECT_EQ(Names(routers), c.routers) << c.process;
    auto [targets, targets_err] = doc->AllOrvosesConnParamsForProcess(*p, nullptr);
    EXPECT_FALSE(targets_err);
    // The target query stops at an empty cluster name while the router query goes on. For r3 that
    // means one router but no targets, so the expected size cannot be taken from routers alone.
    EXPECT_EQ(targets.size(), c.cluster.empty() ? 0u : c.routers.size()) << c.process;
    auto [members, members_err] = doc->AllRsMembersForClusterProcess(*p, nullptr);
    EXPECT_FALSE(members_err);
    EXPECT_EQ(Names(members), c.members) << c.process;
  }
  auto [nil, nil_err] = doc->ClusterNameForProcess(nullptr, nullptr);
  ASSERT_TRUE(nil_err);
  EXPECT_EQ(nil_err.Text(), "Can't find ClusterNameForProcess(nil)");
}

TEST(ConfigServersTest, OfAProcessAndOfAConfigServer) {
  auto doc = test_support::Sample();
  auto [hps, err] = doc->ConfServerHostPortStrsForProcess(*doc->Process("r1"), nullptr);
  EXPECT_FALSE(err);
  EXPECT_THAT(hps, ElementsAre("h4:27019", "h5:27019", "h6:27019"));
  // s3a is in c2, whose config servers form a replica set, so the text comes from the set's member
  // and not from the ConfigServer list as for r1.
  auto [csrs_hps, csrs_err] = doc->ConfServerHostPortStrsForProcess(*doc->Process("s3a"), nullptr);
  EXPECT_FALSE(csrs_err);
  EXPECT_THAT(csrs_hps, ElementsAre("h10:27019"));
  auto [servers, servers_err] = doc->ConfServersForProcess(*doc->Process("s1a"), nullptr);
  EXPECT_FALSE(servers_err);
  EXPECT_THAT(Names(servers), ElementsAre("cfg1", "cfg2", "cfg3"));

  // A listed host:port that names no process leaves an absent entry, and an absent target.
  doc->Sharding[0]->ConfigServer.push_back("gone:1");
  // The edit above still holds for the next two queries: both must keep four entries, the last one
  // null, so that servers and targets line up.
  auto [with_gap, gap_err] = doc->ConfServersForProcess(*doc->Process("s1a"), nullptr);
  EXPECT_FALSE(gap_err);
  EXPECT_THAT(Names(with_gap), ElementsAre("cfg1", "cfg2", "cfg3", "<null>"));
  auto [targets, targets_err] = doc->ConfServerConnParamsForProcess(*doc->Process("s1a"), nullptr);
  EXPECT_FALSE(targets_err);
  EXPECT_THAT(HostPorts(targets), ElementsAre("h4:27019", "h5:27019", "h6:27019", "<null>"));

  auto [shards, shards_err] = doc->AllShardsForConfigServer(*doc->Process("cfg2"), nullptr);
  EXPECT_FALSE(shards_err);
  // The pointers are compared, so the result has to hold the document's own shards and not copies.
  EXPECT_EQ(shards, doc->Sharding[0]->Shards);
  auto [csrs_name, csrs_name_err] = doc->ClusterNameForConfigServer(*doc->Process("csrs1"), nullptr);
  EXPECT_FALSE(csrs_name_err);
  EXPECT_EQ(csrs_name, "c2");

  auto [not_cfg, not_cfg_err] = doc->AllShardsForConfigServer(*doc->Process("s1a"), nullptr);
  ASSERT_TRUE(not_cfg_err);
  EXPECT_EQ(not_cfg_err.Text(), "Process s1a is not a config server");
  // From here on cfg1 is still a config server but no cluster lists it any more: both queries
  // answer empty without an error.
  doc->Sharding[0]->ConfigServer = {"elsewhere:1"};
  auto [unlisted, unlisted_err] = doc->AllShardsForConfigServer(*doc->Process("cfg1"), nullptr);
  EXPECT_FALSE(unlisted_err);
  EXPECT_THAT(unlisted, IsEmpty());
  auto [no_name, no_name_err] = doc->ClusterNameForConfigServer(*doc->Process("cfg1"), nullptr);
  EXPECT_FALSE(no_name_err);
  EXPECT_EQ(no_name, "");
}

TEST(ShardingTest, IsShardedIsShardAndShardName) {
  auto doc = test_support::Sample();
  // sharded is wider than shard: routers and config servers count as sharded but are not shards.
  // p1 runs in a replica set that no shard uses, so both are false.
  struct Case {
    std::string process;
    bool sharded, shard;
    std::string shard_name;  // "" when ShardNameForProc fails
  };
  // clang-format off
  const Case kCases[] = {
      {"r1",    true,  false, ""},
      {"r3",    true,  false, ""},
      {"cfg1",  true,  false, ""},
      {"csrs1", true,  false, ""},
      {"s1a",   true,  true,  "sh1"},
      {"s2a",   true,  true,  "sh2"},
      {"s3a",   true,  true,  "sh3"},
      {"solo",  false, false, ""},
      {"p1",    false, false, ""},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const auto p = doc->Process(c.process);
    auto [sharded, err] = doc->IsSharded(*p, nullptr);
    EXPECT_FALSE(err);
    EXPECT_EQ(sharded, c.sharded) << c.process;
    auto [shard, shard_err] = doc->IsShard(*p, nullptr);
    EXPECT_FALSE(shard_err);
    EXPECT_EQ(shard, c.shard) << c.process;
    // Rows with an empty shard_name skip the name query; its two failures are checked by message
    // after the table.
    if (!c.shard_name.empty()) {
      auto [name, name_err] = doc->ShardNameForProc(*p, nullptr);
      EXPECT_FALSE(name_err) << c.process;
      EXPECT_EQ(name, c.shard_name) << c.process;
    }
  }
  // solo has no replica-set option and p1 has one that no shard uses; the two failures have
  // different texts.
  auto [no_rs, no_rs_err] = doc->ShardNameForProc(*doc->Process("solo"), nullptr);
  ASSERT_TRUE(no_rs_err);
  EXPECT_EQ(no_rs_err.Text(), "Failed to find REPL_SET argument to solo");
  auto [not_shard, not_shard_err] = doc->ShardNameForProc(*doc->Process("p1"), nullptr);
  ASSERT_TRUE(not_shard_err);
  EXPECT_EQ(not_shard_err.Text(), "process p1 is in replSet plain but replSet plain is not a shard");

  auto [rs, rs_err] = doc->ReplSetIsSharded("rs3", nullptr);
  EXPECT_FALSE(rs_err);
  EXPECT_TRUE(rs);
  doc->Sharding[1]->Shards[0]->Rs = "rs3";  // not expanded
  // x matches no shard, yet the answer is an error instead of false, because one shard's id cannot
  // be read. The bad shard belongs to c2, the cluster the member query below asks for, so that
  // query fails as well.
  auto [bad, bad_err] = doc->ReplSetIsSharded("x", nullptr);
  ASSERT_TRUE(bad_err);
  EXPECT_THAT(bad_err.Text(), StartsWith("Error getting rs id from shard = core.Shard{Id:\"sh3\""));
  auto [members, members_err] = doc->AllRsMembersForCluster("c2", nullptr);
  ASSERT_TRUE(members_err);
  EXPECT_THAT(members_err.Text(), HasSubstr("Expected Shard RS Id to have a '/', but instead have rs3"));
}

TEST(HostPortQueriesTest, NamesAndClusters) {
  auto doc = test_support::Sample();
  auto [name, err] = doc->ProcessNameFromHostPort("H1:27017", nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(name, "s1a");
  auto [failed, failed_err] = doc->ProcessNameFromHostPort("nowhere:1", nullptr);
  EXPECT_EQ(failed, "ProcessNameFromHostPort-failed");
  ASSERT_TRUE(failed_err);
  EXPECT_EQ(failed_err.Text(), "Couldn't find process name for hp=nowhere:1");

  auto [sh, sh_err] = doc->ShConfForHostPort("h11:27017", nullptr);
  EXPECT_FALSE(sh_err);
  // Pointer equality: the query must return the same config object that ShConf returns.
  EXPECT_EQ(sh, doc->ShConf("c2"));
  // The unknown host:port finds no process, and the error comes from the cluster lookup of that
  // null process.
  auto [none, none_err] = doc->ShConfForHostPort("nowhere:1", nullptr);
  EXPECT_EQ(none, nullptr);
  ASSERT_TRUE(none_err);
  EXPECT_EQ(none_err.Text(), "Can't find ShConfForProcess for a nil process config.");
}

TEST(DeploymentItemTest, Table) {
  auto doc = test_support::Sample();
  struct Case {
    std::string process;
    std::vector<std::string> item;
  };
  // The first three rows start from a shard member, a router and a config server of c1 and must
  // give the same list in the same order: the item depends on the cluster, not on the process
  // asked about.
  const std::vector<Case> kCases = {
      // Routers, then listed config servers in list order, then shard members.
      {"s1a", {"r1", "r2", "cfg1", "cfg2", "cfg3", "s1a", "s1b", "s2a"}},
      {"r1", {"r1", "r2", "cfg1", "cfg2", "cfg3", "s1a", "s1b", "s2a"}},
      {"cfg2", {"r1", "r2", "cfg1", "cfg2", "cfg3", "s1a", "s1b", "s2a"}},
      {"s3a", {"r4", "csrs1", "s3a"}},
      {"p2", {"p1", "p2"}},
      {"solo", {"solo"}},
  };
  for (const Case& c : kCases) {
    auto [item, err] = doc->ProcessesInDeploymentItem(*doc->Process(c.process), nullptr);
    EXPECT_FALSE(err) << c.process << ": " << err.Text();
    EXPECT_EQ(Names(item), c.item) << c.process;
  }
  auto [solo, solo_err] = doc->ProcessesInDeploymentItem(*doc->Process("solo"), nullptr);
  ASSERT_EQ(solo.size(), 1u);
  EXPECT_EQ(solo[0], doc->Process("solo"));  // the document's own record

  // g1 is in a replica set the document does not define, which reaches the branch for a null set.
  auto [ghost, ghost_err] = doc->ProcessesInDeploymentItem(*doc->Process("g1"), nullptr);
  ASSERT_TRUE(ghost_err);
  EXPECT_THAT(
      ghost_err.Text(),
      StartsWith("Error getting replica set for process g1 : cluster config has no replica set (from args = {"));
  EXPECT_THAT(ghost, IsEmpty());

  // A copy of solo with IsStandalone cleared is not sharded, not in a replica set and not
  // standalone, so all three branches pass it by and the final error is reached.
  state::ProcessConfig odd = *doc->Process("solo");
  odd.IsStandalone = false;
  auto [odd_item, odd_err] = doc->ProcessesInDeploymentItem(odd, nullptr);
  ASSERT_TRUE(odd_err);
  EXPECT_THAT(odd_err.Text(), StartsWith("Unexpected type for process : cannot determine deployment item for p = "));
}

TEST(DeploymentItemTest, SameMinorVersion) {
  auto doc = test_support::Sample();
  EXPECT_FALSE(doc->DeploymentItemOnSameMinorVersion(*doc->Process("p1"), nullptr));  // 3.2.8 and 3.2.10
  EXPECT_FALSE(doc->DeploymentItemOnSameMinorVersion(*doc->Process("s1a"), nullptr));
  // The process asked about comes first in the message and the first differing entry second, so m2
  // is named before m1 whatever their order in the list.
  util::Error err = doc->DeploymentItemOnSameMinorVersion(*doc->Process("m2"), nullptr);  // 3.2.8 vs 3.0.12
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("This operation requires all processes to have the same major version. "
                                    "Process m2 has version '3.2.8-abc()', but process m1 has version "
                                    "'3.0.12-abc()'."));
  util::Error ghost = doc->DeploymentItemOnSameMinorVersion(*doc->Process("g1"), nullptr);
  ASSERT_TRUE(ghost);
  EXPECT_THAT(ghost.Text(), StartsWith("Error getting processes in deployment item for g1 : "));
}

}  // namespace topology_test
}  // namespace orvo::config
