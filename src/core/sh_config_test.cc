/*
 * Covers the sharded-cluster records: the cluster's queries and connection string, a shard's
 * replica-set id, and the comparison and conversion of shard keys. Most tests walk a table of
 * inputs with the wanted result and whether an error is due. Records are built by hand or decoded
 * from JSON, and the difference matters for shard keys, since a decoded number is a float.
 */
#include "core/sh_config.h"

#include <gtest/gtest.h>

#include "kesh/document.h"
#include "util/base/format.h"
#include "util/base/record.h"

namespace orvo::core {
namespace sh_config_test {

using util::F64;
using util::Int;
using util::List;
using util::TextMap;
using util::Value;

// Gives each member its own shared map, as the set requires, and leaves the other fields at their
// defaults.
std::shared_ptr<ReplSetConfig> Rs(std::string id, std::vector<TextMap> members) {
  auto rs = std::make_shared<ReplSetConfig>();
  rs->Id = std::move(id);
  for (auto& m : members) rs->Members.push_back(std::make_shared<TextMap>(std::move(m)));
  return rs;
}

// IsSharded and HasShards are separate questions: a name alone makes a cluster sharded, though it
// has no shards yet.
TEST(ShConfigTest, IsShardedAndHasShards) {
  ShConfig only_tags;
  only_tags.Tags.push_back(std::make_shared<Tag>());
  only_tags.Managed = true;
  EXPECT_FALSE(only_tags.IsSharded());
  ShConfig named;
  named.Name = "c";
  EXPECT_TRUE(named.IsSharded());
  EXPECT_FALSE(named.IsCsrs());
  EXPECT_FALSE(HasShards(nullptr));
  EXPECT_FALSE(HasShards(&named));
  named.Shards.push_back(std::make_shared<Shard>(Shard{"s", "rs", {}}));
  EXPECT_TRUE(HasShards(&named));
}

// The replica set is found by id among several, so "other" ahead of it must not leak into the
// result. Arbiters are listed like other members, which is why b:2 appears.
TEST(ShConfigTest, ConnectionString) {
  const std::vector<std::shared_ptr<ReplSetConfig>> sets = {
      Rs("other", {{{"host", "x:1"}}}),
      Rs("cs", {{{"host", "a:1"}}, {{"host", "b:2"}, {"arbiterOnly", true}}}),
      Rs("empty", {}),
  };
  struct Case {
    std::string replica;
    std::vector<std::string> plain;
    std::string want;
    bool fails;
  };
  const Case cases[] = {
      {"cs", {}, "cs/a:1,b:2", false},
      {"empty", {}, "empty/", false},
      {"CS", {}, "", true},
      {"", {"a:1", "b:2"}, "a:1,b:2", false},
      {"", {}, "", false},
  };
  for (const auto& c : cases) {
    ShConfig sh;
    sh.ConfigServerReplica = c.replica;
    sh.ConfigServer = c.plain;
    auto [text, err] = sh.ConnectionString(sets, nullptr);
    EXPECT_EQ(text, c.want) << c.replica;
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.replica;
    if (err) {
      EXPECT_EQ(util::ToText(err), "Could not find config server replica CS in list of replica sets");
    }
  }
}

// The document holds traps for the lookups: two shards named s0, and two ranges with equal lower
// bounds in different namespaces.
TEST(ShConfigTest, Lookups) {
  auto [sh, err] = util::DecodeJson<ShConfig>(R"({
    "name":"c","configServerReplica":"cs","managedSharding":true,
    "shards":[{"_id":"s0","rs":"rs0","tags":["z"]},{"_id":"s0","rs":"second"},{"_id":"s1","rs":"rs1"}],
    "collections":[{"_id":"db.c","key":[["a",1]],"unique":true}],
    "tags":[{"ns":"db.d","min":[{"field":"a","fieldType":"long","value":"1"}],"tag":"other"},
            {"ns":"db.c","min":[{"field":"a","fieldType":"long","value":"1"}],"tag":"z"}]})");
  ASSERT_FALSE(err) << util::ToText(err);
  EXPECT_TRUE(sh.IsCsrs());
  EXPECT_TRUE(sh.Managed);
  ASSERT_NE(sh.Shard("s0"), nullptr);
  // The first s0 is returned, so its replica set is rs0 and not "second".
  EXPECT_EQ(sh.Shard("s0")->Rs, "rs0");
  EXPECT_EQ(sh.Shard("S0"), nullptr);
  // The 1 in the JSON becomes F64{1}; an Int{1} here would be a different shard key.
  EXPECT_EQ(sh.Collections[0]->ShardKey, (ShardKey{List{"a", F64{1}}}));

