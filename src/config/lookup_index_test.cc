#include "config/lookup_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/fixture_test.h"

namespace orvo::config {
namespace lookup_index_test {

using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using test_support::Names;

ProcessPtr ProcessNamed(const std::string& name) {
  auto p = std::make_shared<state::ProcessConfig>();
  p->Name = name;
  return p;
}

std::shared_ptr<core::ReplSetConfig> ReplicaSetWithId(const std::string& id) {
  auto rs = std::make_shared<core::ReplSetConfig>();
  rs->Id = id;
  return rs;
}

// An index's answer for one key beside the document's own (`doc_contains`, `doc_found`):
// the record at `at` of the list, or, with `at` -1, a new empty record each time.
template <auto kList, auto kKey>
void ExpectAnswer(const LookupIndex<kList, kKey>& index, const ClusterConfig& doc, const std::string& key, int at,
                  bool doc_contains, const typename LookupIndex<kList, kKey>::Ptr& doc_found) {
  EXPECT_EQ(index.Contains(key), doc_contains);
  EXPECT_EQ(index.Contains(key), at >= 0);
  const auto found = index.Find(key);
  ASSERT_TRUE(found);
  if (at >= 0) {
    EXPECT_EQ(found, (doc.*kList)[at]);
    EXPECT_EQ(found, doc_found);
  } else {
    EXPECT_EQ((*found).*kKey, "");
    EXPECT_NE(found, index.Find(key));
  }
}

// Each key answers as ClusterConfig's own walk does: the first record of a key however
// many follow, absent entries skipped, an empty key a key like any other, case counting.
TEST(LookupIndexTest, FindsTheFirstRecordOfAKeyAsTheDocumentDoes) {
  ClusterConfig doc;
  doc.Processes = {ProcessNamed("a"), nullptr, ProcessNamed("b"), ProcessNamed("a"), ProcessNamed("")};
  doc.ReplicaSets = {nullptr, ReplicaSetWithId("rs1"), ReplicaSetWithId("rs2"), ReplicaSetWithId("rs1")};
  const ProcessesByName processes(doc);
  const ReplicaSetsById repl_sets(doc);
  struct Case {
    std::string key;
    int process_at;  // -1: none
    int repl_set_at;
  };
  // clang-format off
  const Case kCases[] = {
      {"a",   0,  -1},
      {"b",   2,  -1},
      {"",    4,  -1},
      {"A",   -1, -1},
      {"rs1", -1, 1},
      {"rs2", -1, 2},
      {"RS1", -1, -1},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    ExpectAnswer(processes, doc, c.key, c.process_at, doc.ContainsProcess(c.key), doc.Process(c.key));
    ExpectAnswer(repl_sets, doc, c.key, c.repl_set_at, doc.ContainsReplicaSet(c.key), doc.ReplicaSet(c.key));
  }
}

// A shard whose replica set cannot be read is the answer only when the walk meets it before
// the first shard of the id asked for.
TEST(ShardReplicaSetsTest, AnUnreadableShardCountsWhereTheWalkMeetsIt) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> clusters;  // each shard's "_id=rs"; "-" an absent shard
    std::string asked;
    bool found;
    std::string error_shard;  // "" for no error
  };
  // clang-format off
  const Case kCases[] = {
      {"in the first cluster",             {{"s1=rs1/h:1", "s2=rs2/h:2"}},            "rs2",     true,  ""},
      {"in a later cluster",               {{"s1=rs1/h:1"}, {}, {"-", "s3=rs3/h:3"}}, "rs3",     true,  ""},
      {"nowhere",                          {{"s1=rs1/h:1"}},                          "rs9",     false, ""},
      {"the id without its hosts",         {{"s1=rs1/h:1"}},                          "rs1/h:1", false, ""},
      {"an empty id",                      {{"s1=/h:1"}},                             "",        true,  ""},
      {"no shards at all",                 {},                                        "rs1",     false, ""},
      {"found before the unreadable one",  {{"s1=rs1/h:1", "bad=rs2"}},               "rs1",     true,  ""},
      {"found after the unreadable one",   {{"s1=rs1/h:1", "bad=rs2", "s2=rs2/h:2"}}, "rs2",     false, "bad"},
      {"not found past it",                {{"bad=rs2"}, {"s2=rs2/h:2"}},             "rs9",     false, "bad"},
      {"the first of two unreadable ones", {{"bad1=x", "bad2=y"}},                    "rs1",     false, "bad1"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClusterConfig doc;
    doc.Sharding.push_back(nullptr);
    for (const auto& shards : c.clusters) {
      auto sh = std::make_shared<core::ShConfig>();
      for (const std::string& text : shards) {
        if (text == "-") {
          sh->Shards.push_back(nullptr);
          continue;
        }
        auto shard = std::make_shared<core::Shard>();
        const auto eq = text.find('=');
        shard->Id = text.substr(0, eq);
        shard->Rs = text.substr(eq + 1);
        sh->Shards.push_back(shard);
      }
      doc.Sharding.push_back(sh);
    }
    auto [found, err] = ShardReplicaSets(doc).Contains(c.asked, nullptr);
    EXPECT_EQ(found, c.found);
    if (c.error_shard.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), StartsWith("Error getting rs id from shard = core.Shard{Id:\"" + c.error_shard + "\""));
    }
  }
}

