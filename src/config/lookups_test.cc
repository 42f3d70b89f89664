/*
 * Exercises the cluster configuration's lookups against a sample document, covering hits, misses
 * and failed reads. Hits are mostly compared by pointer, which shows that a lookup returns the
 * document's own record and not a copy. Misses come in several forms that the tests keep apart: a
 * new empty record, a null pointer, an empty list or an error. Each test builds its document
 * through Sample(), and some then change it to provoke a failure, so expected positions, names and
 * counts depend on that fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/cluster_config.h"
#include "config/fixture_test.h"
#include "state/testing/fixtures.h"

namespace orvo::config {
namespace lookups_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test_support::Names;

TEST(ProcessLookupTest, ByNameAndIndex) {
  auto doc = test_support::Sample();
  EXPECT_EQ(doc->Process("s2a"), doc->Processes[2]);  // the document's own record
  EXPECT_TRUE(doc->ContainsProcess("s2a"));
  EXPECT_EQ(doc->ProcessIndex(*doc->Processes[5]), 5);
  state::ProcessConfig stranger;
  stranger.Name = "nobody";
  EXPECT_EQ(doc->ProcessIndex(stranger), -1);

  // A missing name gives a new empty record; writing to it changes nothing.
  auto missing = doc->Process("nobody");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Name, "");
  missing->Name = "nobody";
  EXPECT_FALSE(doc->ContainsProcess("nobody"));
  // The earlier record is still held, so the two addresses can only differ if each miss creates
  // its own object; one shared empty record would fail here.
  EXPECT_NE(doc->Process("nobody"), missing);
  // Looking up unknown names must not add entries to the document.
  EXPECT_EQ(doc->Processes.size(), 19u);
}

TEST(ProcessLookupTest, NameListsKeepOrderAndAreNeverAbsent) {
  auto doc = test_support::Sample();
  auto all = doc->AllProcessNames();
  auto enabled = doc->EnabledProcessNames();
  EXPECT_EQ(all.size(), 19u);
  EXPECT_EQ(all.front(), "s1a");
  EXPECT_THAT(all, ::testing::Contains("solo"));
  EXPECT_THAT(enabled, Not(::testing::Contains("solo")));  // disabled
  // One less than the 19 names above, because solo is the disabled process.
  EXPECT_EQ(enabled.size(), 18u);
  ClusterConfig empty;
  EXPECT_THAT(empty.AllProcessNames(), IsEmpty());
  EXPECT_THAT(empty.EnabledProcessNames(), IsEmpty());
}

// The same unknown address goes through both variants: the first answers null without an error,
// the second null with one.
TEST(ProcessLookupTest, ByHostPort) {
  auto doc = test_support::Sample();
  auto [p, err] = doc->ProcessWithHostPort("h3:27017", nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(p, doc->Processes[2]);
  auto [none, none_err] = doc->ProcessWithHostPort("nowhere:1", nullptr);
  EXPECT_FALSE(none_err);
  EXPECT_EQ(none, nullptr);
  auto [case_differs, case_err] = doc->ProcessWithHostPort("H3:27017", nullptr);  // exact text
  EXPECT_FALSE(case_err);
  EXPECT_EQ(case_differs, nullptr);

  auto [p2, err2] = doc->ProcessWithHostPort2("h3:27017", nullptr);
  EXPECT_FALSE(err2);
  EXPECT_EQ(p2, p);
  auto [none2, not_found] = doc->ProcessWithHostPort2("nowhere:1", nullptr);
  EXPECT_EQ(none2, nullptr);
  ASSERT_TRUE(not_found);
  EXPECT_THAT(not_found.Text(),
              ::testing::StartsWith("Cannot find host port = nowhere:1 in config = config.ClusterConfig("));
  // The message prints the whole configuration, so this guards against the marker text coming
  // through with it.
  EXPECT_THAT(not_found.Text(), Not(HasSubstr("SENTINEL")));
}

// The scan reads each host and port in turn, so a broken record placed in front must fail the
// lookup of an address that a later process does have.
TEST(ProcessLookupTest, AnEarlierProcessWithoutPortFailsTheHostPortLookup) {
  auto doc = test_support::Sample();
  auto portless = std::make_shared<state::ProcessConfig>();
  portless->Name = "portless";
  portless->ProcessType = "orvod";
  // Borrowing a full version rules out a missing version as the cause of the failure.
  portless->FullVersion = doc->Processes[0]->FullVersion;
  doc->Processes.insert(doc->Processes.begin(), portless);
  // Both variants run through a member function pointer with the same expected prefix, because
  // ProcessWithHostPort2 hands on the inner error without wrapping it again.
  for (auto lookup : {&ClusterConfig::ProcessWithHostPort, &ClusterConfig::ProcessWithHostPort2}) {
    auto [p, err] = (doc.get()->*lookup)("h1:27017", nullptr);
    EXPECT_EQ(p, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), ::testing::StartsWith("Error getting HostPort for portless : "));
  }
}

TEST(ProcessLookupTest, OnAndNotOnAMachine) {
  auto doc = test_support::Sample();
  // h1 and h1-alias share an address, which is why both names find s1a below. The name
  // unknown-host is left out of the table on purpose: failing to match it must not become an
  // error.
  state::test_support::FakeResolver resolver({{"h1", {"10.0.0.1"}}, {"h2", {"10.0.0.2"}}, {"h1-alias", {"10.0.0.1"}}});
  struct Case {
    std::string host;
    hosts::HostEquivs equivs;
    std::vector<std::string> on;
  };
  const Case kCases[] = {
      {"h1", {}, {"s1a", "local1"}},
      {"h1-alias", {}, {"s1a", "local1"}},  // shared address
      {"unknown-host", {}, {"local1"}},     // an empty host name is on every machine
      {"h2", {{"h2", "h3"}}, {"s1b", "s2a", "local1"}},
  };
  for (const Case& c : kCases) {
    // In the h2 case the equivalence with h3 adds s2a, whose address is h3:27017, to the s1b found
    // for h2 itself.
    auto [names, err] = doc->AllProcessNamesOnThisMachine(c.host, c.equivs, nullptr, resolver);
    EXPECT_FALSE(err);
    EXPECT_EQ(names, c.on) << c.host;
    auto [on, on_err] = doc->AllProcessConfigsOnThisMachine(c.host, c.equivs, nullptr, resolver);
    EXPECT_FALSE(on_err);
    EXPECT_EQ(Names(on), c.on) << c.host;
    auto [off, off_err] = doc->AllProcessConfigsNotOnThisMachine(c.host, c.equivs, nullptr, resolver);
    EXPECT_FALSE(off_err);
    // Each process must be on exactly one side. The sum reaches the full size only while the
    // sample has no null entries, since both lists skip those.
    EXPECT_EQ(on.size() + off.size(), doc->Processes.size()) << c.host;
    EXPECT_THAT(Names(off), Not(::testing::Contains("local1"))) << c.host;
  }
  ClusterConfig empty;
  auto [none, err] = empty.AllProcessNamesOnThisMachine("h1", {}, nullptr, resolver);
  EXPECT_FALSE(err);
  EXPECT_THAT(none, IsEmpty());
}

TEST(ReplicaSetLookupTest, ByIdAndForProcess) {
  auto doc = test_support::Sample();
  EXPECT_EQ(doc->ReplicaSet("rs2"), doc->ReplicaSets[1]);
  EXPECT_TRUE(doc->ContainsReplicaSet("rs2"));
  auto missing = doc->ReplicaSet("RS2");  // ids compare exactly
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Id, "");
  missing->Id = "RS2";
  EXPECT_FALSE(doc->ContainsReplicaSet("RS2"));

  struct Case {
    std::string process;
    std::string want;  // "" for none
  };
  // clang-format off
  const Case kCases[] = {
      {"s1a",  "rs1"},
      {"p1",   "plain"},  // the member is listed as H13:27017: case does not matter here
      {"g1",   ""},       // its replica set does not list it
      {"solo", ""},       // no replica set
      {"r1",   ""},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // Process gives an empty record for an unknown name, so a misspelt name in the table would not
    // crash here but would show up as a wrong result or an error.
    auto [rs, err] = doc->ReplicaSetForProcess(*doc->Process(c.process), nullptr);
    EXPECT_FALSE(err) << c.process;
    EXPECT_EQ(rs ? rs->Id : "", c.want) << c.process;
    if (rs) {
      // The lookup by process must return the same object as the lookup by id.
      EXPECT_EQ(rs, doc->ReplicaSet(c.want));
    }
  }
  // Processes of a replica set are those naming it, whether it lists them or not.
  auto [ghosts, ghost_err] = doc->ReplicaSetProcessConfigs("ghost", nullptr);
  EXPECT_FALSE(ghost_err);
  // The lookup by process found no set for g1, yet it is listed here because only its option
  // counts.
  EXPECT_THAT(Names(ghosts), ElementsAre("g1"));
  auto [rs1, rs1_err] = doc->ReplicaSetProcessConfigsByPc(*doc->Process("s1b"), nullptr);
  EXPECT_FALSE(rs1_err);
  // Asking with s1b also returns s1b itself, in document order.
  EXPECT_THAT(Names(rs1), ElementsAre("s1a", "s1b"));
  auto [solo, solo_err] = doc->ReplicaSetProcessConfigsByPc(*doc->Process("solo"), nullptr);
  EXPECT_FALSE(solo_err);
  EXPECT_THAT(solo, IsEmpty());
  auto [nobody, nobody_err] = doc->ReplicaSetProcessConfigs("none", nullptr);
  EXPECT_FALSE(nobody_err);
  EXPECT_THAT(nobody, IsEmpty());
}

TEST(ReplicaSetLookupTest, OptionReadFailuresAreWrappedAndMasked) {
  auto doc = test_support::Sample();
  // A process that cannot name its options (no full version) fails every REPL_SET read.
  auto p = doc->Process("s1a");
  // The pointer is the document's own record, so clearing the version also affects the lookups
  // below that scan Processes, not just those that are given p.
  p->FullVersion = nullptr;
  auto [rs, err] = doc->ReplicaSetForProcess(*p, nullptr);
  EXPECT_EQ(rs, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error getting rsName from args={"));
  // The escapes are the JSON forms of the angle brackets around the placeholder, which shows that
  // the option is still listed while its value is masked.
  EXPECT_THAT(err.Text(), HasSubstr("\"PEMKeyPassword\":\"\\u003cpassword\\u003e\""));
  EXPECT_THAT(err.Text(), Not(HasSubstr("SENTINEL")));
  auto [list, list_err] = doc->ReplicaSetProcessConfigs("rs1", nullptr);
  ASSERT_TRUE(list_err);
  // Each caller adds its own prefix to the same underlying failure, so the prefix tells which
  // lookup failed.
  EXPECT_THAT(list_err.Text(), ::testing::StartsWith("Failed to find REPL_SET argument to s1a : "));
  EXPECT_THAT(list, IsEmpty());
  auto [by_pc, by_pc_err] = doc->ReplicaSetProcessConfigsByPc(*p, nullptr);
  ASSERT_TRUE(by_pc_err);
  EXPECT_THAT(by_pc_err.Text(), ::testing::StartsWith("Error getting rs id for process s1a : "));
  auto [sh, sh_err] = doc->ShConfForProcess(p.get(), nullptr);
  ASSERT_TRUE(sh_err);
  EXPECT_THAT(sh_err.Text(), ::testing::StartsWith("Error getting replset field from args={"));
  EXPECT_THAT(sh_err.Text(), Not(HasSubstr("SENTINEL")));
}

TEST(IndexLookupTest, IndexesOfTheProcesssReplicaSet) {
  auto doc = test_support::Sample();
  EXPECT_EQ(&doc->GetIndexConfigs(), &doc->IndexConfigs);
  auto [rs1, err] = doc->IndexConfigsForProcess(*doc->Process("s1b"), nullptr);
  EXPECT_FALSE(err);
  ASSERT_EQ(rs1.size(), 2u);
  EXPECT_EQ(rs1[0], doc->IndexConfigs[0]);
  // The entry at index 1 is skipped and the order of the other two is kept.
  EXPECT_EQ(rs1[1], doc->IndexConfigs[2]);
  // Three ways to have no indexes: no replica set, a set that does not list the process, and a
  // router.
  for (const char* name : {"solo", "g1", "r1"}) {
    auto [none, none_err] = doc->IndexConfigsForProcess(*doc->Process(name), nullptr);
    EXPECT_FALSE(none_err) << name;
    EXPECT_THAT(none, IsEmpty()) << name;
  }
}

TEST(ShConfLookupTest, ClusterOfEachKindOfProcess) {
  auto doc = test_support::Sample();
  EXPECT_EQ(doc->ShConf("c2"), doc->Sharding[1]);
  auto missing = doc->ShConf("nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->IsSharded());

  struct Case {
    std::string process;
    std::string want;  // cluster name; "" for the new empty record
  };
  // clang-format off
  const Case kCases[] = {
      {"r1",    "c1"},  // router by its cluster
      {"r3",    ""},    // router without a cluster
      {"s1a",   "c1"},  // shard member by the shard's replica-set id
      {"s2a",   "c1"},
      {"s3a",   "c2"},
      {"cfg1",  "c1"},  // listed config server by host:port
      {"csrs1", "c2"},  // config-server replica set
      {"cfg3",  ""},    // a config server whose replica set is no cluster's config servers
      {"solo",  ""},    // in no cluster
      {"p1",    ""},
  };
  // clang-format on
  for (const Case& c : kCases) {
    auto [sh, err] = doc->ShConfForProcess(doc->Process(c.process).get(), nullptr);
    EXPECT_FALSE(err) << c.process << ": " << err.Text();
    // Even a process in no cluster must get a record, so null is wrong for each row.
    ASSERT_TRUE(sh) << c.process;
    EXPECT_EQ(sh->Name, c.want) << c.process;
    // For an empty name only the name is compared, because each miss creates a separate record and
    // the pointers would differ.
    if (!c.want.empty()) {
      EXPECT_EQ(sh, doc->ShConf(c.want)) << c.process;
    }
  }
}

TEST(ShConfLookupTest, Failures) {
  auto doc = test_support::Sample();
  auto [nil, nil_err] = doc->ShConfForProcess(nullptr, nullptr);
  ASSERT_TRUE(nil_err);
  EXPECT_EQ(nil_err.Text(), "Can't find ShConfForProcess for a nil process config.");

  // This record has no full version either, so getting the type error shows that the type is
  // checked before the options are read.
  state::ProcessConfig odd;
  odd.ProcessType = "orvoz";
  auto [odd_sh, odd_err] = doc->ShConfForProcess(&odd, nullptr);
  ASSERT_TRUE(odd_err);
  EXPECT_EQ(odd_err.Text(), "Cannot call ShConfForProcess() on process of type orvoz");

  // Before the expansion writes "id/hosts", a shard's replica set has no "/".
  doc->Sharding[0]->Shards[0]->Rs = "rs1";
  // The first shard of the first cluster is now malformed and is the first one read, so the lookup
  // fails whichever shard s2a belongs to.
  auto [sh, err] = doc->ShConfForProcess(doc->Process("s2a").get(), nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error getting rs id for shard = core.Shard{Id:\"sh1\", Rs:\"rs1\""));
  EXPECT_THAT(err.Text(), HasSubstr("Expected Shard RS Id to have a '/', but instead have rs1"));
}

}  // namespace lookups_test
}  // namespace orvo::config
