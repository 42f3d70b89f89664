/*
 * Exercises the replica-set configuration types at two levels. A Member reads and writes a shared
 * text map through typed getters, setters and defaults, and a ReplSetConfig holds those same maps
 * and answers questions about hosts, ids and eligibility. Because lookups share the stored maps, a
 * write through a looked-up Member changes the set itself, while a failed lookup by host gives a
 * detached one. Two host comparisons are pinned side by side: lookup and removal ignore letter
 * case, whereas ordering and the counting of other members are exact.
 */
#include "core/repl_set_config.h"

#include <gtest/gtest.h>

#include "util/base/json.h"
#include "util/base/record.h"

namespace orvo::core {
namespace repl_set_config_test {

using hosts::HostPort;
using util::F64;
using util::I32;
using util::I64;
using util::Int;
using util::TextMap;
using util::Value;

// Moves the map into shared ownership, the form that Member and ReplSetConfig::Members both take,
// so a test that keeps the pointer can see writes made through a Member.
std::shared_ptr<TextMap> Doc(TextMap m) { return std::make_shared<TextMap>(std::move(m)); }

// Sets only the id and the members; the other fields keep their defaults. The maps are handed over
// as pointers, not cloned.
ReplSetConfig Rs(std::vector<std::shared_ptr<TextMap>> members) {
  ReplSetConfig rs;
  rs.Id = "rs0";
  rs.Members = std::move(members);
  return rs;
}

// A stored value of a kind the getter does not accept reads as the default, not as zero or an
// error: votes held as I32{0} gives 1, while F64{0.0} gives 0. Floats lose their fraction toward
// zero for the integer getters, so -2.9 reads as -2 and not -3.
TEST(MemberTest, GettersAcceptOnlyTheNamedKinds) {
  struct Case {
    const char* key;
    Value stored;
    double want;  // the getter's result, as a number
  };
  const Case cases[] = {
      {"_id", F64{3.0}, 3},
      {"_id", I64{4}, 4},
      {"_id", Int{5}, 5},
      {"_id", I32{6}, 0},
      {"_id", "7", 0},
      {"_id", nullptr, 0},
      {"votes", F64{0.0}, 0},
      {"votes", I32{0}, 1},
      {"votes", util::U64{0}, 1},
      {"priority", I64{2}, 2},
      {"priority", "2", 1},
      {"priority", F64{0.5}, 0.5},
      {"priority", Int{0}, 0},
      {"slaveDelay", F64{3600.7}, 3600},
      {"slaveDelay", F64{-2.9}, -2},
      {"slaveDelay", Int{-5}, -5},
      {"slaveDelay", true, 0},
  };
  for (const auto& c : cases) {
    Member m(Doc({{c.key, c.stored}}));
    // One branch below runs per row; a row with a key that none of them names would be compared as
    // 0.
    double got = 0;
    if (std::string(c.key) == "_id") got = static_cast<double>(m.Id());
    if (std::string(c.key) == "votes") got = static_cast<double>(m.Votes());
    if (std::string(c.key) == "priority") got = m.Priority();
    if (std::string(c.key) == "slaveDelay") got = static_cast<double>(m.SlaveDelay());
    EXPECT_EQ(got, c.want) << c.key << " " << util::Sprintf("%T %v", c.stored, c.stored);
  }
}

// An absent key and a value of the wrong kind must lead to the same default. BuildIndexes,
// Priority and Votes are the getters here whose default is not empty, false or zero.
TEST(MemberTest, DefaultsByKind) {
  Member empty;
  EXPECT_EQ(empty.Id(), 0);
  EXPECT_EQ(empty.HostPort().text(), "");
  EXPECT_FALSE(empty.ArbiterOnly());
  EXPECT_TRUE(empty.BuildIndexes());
  EXPECT_FALSE(empty.Hidden());
  EXPECT_EQ(empty.Priority(), 1.0);
  EXPECT_TRUE(empty.Tags()->empty());
  EXPECT_EQ(empty.SlaveDelay(), 0);
  EXPECT_EQ(empty.Votes(), 1);

  // No conversion between kinds takes place: the text "true" does not hide a member, and the
  // number 0 does not switch buildIndexes off.
  Member odd(Doc({{"hidden", "true"},
                  {"host", nullptr},
                  {"buildIndexes", F64{0}},
                  {"arbiterOnly", Int{1}},
                  {"tags", util::List{}}}));
  EXPECT_FALSE(odd.Hidden());
  EXPECT_EQ(odd.HostPort().text(), "");
  EXPECT_TRUE(odd.BuildIndexes());
  EXPECT_FALSE(odd.ArbiterOnly());
  EXPECT_TRUE(odd.Tags()->empty());

  Member delayed(Doc({{"slaveDelay", F64{3600.7}}}));
  EXPECT_TRUE(delayed.IsDelayed());
  // A negative delay is readable through SlaveDelay but does not count as delayed.
  EXPECT_FALSE(Member(Doc({{"slaveDelay", F64{-5}}})).IsDelayed());
  // Out-of-range and NaN floats are not undefined behaviour.
  EXPECT_EQ(Member(Doc({{"_id", F64{1e300}}})).Id(), INT64_MAX);
  // NaN compares false with any bound, so it needs an outcome of its own; 1e300 above is clamped
  // to the largest integer instead.
  EXPECT_EQ(Member(Doc({{"_id", F64{std::nan("")}}})).Id(), 0);
}

// A host arrives as plain text from a decoded document and as a HostPort value once a setter or
// normalization has written it. The getter has to read both.
TEST(MemberTest, HostAcceptsTextAndHostPort) {
  EXPECT_EQ(Member(Doc({{"host", "a:1"}})).HostPort().text(), "a:1");
  EXPECT_EQ(Member(Doc({{"host", HostPort("b:2").ToValue()}})).HostPort().text(), "b:2");
}

// SetTags keeps the caller's pointer, so adding "rack" through the member takes the caller's map
// from one entry to two.
TEST(MemberTest, TagsAreTheMembersOwnMap) {
  auto tags = Doc({{"dc", "east"}});
  Member m;
  EXPECT_EQ(&m.SetTags(tags), &m);
  m.Tags()->emplace("rack", "1");
  EXPECT_EQ(tags->size(), 2u);
  // The default map belongs to nobody.
  Member bare;
  // Writing into the default map does not create a "tags" key. To give tags to a member that has
  // none, call SetTags.
  bare.Tags()->emplace("x", "y");
  EXPECT_TRUE(bare.doc()->empty());
}

// Normalization fixes the stored kinds as well as the keys: _id and votes become Int, slaveDelay
// I64, priority a float and host a HostPort value.
TEST(MemberTest, NormalizeWithDefaultsWritesExactlyTheNineKeys) {
  Member m;
  m.NormalizeWithDefaults();
  TextMap want{{"_id", Int{0}},        {"host", HostPort("").ToValue()},
               {"arbiterOnly", false}, {"buildIndexes", true},
               {"hidden", false},      {"priority", 1.0},
               {"tags", TextMap{}},    {"slaveDelay", I64{0}},
               {"votes", Int{1}}};
  EXPECT_EQ(Value(*m.doc()), Value(want));

  // NormalizedCopy works on a map of its own, so the source stays at four keys. The copy has ten:
  // the nine standard ones plus "extra", which normalization leaves alone.
  Member decoded(Doc({{"_id", F64{3}}, {"votes", F64{0}}, {"extra", "kept"}, {"host", "a:1"}}));
  Member copy = decoded.NormalizedCopy();
  EXPECT_EQ(decoded.doc()->size(), 4u);
  EXPECT_EQ((*copy.doc())["_id"], Value(Int{3}));
  EXPECT_EQ((*copy.doc())["votes"], Value(Int{0}));
  EXPECT_EQ((*copy.doc())["extra"], Value("kept"));
  EXPECT_EQ((*copy.doc())["host"], HostPort("a:1").ToValue());
  EXPECT_EQ(copy.doc()->size(), 10u);
}

// Each setter returns the member itself, which is what lets the calls chain onto one map.
TEST(MemberTest, SettersChainAndStoreTheirKinds) {
  Member m;
  m.SetId(2).SetHostPort("h:1").SetArbiterOnly(true).SetPriority(0.5).SetVotes(0);
  EXPECT_EQ(m.Votes(), 0);
  EXPECT_EQ((*m.doc())["_id"], Value(Int{2}));
  EXPECT_EQ((*m.doc())["priority"], Value(F64{0.5}));
  // SetHostPort stores the HostPort object, not its text.
  EXPECT_TRUE((*m.doc())["host"].As<HostPort>() != nullptr);
}

// The two predicates differ on purpose in two rows. A hidden member cannot become primary yet
// still counts as a priority node, and priority -1 passes CanBecomePrimary, where only zero
// blocks, but fails IsPriorityNode, which wants a value above zero. An arbiter fails both even
// with the default priority of 1.
TEST(MemberTest, Predicates) {
  struct Case {
    TextMap doc;
    bool can_become_primary, is_priority_node;
  };
  // clang-format off
  const Case cases[] = {
      {{{"hidden", true}},       false, true},
      {{{"arbiterOnly", true}},  false, false},
      {{{"priority", F64{0}}},   false, false},
      {{{"priority", F64{0.5}}}, true,  true},
      {{{"priority", F64{-1}}},  true,  false},
  };
  // clang-format on
  for (const auto& c : cases) {
    Member m(Doc(c.doc));
    EXPECT_EQ(m.CanBecomePrimary(), c.can_become_primary) << util::Sprintf("%v", c.doc);
    EXPECT_EQ(m.IsPriorityNode(), c.is_priority_node) << util::Sprintf("%v", c.doc);
  }
}

// Follows one decoded set through lookups and edits. JSON numbers arrive as floats, so this also
// covers ids and votes in the form a real document gives them.
TEST(ReplSetConfigTest, DecodedMembersAreSharedWithLookups) {
  auto [rs, err] = util::DecodeJson<ReplSetConfig>(
      R"({"_id":"rs0","members":[{"_id":3.0,"host":"alpha:5","votes":0.0},{"_id":1,"host":"b:1","x":{"y":1}}],
          "protocolVersion":1})");
  ASSERT_FALSE(err) << util::ToText(err);
  EXPECT_EQ(rs.Members.size(), 2u);
  EXPECT_EQ(rs.ProtocolVersion, 1);
  // The float 0.0 counts as zero votes and drops alpha:5; b:1 has no "votes" key and votes by
  // default.
  EXPECT_EQ(rs.VotingMembers(), std::vector<HostPort>{HostPort("b:1")});
  EXPECT_EQ(rs.MemberHostPorts(), (std::vector<HostPort>{HostPort("alpha:5"), HostPort("b:1")}));
  EXPECT_TRUE(rs.HasMember(HostPort("ALPHA:5")));
  EXPECT_EQ(rs.Member(HostPort("ALPHA:5")).Id(), 3);

