/*
 * Checks the bound conversions in both directions, their error texts, the two kinds of list
 * equality, and the zone range built from them. Most tests walk a table of cases and print the
 * failing row's type and text. The expected strings are compared exactly, so rewording an error or
 * debug message in the code under test breaks them. The cases share no state and can run in any
 * order.
 */
#include "core/tag_min_max.h"
#include "core/tag.h"

#include <gtest/gtest.h>

#include "kesh/date_time.h"
#include "kesh/decimal128.h"
#include "kesh/min_max_key.h"
#include "kesh/object_id.h"
#include "kesh/timestamp.h"
#include "util/base/format.h"
#include "util/testing/log_capture.h"

namespace orvo::core {
namespace tag_min_max_test {

using util::Value;

// Builds a bound on the heap, since the lists hold shared pointers; the arguments follow the
// member order Field, FieldType, Value.
std::shared_ptr<TagMinMax> B(std::string field, std::string type, std::string value) {
  return std::make_shared<TagMinMax>(TagMinMax{std::move(field), std::move(type), std::move(value)});
}

// Sends each text to a driver value, back to a bound, and to a driver value again. The first trip
// may change the spelling or the type name; the second must then give an equal value.
TEST(TagMinMaxTest, EveryTypeBothWays) {
  struct Case {
    const char* type;
    const char* text;
    const char* want_type;  // the bound read back from the driver value
    const char* want_text;
  };
  // Rows where the last column differs from the second show the rewriting: "+007" loses its sign
  // and zeros, "0.50" its last zero, and "1e21" its exponent. Decimals keep theirs, so "123.450"
  // returns unchanged. The second row changes type, because a string of 24 hex digits reads back
  // as "oid".
  const Case cases[] = {
      {"string", "abc", "string", "abc"},
      {"string", "0123456789abcdef01234567", "oid", "0123456789abcdef01234567"},
      {"oid", "0123456789ABCDEF01234567", "oid", "0123456789abcdef01234567"},
      {"integer", "-2147483648", "integer", "-2147483648"},
      {"integer", "+007", "integer", "7"},
      {"long", "2147483648", "long", "2147483648"},
      {"long", "-9223372036854775808", "long", "-9223372036854775808"},
      {"double", "1", "double", "1"},
      {"double", "0.50", "double", "0.5"},
      {"double", "1e21", "double", "1000000000000000000000"},
      {"double", "-0.000001", "double", "-0.000001"},
      {"double", "NaN", "double", "NaN"},
      {"double", "-Inf", "double", "-Inf"},
      {"decimal", "123.450", "decimal", "123.450"},
      {"decimal", "-0", "decimal", "-0"},
      {"decimal", "1E+300", "decimal", "1E+300"},
      {"date", "-1", "date", "-1"},
      {"date", "0", "date", "0"},
      // 9999-12-31 and a date before 1678: both beyond int64 nanoseconds.
      {"date", "253402214400000", "date", "253402214400000"},
      {"date", "-10000000000000", "date", "-10000000000000"},
      {"date", "9223372036854775807", "date", "9223372036854775807"},
      {"timestamp", "+42", "timestamp", "42"},
      {"timestamp", "7306049012263862273", "timestamp", "7306049012263862273"},
      {"minKey", "", "minKey", "1"},
      {"maxKey", "anything", "maxKey", "1"},
  };
  for (const auto& c : cases) {
    TagMinMax in{"f", c.type, c.text};
    auto [v, err] = in.ToOrvoDbValue();
    ASSERT_FALSE(err) << c.type << " " << c.text << ": " << util::ToText(err);
    auto [back, err2] = OrvoDbValueToTagMinMax("f", v);
    // Has to be an ASSERT: back is null after a failure, and the lines below dereference it.
    ASSERT_FALSE(err2) << c.type << " " << c.text << ": " << util::ToText(err2);
    EXPECT_EQ(back->Field, "f");
    EXPECT_EQ(back->FieldType, c.want_type) << c.type << " " << c.text;
    EXPECT_EQ(back->Value, c.want_text) << c.type << " " << c.text;
    // And once more from the bound read back: the same driver value, unless the type changed.
    auto [again, err3] = back->ToOrvoDbValue();
    ASSERT_FALSE(err3) << util::ToText(err3);
    // NaN is unequal to itself, so equality would fail on a correct result; a row whose type
    // changed now yields another kind of value, such as an ObjectId for a string.
    if (std::string(c.text) != "NaN" && std::string(c.type) == c.want_type) {
      EXPECT_EQ(again, v) << c.type << " " << c.text;
    }
  }
}

// Pins the kind of value that each type name yields, which the round trip alone could hide.
TEST(TagMinMaxTest, ValueKindsFromText) {
  struct Case {
    const char* type;
    const char* text;
    Value want;
  };
  // The same text "5" must become a 32-bit integer, a 64-bit integer, a double or a timestamp,
  // depending on the type name alone. The first row shows that "string" stays a string on the way
  // out even when it looks like an id.
  const Case cases[] = {
      {"string", "0123456789abcdef01234567", Value("0123456789abcdef01234567")},
      {"integer", "5", Value(util::I32{5})},
      {"long", "5", Value(util::I64{5})},
      {"double", "5", Value(5.0)},
      {"date", "-1", Value::Of<kesh::DateTime>(-1)},
      {"timestamp", "5", Value::Of<kesh::Timestamp>(5)},
      {"minKey", "", Value::Of<kesh::MinKey>()},
      {"maxKey", "", Value::Of<kesh::MaxKey>()},
  };
  for (const auto& c : cases) {
    auto [v, err] = TagMinMax{"f", c.type, c.text}.ToOrvoDbValue();
    ASSERT_FALSE(err) << util::ToText(err);
    EXPECT_EQ(v, c.want) << c.type;
  }
  // Kept apart from the table because the id is compared through its hex text, which comes back in
  // lower case.
  auto [oid, err] = TagMinMax{"f", "oid", "0123456789ABCDEF01234567"}.ToOrvoDbValue();
  ASSERT_FALSE(err);
  ASSERT_NE(oid.As<kesh::ObjectId>(), nullptr);
  EXPECT_EQ(oid.As<kesh::ObjectId>()->Hex(), "0123456789abcdef01234567");
}

// Covers texts that do not parse as their type, and type names that are not recognised.
TEST(TagMinMaxTest, TextFailures) {
  struct Case {
    const char* type;
    const char* text;
    const char* want;  // the whole error text, or empty to only require an error
  };
  // The oid rows have 23 digits, 25 digits, and 24 characters with a "g" among them. The numeric
  // limits are missed by one: 2147483648 for 32 bits and 9223372036854775808 for 64. "Long" fails
  // because names are matched with their case.
  const Case cases[] = {
      {"oid", "0123456789abcdef0123456", "Error converting into ObjectId: 0123456789abcdef0123456"},
      {"oid", "0123456789abcdef012345678", "Error converting into ObjectId: 0123456789abcdef012345678"},
      {"oid", "0123456789abcdef0123456g", "Error converting into ObjectId: 0123456789abcdef0123456g"},
      {"integer", "2147483648", "ParseInt: parsing \"2147483648\": value out of range"},
      {"integer", "x", ""},
      {"long", "1.5", ""},
      {"double", "abc", ""},
      {"date", "", ""},
      {"timestamp", "9223372036854775808", ""},
      {"decimal", "1.2.3", ""},
      {"Long", "5", "unsupported type: Long of value 5 (string)"},
      {"bool", "true", "unsupported type: bool of value true (string)"},
      {"int", "5", "unsupported type: int of value 5 (string)"},
  };
  for (const auto& c : cases) {
    auto [v, err] = TagMinMax{"f", c.type, c.text}.ToOrvoDbValue();
    ASSERT_TRUE(err) << c.type << " " << c.text;
    // An empty expectation skips the comparison, which leaves the parser's own wording free to
    // change.
    if (*c.want) {
      EXPECT_EQ(util::ToText(err), c.want);
    }
  }
}

// Starts from driver values, including kinds that ToOrvoDbValue does not produce, such as
// util::Int.
TEST(TagMinMaxTest, DriverValuesToBounds) {
  struct Case {
    Value v;
    const char* type;
    const char* text;
  };
  // The last rows fix how part milliseconds are dropped: -1500000 nanoseconds is -1.5 ms and gives
  // "-1", so the rounding goes toward zero, not down to "-2".
  const Case cases[] = {
      {Value(util::Int{2147483648LL}), "integer", "2147483648"},
      {Value(util::I32{-3}), "integer", "-3"},
      {Value(0.5), "double", "0.5"},
      {Value::Of<kesh::DateTime>(-1, 500000), "date", "0"},
      {Value::Of<kesh::DateTime>(kesh::DateTime::FromUnixNanos(-1500000)), "date", "-1"},
  };
  for (const auto& c : cases) {
    auto [b, err] = OrvoDbValueToTagMinMax("k", c.v);
    ASSERT_FALSE(err) << util::ToText(err);
    EXPECT_EQ(b->FieldType, c.type);
    EXPECT_EQ(b->Value, c.text);
  }
  // A native int beyond 32 bits reads back as "integer" and then no longer converts.
  auto [wide, err] = OrvoDbValueToTagMinMax("k", Value(util::Int{2147483648LL}));
  ASSERT_FALSE(err);
  EXPECT_TRUE(wide->ToOrvoDbValue().err);

  struct Bad {
    Value v;
    const char* want;
  };
  // The message carries the field name, the value as readable JSON and its type name; the absent
  // value prints as null with type <nil>.
  const Bad bad[] = {
      {Value(true), "unsupported (key,value)=(k,true) (type of value = bool)"},
      {Value(), "unsupported (key,value)=(k,null) (type of value = <nil>)"},
      {Value(util::List{Value(1)}), "unsupported (key,value)=(k,[1]) (type of value = []interface {})"},
      {Value(util::U32{1}), "unsupported (key,value)=(k,1) (type of value = uint32)"},
  };
  for (const auto& c : bad) {
    auto [b, err2] = OrvoDbValueToTagMinMax("k", c.v);
    ASSERT_TRUE(err2);
    EXPECT_EQ(util::ToText(err2), c.want);
    // A failed conversion must hand back no bound at all.
    EXPECT_EQ(b, nullptr);
  }
}

TEST(TagMinMaxTest, ListConversionsStopAtTheFirstFailure) {
  auto [doc, err] = ToOrvoDbValues({B("a", "long", "1"), B("b", "string", "x")});
  // A null context is enough for these calls, as the comparison below also shows.
  ASSERT_FALSE(err);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.elems()[0].name, "a");
  EXPECT_EQ(doc.elems()[1].value, Value("x"));
  auto [back, err2] = ToTagMinMaxValues(doc);
  ASSERT_FALSE(err2);
  // Order matters in this comparison, so it also proves that both conversions keep the order of
  // the list.
  EXPECT_TRUE(TagMinMaxSliceEquals(back, {B("a", "long", "1"), B("b", "string", "x")}, nullptr));

