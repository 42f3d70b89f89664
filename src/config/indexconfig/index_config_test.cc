/*
 * Checks which entries count as incomplete, and follows one full and one sparse entry from JSON
 * through the index document and the printed text. The full entry is also encoded and decoded
 * again, so a field lost or renamed on either side shows up as a difference.
 */
#include "config/indexconfig/index_config.h"

#include <gtest/gtest.h>

#include "util/base/format.h"
#include "util/base/record.h"

namespace orvo::config::indexconfig {
namespace index_config_test {

using util::F64;
using util::List;
using util::TextMap;
using util::Value;

TEST(IndexConfigTest, IsIncomplete) {
  struct Case {
    IndexConfig ic;
    bool incomplete;
  };
  // The first four rows each lack one required part: key list, replica set, database, collection.
  // The last has no options and a default collation, and still counts as complete.
  const Case cases[] = {
      {{{}, "rs", "db", "c", nullptr, nullptr}, true},
      {{{List{"a", F64{1}}}, "", "db", "c", nullptr, nullptr}, true},
      {{{List{"a", F64{1}}}, "rs", "", "c", nullptr, nullptr}, true},
      {{{List{"a", F64{1}}}, "rs", "db", "", nullptr, nullptr}, true},
      {{{List{"a", F64{1}}}, "rs", "db", "c", std::make_shared<kesh::Collation>(), nullptr}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ic.IsIncomplete(), c.incomplete) << c.ic.String();
}

TEST(IndexConfigTest, DecodeAndDocument) {
  // The odd casing of RSNAME and Strength is deliberate: keys must match whatever their case,
  // inside the collation too.
  auto [ic, err] = util::DecodeJson<IndexConfig>(
      R"({"key":[["a",1],["b",-1]],"RSNAME":"rs","dbName":"db","collectionName":"c",
          "collation":{"locale":"fr","Strength":2},"options":{}})");
  ASSERT_FALSE(err) << util::ToText(err);
  EXPECT_EQ(ic.RsName, "rs");
  ASSERT_NE(ic.Collation, nullptr);
  EXPECT_EQ(ic.Collation->locale, "fr");
  EXPECT_EQ(ic.Collation->strength, 2);
  ASSERT_NE(ic.Options, nullptr);
  EXPECT_TRUE(ic.Options->empty());

  TextMap m = ic.ToMap();
  EXPECT_EQ(m["key"], Value(List{List{"a", F64{1}}, List{"b", F64{-1}}}));
  // Compares pointers: the document must hold the same options map, not an equal copy.
  EXPECT_EQ(m["options"].TextMapPtr(), ic.Options);
  // The input sets two collation settings, yet all nine must appear, the others with their zero
  // values.
  EXPECT_EQ(m["collation"], Value(TextMap{{"locale", "fr"},
                                          {"caseLevel", false},
                                          {"caseFirst", ""},
                                          {"strength", util::Int{2}},
                                          {"numericOrdering", false},
                                          {"alternate", ""},
                                          {"maxVariable", ""},
                                          {"normalization", false},
                                          {"backwards", false}}));
  // The runs of spaces are empty settings: one between false and 2, two between 2's false and the
  // next false.
  EXPECT_EQ(ic.String(),
            "IndexConfig{Key: [[a 1] [b -1]] ; Rs: rs ; Db: db ; Collection: c ; "
            "Collation: &{fr false  2 false   false false} ; Options: map[]}");

  auto [json, jerr] = util::EncodeJson(ic);
  ASSERT_FALSE(jerr);
  // Compares just the start of the text; the decoding below covers the collation and options.
  EXPECT_EQ(json.rfind(R"({"Key":[["a",1],["b",-1]],"RsName":"rs","DbName":"db","CollectionName":"c",)", 0), 0u)
      << json;
  auto [again, err2] = util::DecodeJson<IndexConfig>(json);
  ASSERT_FALSE(err2) << util::ToText(err2);
  EXPECT_TRUE(util::DeepEqual(again, ic));
}

// Absent optional parts stay null and out of the index document, while the three names are written
// even when empty. The missing collectionName reads as an empty string.
TEST(IndexConfigTest, BareIndex) {
  auto [ic, err] = util::DecodeJson<IndexConfig>(R"({"key":[["a",1]],"rsName":"","dbName":"db"})");
  ASSERT_FALSE(err) << util::ToText(err);
  EXPECT_EQ(ic.Options, nullptr);
  EXPECT_EQ(ic.Collation, nullptr);
  EXPECT_EQ(Value(ic.ToMap()),
            Value(TextMap{
                {"collectionName", ""}, {"dbName", "db"}, {"rsName", ""}, {"key", List{Value(List{"a", F64{1}})}}}));
  EXPECT_EQ(ic.String(),
            "IndexConfig{Key: [[a 1]] ; Rs:  ; Db: db ; Collection:  ; Collation: <nil> ; Options: map[]}");
  // A collation that is text instead of an object must fail to decode.
  EXPECT_TRUE(util::DecodeJson<IndexConfig>(R"({"collation":"fr"})").err);
}

}  // namespace index_config_test
}  // namespace orvo::config::indexconfig