  // The Member returned here is a temporary, yet the priority survives it because the map it wrote
  // to belongs to rs.Members.
  rs.Member(HostPort("alpha:5")).SetPriority(0);
  EXPECT_EQ(rs.Member(HostPort("alpha:5")).Priority(), 0);
  auto [by_id, found] = rs.MemberFromId(1);
  EXPECT_TRUE(found);
  by_id.SetArbiterOnly(true);
  EXPECT_TRUE(rs.IsArbiter(HostPort("B:1")));

  // An unknown host yields a Member over a map outside the set, so this write is lost without an
  // error. Callers that need to know must ask HasMember first.
  rs.Member(HostPort("nobody:1")).SetPriority(7);
  for (const auto& doc : rs.Members) EXPECT_NE(Member(doc).Priority(), 7);
  EXPECT_FALSE(rs.MemberFromId(9).second);
}

// Id() gives 0 when "_id" is absent, so a search for 0 stops at the second member, a:1, before it
// reaches the third, which states 0 explicitly.
TEST(ReplSetConfigTest, MemberFromIdZeroFindsAMissingId) {
  ReplSetConfig rs = Rs({Doc({{"_id", F64{2}}}), Doc({{"host", "a:1"}}), Doc({{"_id", F64{0}}})});
  auto [m, found] = rs.MemberFromId(0);
  EXPECT_TRUE(found);
  EXPECT_EQ(m.HostPort().text(), "a:1");
}

// The free functions accept a null set, so callers need no check of their own. All the yes-or-no
// answers are false except IsLowestThatCanBecomePrimary, which is true.
TEST(ReplSetConfigTest, AbsentReplicaSet) {
  const ReplSetConfig* none = nullptr;
  ConnParams cp{HostPort("a:1"), false};
  EXPECT_FALSE(HasMember(none, HostPort("a:1")));
  EXPECT_TRUE(MemberOf(none, HostPort("a:1")).doc()->empty());
  EXPECT_FALSE(MemberFromId(none, 0).second);
  EXPECT_FALSE(IsArbiter(none, HostPort("a:1")));
  EXPECT_FALSE(IsDelayed(none, HostPort("a:1")));
  EXPECT_TRUE(IsLowestThatCanBecomePrimary(none, {}, cp));
  EXPECT_FALSE(IsOnlyNonArbiter(none, cp));
  EXPECT_FALSE(IsOnlyPriorityNode(none, HostPort("a:1")));
  EXPECT_FALSE(IsOnlyDataBearingNode(none, HostPort("a:1")));
}

// Takes out all the matches, not just the first: a:1, A:1 and the later a:1 go, leaving x:1 before
// y:1. A host that matches nothing leaves the set as it was.
TEST(ReplSetConfigTest, RemoveHostOnIgnoresCaseAndKeepsOrder) {
  ReplSetConfig rs = Rs({Doc({{"host", "x:1"}}), Doc({{"host", "a:1"}}), Doc({{"host", "A:1"}}), Doc({{"host", "y:1"}}),
                         Doc({{"host", "a:1"}})});
  rs.RemoveHostOn(HostPort("a:1"));
  EXPECT_EQ(rs.MemberHostPorts(), (std::vector<HostPort>{HostPort("x:1"), HostPort("y:1")}));
  rs.RemoveHostOn(HostPort("none:1"));
  EXPECT_EQ(rs.Members.size(), 2u);
}

TEST(ReplSetConfigTest, LowestThatCanBecomePrimary) {
  const ConnParams b{HostPort("b:1"), false};
  // a:1 sorts first, but priority 0 bars it from becoming primary, so b:1 is the lowest candidate.
  ReplSetConfig low_priority = Rs({Doc({{"host", "a:1"}, {"priority", F64{0}}}), Doc({{"host", "b:1"}})});
  EXPECT_TRUE(low_priority.IsLowestThatCanBecomePrimary({}, b));

  ReplSetConfig both = Rs({Doc({{"host", "a:1"}}), Doc({{"host", "b:1"}})});
  EXPECT_FALSE(both.IsLowestThatCanBecomePrimary({}, b));
  // The list adjusts the candidates. An entry whose flag is true takes that host out, which clears
  // the way for b:1; an entry with the flag false changes nothing.
  EXPECT_TRUE(both.IsLowestThatCanBecomePrimary({{HostPort("a:1"), true}}, b));
  EXPECT_FALSE(both.IsLowestThatCanBecomePrimary({{HostPort("a:1"), false}}, b));
  // The flag applies to the target too: b:1 was eligible in this set until the list named it.
  EXPECT_FALSE(low_priority.IsLowestThatCanBecomePrimary({{HostPort("b:1"), true}}, b));

  // Exact comparison: alpha:5 sorts after ALPHA:5, so it does not stand in the way.
  ReplSetConfig lower_case = Rs({Doc({{"host", "alpha:5"}})});
  // The host is found as a member regardless of case, but ordering goes by character code, where
  // 'A' (65) comes before 'a' (97).
  EXPECT_TRUE(lower_case.HasMember(HostPort("ALPHA:5")));
  EXPECT_TRUE(lower_case.IsLowestThatCanBecomePrimary({}, ConnParams{HostPort("ALPHA:5"), false}));
  // A target that cannot become primary itself is not eligible.
  ReplSetConfig hidden = Rs({Doc({{"host", "b:1"}, {"hidden", true}})});
  EXPECT_FALSE(hidden.IsLowestThatCanBecomePrimary({}, b));
}

// Each question asks whether the given host has the property and no other member does. Being the
// sole host asked about is not enough, as the set made up of arbiters shows.
TEST(ReplSetConfigTest, OnlyNodeTests) {
  const ConnParams a{HostPort("a:1"), false};
  ReplSetConfig arbiters = Rs(
      {Doc({{"host", "x:1"}, {"arbiterOnly", true}}), Doc({{"host", "y:1"}, {"arbiterOnly", true}})});
  EXPECT_FALSE(arbiters.IsOnlyNonArbiter(a));
  ReplSetConfig one = Rs({Doc({{"host", "x:1"}, {"arbiterOnly", true}}), Doc({{"host", "a:1"}}),
                          Doc({{"host", "y:1"}, {"arbiterOnly", true}})});
  EXPECT_TRUE(one.IsOnlyNonArbiter(a));
  EXPECT_TRUE(one.IsOnlyDataBearingNode(HostPort("a:1")));
  EXPECT_TRUE(one.IsOnlyPriorityNode(HostPort("a:1")));
  EXPECT_FALSE(one.IsOnlyDataBearingNode(HostPort("x:1")));

  // b:1 has priority 0, so it does not compete as a priority node, but it still holds data and is
  // not an arbiter. Only the first question therefore stays true for a:1.
  ReplSetConfig two = Rs({Doc({{"host", "a:1"}}), Doc({{"host", "b:1"}, {"priority", F64{0}}})});
  EXPECT_TRUE(two.IsOnlyPriorityNode(HostPort("a:1")));
  EXPECT_FALSE(two.IsOnlyDataBearingNode(HostPort("a:1")));
  EXPECT_FALSE(two.IsOnlyNonArbiter(a));
  // A member found ignoring case is then counted as another member (exact comparison).
  EXPECT_FALSE(two.IsOnlyPriorityNode(HostPort("A:1")));
}

// Checks which keys are written. "members" and "settings" appear even when unset, as an empty list
// and null, while a protocol version of 0 appears only when forced.
TEST(ReplSetConfigTest, ToMapKeySets) {
  ReplSetConfig forced;
  forced.Id = "rs0";
  forced.ForceProtocolVersion = true;
  forced.WriteConcernMajorityJournalDefault = "";
  TextMap m = forced.ToMap();
  EXPECT_EQ(
      Value(m),
      Value(TextMap{{"_id", "rs0"}, {"members", util::List{}}, {"settings", nullptr}, {"protocolVersion", I64{0}}}));

  ReplSetConfig full = Rs({Doc({{"host", "a:1"}})});
  full.Version = 3;
  full.Configsvr = true;
  // The field is text, but the map receives a real boolean. Only exact spellings convert; "TRUE"
  // further down leaves the key out.
  full.WriteConcernMajorityJournalDefault = "false";
  full.Settings = Doc({{"chainingAllowed", false}});
  TextMap f = full.ToMap();
  EXPECT_EQ(f["version"], Value(I64{3}));
  EXPECT_EQ(f["configsvr"], Value(true));
  EXPECT_EQ(f["writeConcernMajorityJournalDefault"], Value(false));
  // Settings are shared with the map rather than copied, so an edit through either one shows in
  // both.
  EXPECT_EQ(f["settings"].TextMapPtr(), full.Settings);
  EXPECT_EQ(f.count("protocolVersion"), 0u);
  // Members are normalized on the way out, to nine keys each, while the source member keeps its
  // single key.
  EXPECT_EQ(f["members"].AsList()->at(0).AsTextMap()->size(), 9u);
  EXPECT_EQ(full.Members[0]->size(), 1u);

  full.WriteConcernMajorityJournalDefault = "TRUE";
  EXPECT_EQ(full.ToMap().count("writeConcernMajorityJournalDefault"), 0u);
}

// Compares the whole text, so any change to order or punctuation shows up here. Members print
// through their getters: the second has no "_id" and prints id:0.
TEST(ReplSetConfigTest, StringForm) {
  ReplSetConfig rs = Rs({Doc({{"_id", F64{1}}, {"host", "a:1"}, {"tags", TextMap{{"dc", "e"}}}}),
                         Doc({{"host", "b:1"}, {"priority", F64{0.5}}})});
  EXPECT_EQ(rs.String(),
            "ReplSetConfig{id=rs0,version=0,configsvr=false,protocolVersion=0,forceProtocolVersion=false,"
            "writeConcernMajorityJournalDefault=,members="
            "{id:1,HostPort:a:1,ArbiterOnly:falsePriority:1,Hidden:false,SlaveDelay:0,Votes:1,Tags:map[dc:e]},"
            "{id:0,HostPort:b:1,ArbiterOnly:falsePriority:0.5,Hidden:false,SlaveDelay:0,Votes:1,Tags:map[]},"
            "settings=map[]}");
}

}  // namespace repl_set_config_test
}  // namespace orvo::core