TEST(ShardReplicaSetsTest, IsShardOnlyForADataServerOfAShardReplicaSet) {
  auto doc = test_support::Sample();
  const ShardReplicaSets shards(*doc);
  struct Case {
    std::string process;
    bool shard;
  };
  // clang-format off
  const Case kCases[] = {
      {"s1a",  true},   // rs1, a shard of c1 (twice)
      {"s3a",  true},   // rs3, the shard of the second cluster
      {"cfg3", false},  // names a shard's replica set but is a config server
      {"r1",   false},  // a router
      {"solo", false},  // no replica set
      {"p1",   false},  // a replica set that is no shard
  };
  // clang-format on
  for (const Case& c : kCases) {
    auto [shard, err] = shards.IsShard(*doc->Process(c.process), nullptr);
    EXPECT_FALSE(err) << c.process << ": " << err.Text();
    EXPECT_EQ(shard, c.shard) << c.process;
  }
  doc->Process("s2a")->FullVersion = nullptr;
  auto [unknown, err] = shards.IsShard(*doc->Process("s2a"), nullptr);
  EXPECT_FALSE(unknown);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Failed to find REPL_SET argument to s2a : Process s2a has no full version");
}

TEST(ProcessesByReplSetTest, GroupsInDocumentOrderAndStopsAtTheFirstUnreadable) {
  {
    auto doc = test_support::Sample();
    auto [groups, err] = ProcessesByReplSet(*doc, nullptr);
    ASSERT_FALSE(err) << err.Text();
    const std::map<std::string, std::vector<std::string>> want = {
        {"rs1", {"s1a", "s1b"}}, {"rs2", {"s2a", "cfg3"}}, {"csrs", {"csrs1"}}, {"rs3", {"s3a"}},
        {"plain", {"p1", "p2"}}, {"mixed", {"m1", "m2"}},  {"ghost", {"g1"}},
    };
    EXPECT_EQ(groups.size(), want.size());
    for (const auto& [id, names] : want) EXPECT_THAT(Names(groups[id]), ElementsAreArray(names)) << id;
  }
  struct Case {
    std::vector<std::string> without_version;
    std::string named;
  };
  // The first process in document order whose value cannot be read is the error; solo, which
  // has no value to read, fails too: unreadable is not absent.
  // clang-format off
  const Case kCases[] = {
      {{"s2a"},       "s2a"},
      {{"p2", "s1b"}, "s1b"},
      {{"solo"},      "solo"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    auto doc = test_support::Sample();
    for (const std::string& name : c.without_version) doc->Process(name)->FullVersion = nullptr;
    auto [groups, err] = ProcessesByReplSet(*doc, nullptr);
    ASSERT_TRUE(err) << c.named;
    EXPECT_EQ(err.Text(),
              "Failed to find REPL_SET argument to " + c.named + " : Process " + c.named + " has no full version");
    EXPECT_TRUE(groups.empty());
  }
}

}  // namespace lookup_index_test
}  // namespace orvo::config