  // These bounds equal those of both ranges, so only the namespace can steer the search past
  // "other" to "z".
  TagMinMaxes min{std::make_shared<TagMinMax>(TagMinMax{"a", "long", "1"})};
  ASSERT_NE(sh.Tag("db.c", min, nullptr), nullptr);
  EXPECT_EQ(sh.Tag("db.c", min, nullptr)->Tag, "z");
  // Empty bounds are no wildcard; they match only a range that has none.
  EXPECT_EQ(sh.Tag("db.c", {}, nullptr), nullptr);
  EXPECT_EQ(sh.Tag("db.e", min, nullptr), nullptr);
  EXPECT_NE(sh.String().find("core.ShConfig(Name=c, "), std::string::npos) << sh.String();
}

// The slash decides the outcome, not what surrounds it: nothing after it is fine, and nothing
// before it gives an empty id without an error. Only text with no slash fails.
TEST(ShardTest, RsIdAndMap) {
  struct Case {
    const char* rs;
    const char* want;
    bool fails;
  };
  // clang-format off
  const Case cases[] = {
      {"rs0/a:1,b:2", "rs0", false},
      {"rs0/",        "rs0", false},
      {"/a:1",        "",    false},
      {"rs0",         "",    true},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto [id, err] = Shard{"s", c.rs, {}}.RsId();
    EXPECT_EQ(id, c.want) << c.rs;
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.rs;
  }
  EXPECT_EQ(util::ToText(Shard{"s", "rs0", {}}.RsId().err), "Expected Shard RS Id to have a '/', but instead have rs0");

  EXPECT_EQ(Value(Shard{"s", "rs0/a:1", {"z"}}.ToMap()),
            Value(TextMap{{"_id", "s"}, {"host", "rs0/a:1"}, {"tags", List{"z"}}}));
  // Without tags the key is still present and holds null rather than an empty list.
  EXPECT_EQ(Value(Shard{"s", "rs0", {}}.ToMap()), Value(TextMap{{"_id", "s"}, {"host", "rs0"}, {"tags", nullptr}}));
}

// Covers the conversion of pairs to an ordered pattern and the refusals, with their messages.
TEST(ShardedCollectionTest, ShardKeyToPattern) {
  struct Case {
    ShardKey key;
    kesh::Document want;
  };
  // Order is part of a key pattern, so b before a must stay that way. Values pass through with
  // their kind unchanged, and entries after the second are ignored.
  const Case ok[] = {
      {{List{"a", F64{1}}}, kesh::Document{{"a", Value(F64{1})}}},
      {{List{"a", "hashed"}}, kesh::Document{{"a", Value("hashed")}}},
      {{List{"b", F64{1}}, List{"a", F64{1}}}, kesh::Document{{"b", Value(F64{1})}, {"a", Value(F64{1})}}},
      {{List{"a", Int{1}, "ignored"}}, kesh::Document{{"a", Value(Int{1})}}},
  };
  for (const auto& c : ok) {
    auto [pattern, err] = ShardKeyToPattern(c.key, nullptr);
    ASSERT_FALSE(err) << util::ToText(err);
    EXPECT_EQ(pattern, c.want) << pattern.String();
  }

  struct Bad {
    ShardKey key;
    std::vector<std::string> parts;  // texts the message must hold
  };
  // A name that is not text is worded in two ways: a key of one pair reports shardKey[0][0], a
  // longer key reports the index of the bad pair.
  const Bad bad[] = {
      {{}, {"Unrecognized shardKey (invalid length): "}},
      {{List{F64{5}, F64{1}}},
       {"Error converting shard key ", "expected shardKey[0][0] to be a string, not float64 (5)"}},
      {{List{"a", F64{1}}, List{F64{7}, F64{1}}},
       {"expected shard key value at 1 ([7 1]) to be a string, not float64 (7)"}},
      // Short pairs are refused rather than read past their end.
      {{List{"a"}}, {"expected shard key pair at 0 ([a]) to have two entries"}},
      {{List{"a", F64{1}}, List{}}, {"expected shard key pair at 1 ([]) to have two entries"}},
  };
  for (const auto& c : bad) {
    auto [pattern, err] = ShardKeyToPattern(c.key, nullptr);
    ASSERT_TRUE(err);
    // In the rows where the second pair is the bad one, "a" had already been added, so this proves
    // that a half-built pattern is not returned.
    EXPECT_TRUE(pattern.empty());
    for (const auto& part : c.parts) {
      EXPECT_NE(util::ToText(err).find(part), std::string::npos) << util::ToText(err);
    }
  }
}

// Equality disregards the order of the pairs, so ab equals ba, but it does regard number kinds and
// the dropped flag.
TEST(ShardedCollectionTest, EqualAndMap) {
  ShardedCollection ab{"db.c", {List{"a", F64{1}}, List{"b", F64{1}}}, true, false};
  ShardedCollection ba{"db.c", {List{"b", F64{1}}, List{"a", F64{1}}}, true, false};
  ShardedCollection int_key{"db.c", {List{"a", Int{1}}, List{"b", F64{1}}}, true, false};
  ShardedCollection dropped = ab;
  dropped.Dropped = true;
  EXPECT_TRUE(ab.Equal(&ba, nullptr));
  EXPECT_FALSE(ab.Equal(&int_key, nullptr));
  EXPECT_FALSE(ab.Equal(&dropped, nullptr));
  EXPECT_TRUE(Equal(nullptr, nullptr, nullptr));
  EXPECT_FALSE(Equal(&ab, nullptr, nullptr));

  // Although ba equals ab, its map keeps its own order, b then a. Equal collections can therefore
  // produce different patterns.
  auto [m, err] = ba.ToMap(nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(
      Value(m),
      Value(TextMap{{"_id", "db.c"},
                    {"key", Value::Of<kesh::Document>(kesh::Document{{"b", Value(F64{1})}, {"a", Value(F64{1})}})},
                    {"unique", true},
                    {"dropped", false}}));
  // An empty shard key can be stored, and the error surfaces only on conversion.
  const ShardedCollection no_key{"db.c", {}, false, false};
  EXPECT_TRUE(no_key.ToMap(nullptr).err);
}

}  // namespace sh_config_test
}  // namespace orvo::core