  // Both "b" and "c" would fail; getting the message about "nope" shows that the first failure is
  // the one reported.
  auto [bad, err3] = ToOrvoDbValues({B("a", "long", "1"), B("b", "nope", "x"), B("c", "oid", "")});
  ASSERT_TRUE(err3);
  EXPECT_EQ(util::ToText(err3), "unsupported type: nope of value x (string)");
  // "a" had already converted, yet nothing of it is returned.
  EXPECT_TRUE(bad.empty());
  EXPECT_TRUE(ToOrvoDbValues({}).value.empty());
  EXPECT_TRUE(ToTagMinMaxValues(kesh::Document()).value.empty());
  // The same rule in the other direction: the number converts, the boolean does not, and the list
  // comes back empty.
  auto [none, err4] = ToTagMinMaxValues(kesh::Document{{"a", Value(1)}, {"b", Value(false)}});
  EXPECT_TRUE(err4);
  EXPECT_TRUE(none.empty());
}

// Contrasts the list comparison, where position counts, with the zone range comparison, where it
// does not.
TEST(TagMinMaxTest, EqualityOrderedAndAsMultiset) {
  EXPECT_TRUE(Equals(static_cast<const TagMinMax*>(nullptr), nullptr));
  EXPECT_FALSE(Equals(B("a", "long", "1").get(), nullptr));
  // Both texts mean one, but equality is by text; the next check differs in the type name alone.
  EXPECT_FALSE(B("a", "long", "1")->Equals(B("a", "long", "01").get()));
  EXPECT_FALSE(B("a", "long", "1")->Equals(B("a", "integer", "1").get()));

  // The same two bounds in opposite orders, used for both kinds of comparison.
  TagMinMaxes ab{B("a", "long", "1"), B("b", "long", "2")};
  TagMinMaxes ba{B("b", "long", "2"), B("a", "long", "1")};
  EXPECT_TRUE(TagMinMaxSliceEquals({}, TagMinMaxes(), nullptr));

  {
    // Of the comparisons, just the two refusals run while this object lives, so exactly two
    // messages are expected.
    util::test_support::LogCapture capture;
    EXPECT_FALSE(TagMinMaxSliceEquals(ab, ba, nullptr));
    EXPECT_FALSE(TagMinMaxSliceEquals(ab, {ab[0]}, nullptr));
    const std::string a_text = util::Sprintf("%v", ab);
    EXPECT_EQ(a_text,
              "[core.TagMinMax(Field=a, FieldType=long, Value=1) core.TagMinMax(Field=b, FieldType=long, Value=2)]");
    // Comparing the whole vector also catches a missing, extra or reordered message: first the
    // mismatch at index 0, then the different lengths.
    EXPECT_EQ(capture.Messages(),
              (std::vector<std::string>{
                  util::Sprintf("TagMinMax a = %v does not equal TagMinMax b = %v because tagMinMax at idx = 0, "
                                "a = (%v) but b = (%v) .",
                                ab, ba, ab[0], ba[0]),
                  util::Sprintf("TagMinMax a = %v does not equal TagMinMax b = %v because they are different lengths.",
                                ab, TagMinMaxes{ab[0]})}));
  }
  EXPECT_TRUE(TagMinMaxSliceEquals(ab, {B("a", "long", "1"), B("b", "long", "2")}, nullptr));

  Tag t1{"db.c", ab, ba, "z"};
  Tag t2{"db.c", ba, ab, "z"};
  EXPECT_TRUE(t1.Equals(&t2, nullptr));
  // Has the same length as the other upper bound, and each of its elements occurs there, but "a"
  // is in it twice. Equality must count duplicates, not just look for each element.
  Tag t3{"db.c", ab, {B("a", "long", "1"), B("a", "long", "1")}, "z"};
  EXPECT_FALSE(t1.Equals(&t3, nullptr));
  EXPECT_TRUE(Equals(static_cast<const Tag*>(nullptr), nullptr, nullptr));
  EXPECT_FALSE(Equals(&t1, nullptr, nullptr));
}

// Follows one range through its map, its database form and back.
TEST(TagTest, MapsAndDatabaseForm) {
  Tag t{"db.c", {B("a", "minKey", "")}, {B("a", "date", "253402214400000")}, "zone"};
  util::TextMap m = t.ToMap();
  // The map keeps the bound's texts as they stand, so the empty minKey value stays empty here.
  EXPECT_EQ(Value(m),
            Value(util::TextMap{
                {"ns", "db.c"},
                {"min", util::List{util::TextMap{{"field", "a"}, {"fieldType", "minKey"}, {"value", ""}}}},
                {"max", util::List{util::TextMap{{"field", "a"}, {"fieldType", "date"}, {"value", "253402214400000"}}}},
                {"tag", "zone"}}));
  EXPECT_TRUE(Tag{}.ToMap()["min"].IsNull());

  auto [db, err] = t.ToOrvoDbTag();
  ASSERT_FALSE(err);
  EXPECT_EQ(db->Ns, "db.c");
  EXPECT_EQ(db->Tag, "zone");
  ASSERT_EQ(db->Id.size(), 2u);
  EXPECT_EQ(db->Id.elems()[0].name, "ns");
  EXPECT_EQ(db->Id.elems()[1].name, "min");
  // The lower bound is stored twice, inside Id and as Min, and the two must agree.
  EXPECT_EQ(db->Id.elems()[1].value, Value::Of<kesh::Document>(db->Min));
  EXPECT_EQ(*db->Max.Find("a"), Value::Of<kesh::DateTime>(253402214400000LL));

  auto [back, err2] = db->ToTag();
  ASSERT_FALSE(err2);
  // Differs from t in one text: the minKey value went out as "" and reads back as "1", so
  // comparing with t itself would fail.
  Tag want{"db.c", {B("a", "minKey", "1")}, {B("a", "date", "253402214400000")}, "zone"};
  EXPECT_TRUE(back->Equals(&want, nullptr)) << back->String();

  // The upper bound's failure comes back although the lower bound converted.
  Tag bad{"db.c", {B("a", "long", "1")}, {B("a", "long", "x")}, "zone"};
  auto [none, err3] = bad.ToOrvoDbTag();
  EXPECT_TRUE(err3);
  EXPECT_EQ(none, nullptr);

  // An absent input is not an error: both the value and the error are empty.
  EXPECT_EQ(ToOrvoDbTag(nullptr).value, nullptr);
  EXPECT_FALSE(ToOrvoDbTag(nullptr).err);
  EXPECT_EQ(ToTag(nullptr).value, nullptr);
}

// Relies on the DVT_RECORD names, which map keys such as "fieldType" to the members.
TEST(TagTest, DecodesFromTheDocument) {
  auto [t, err] = util::DecodeJson<Tag>(
      R"({"ns":"db.c","min":[{"field":"a","fieldType":"long","value":"1"}],"max":[],"tag":"z"})");
  ASSERT_FALSE(err) << util::ToText(err);
  ASSERT_EQ(t.Min.size(), 1u);
  EXPECT_EQ(t.Min[0]->FieldType, "long");
  EXPECT_EQ(t.Tag, "z");
  // Formatting a list prints the contents of its bounds, not the pointers; the debug messages
  // depend on this.
  EXPECT_EQ(util::Sprintf("%v", t.Min), "[core.TagMinMax(Field=a, FieldType=long, Value=1)]");
}

}  // namespace tag_min_max_test
}  // namespace orvo::core
