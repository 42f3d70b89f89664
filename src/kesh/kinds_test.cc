/*
 * Pins the exact text, JSON, equality and parsing of the driver's value kinds. Where a kind is
 * wrapped in a util::Value, Sprintf gives its text with %v and its type name with %T, while
 * JsonText gives the JSON separately. Expected strings are compared whole, so a changed space,
 * escape or element order fails a test. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "kesh/collation.h"
#include "kesh/date_time.h"
#include "kesh/document.h"
#include "kesh/element_kinds.h"
#include "kesh/min_max_key.h"
#include "kesh/object_id.h"
#include "kesh/role.h"
#include "kesh/timestamp.h"
#include "kesh/user.h"
#include "util/base/format.h"

namespace orvo::kesh {
namespace kinds_test {

using util::Value;

// An id is exactly 24 hex digits in either case. The bad texts have 23 digits, 25 digits, a g,
// nothing at all, and a space that still leaves the length at 24.
TEST(ObjectIdTest, ValidityAndText) {
  struct Case {
    const char* text;
    bool valid;
  };
  // clang-format off
  const Case cases[] = {
      {"5a1b2c3d4e5f60718293a4b5",  true},
      {"5A1B2C3D4E5F60718293A4B5",  true},
      {"5a1b2c3d4e5f60718293a4b",   false},
      {"5a1b2c3d4e5f60718293a4b5c", false},
      {"5a1b2c3d4e5f60718293a4bg",  false},
      {"",                          false},
      {"5a1b2c3d4e5f6071 293a4b5",  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectId::IsValidHex(c.text), c.valid) << c.text;
    // The check and the parser must agree on each text, so that a text passed by IsValidHex does
    // not then fail in FromHex.
    auto [id, err] = ObjectId::FromHex(c.text);
    EXPECT_EQ(err.ok(), c.valid) << c.text;
  }
  // The case of the input is not kept: upper-case digits are written in lower case, and the value
  // equals the one parsed from lower-case digits.
  Value v = Value::Of<ObjectId>(ObjectId::FromHex("5A1B2C3D4E5F60718293A4B5").value);
  EXPECT_EQ(util::Sprintf("%v|%T|%#v", v, v, v),
            "5a1b2c3d4e5f60718293a4b5|kesh.ObjectId|kesh.ObjectId(\"5a1b2c3d4e5f60718293a4b5\")");
  EXPECT_EQ(v.AsObject()->JsonText(), "\"5a1b2c3d4e5f60718293a4b5\"");
  EXPECT_EQ(v, Value::Of<ObjectId>(ObjectId::FromHex("5a1b2c3d4e5f60718293a4b5").value));
}

TEST(DateTimeTest, TextAcrossTheWholeRange) {
  struct Case {
    DateTime t;
    const char* text;
    const char* json;
  };
  // Times before 1970 must borrow from the previous second: -1 ms is 23:59:59.999 of the day
  // before. Trailing zeros of the fraction are dropped, so 1500 ms ends in 1.5. The two INT64
  // limits need years of more than four digits and a negative year, and -500000 ns shows that the
  // text keeps parts below a millisecond.
  const Case cases[] = {
      {DateTime(0), "1970-01-01 00:00:00 +0000 UTC", "\"1970-01-01T00:00:00Z\""},
      {DateTime(-1), "1969-12-31 23:59:59.999 +0000 UTC", "\"1969-12-31T23:59:59.999Z\""},
      {DateTime(1500), "1970-01-01 00:00:01.5 +0000 UTC", "\"1970-01-01T00:00:01.5Z\""},
      {DateTime(253402300799999), "9999-12-31 23:59:59.999 +0000 UTC", "\"9999-12-31T23:59:59.999Z\""},
      {DateTime(951782400000), "2000-02-29 00:00:00 +0000 UTC", "\"2000-02-29T00:00:00Z\""},
      {DateTime(INT64_MAX), "292278994-08-17 07:12:55.807 +0000 UTC", "\"292278994-08-17T07:12:55.807Z\""},
      {DateTime(INT64_MIN), "-292275055-05-16 16:47:04.192 +0000 UTC", "\"-292275055-05-16T16:47:04.192Z\""},
      {DateTime::FromUnixNanos(-500000), "1969-12-31 23:59:59.9995 +0000 UTC", "\"1969-12-31T23:59:59.9995Z\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.String(), c.text);
    EXPECT_EQ(c.t.JsonText(), c.json);
  }
}

TEST(DateTimeTest, MillisTruncateTowardZero) {
  EXPECT_EQ(DateTime::FromUnixNanos(-500000).UnixMillis(), 0);
  EXPECT_EQ(DateTime::FromUnixNanos(-1500000).UnixMillis(), -1);
  EXPECT_EQ(DateTime::FromUnixNanos(1999999).UnixMillis(), 1);
  EXPECT_EQ(DateTime(-1).UnixMillis(), -1);
  EXPECT_EQ(DateTime(INT64_MAX).UnixMillis(), INT64_MAX);
  // Equality is about the instant, not the stored pair: 4 ms plus 1000000 ns is 5 ms.
  EXPECT_TRUE(DateTime(5, 0).Equals(DateTime(4, 1000000)));
  Value v = Value::Of<DateTime>(1);
  EXPECT_EQ(util::Sprintf("%T", v), "kesh.DateTime");
}

TEST(TimestampTest, PartsAndText) {
  Timestamp t = Timestamp::FromParts(1700000000, 7);
  EXPECT_EQ(t.seconds(), 1700000000u);
  EXPECT_EQ(t.increment(), 7u);
  // The seconds fill the upper 32 bits and the increment the lower: 1700000000 * 4294967296 + 7.
  EXPECT_EQ(t.value(), 7301444403200000007);
  Value v = Value::Of<Timestamp>(t);
  EXPECT_EQ(util::Sprintf("%v %T", v, v), "7301444403200000007 kesh.Timestamp");
  EXPECT_EQ(v.AsObject()->JsonText(), "7301444403200000007");
}

TEST(MinMaxKeyTest, Forms) {
  Value lo = Value::Of<MinKey>(), hi = Value::Of<MaxKey>();
  EXPECT_EQ(util::Sprintf("%v %T %v %T", lo, lo, hi, hi), "MinKey kesh.MinKey MaxKey kesh.MaxKey");
  // Two separately made MinKey values are equal, but a MinKey never equals a MaxKey.
  EXPECT_EQ(lo, Value::Of<MinKey>());
  EXPECT_FALSE(lo == hi);
  EXPECT_EQ(lo.AsObject()->JsonText(), "{\"$minKey\":1}");
}

// Elements keep the order they were given or appended in, in both the text and the JSON. An empty
// Value is <nil> in the text and null in the JSON.
TEST(DocumentTest, TextJsonAndMapForms) {
  Document d{{"serverStatus", 1}, {"locks", false}, {"tags", util::List{"a", 2.5}}};
  d.Append("sub", Value::Of<Document>(Document{{"x", Value()}}));
  Value v = Value::Of<Document>(d);
  EXPECT_EQ(util::Sprintf("%v", v), "[{serverStatus 1} {locks false} {tags [a 2.5]} {sub [{x <nil>}]}]");
  EXPECT_EQ(util::Sprintf("%T", v), "kesh.Document");
  EXPECT_EQ(d.JsonText(), "{\"serverStatus\":1,\"locks\":false,\"tags\":[\"a\",2.5],\"sub\":{\"x\":null}}");
  util::TextMap m = d.Map();
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m["locks"], Value(false));
  // Find returns a pointer, and null means that no element has the name.
  ASSERT_NE(d.Find("tags"), nullptr);
  EXPECT_EQ(d.Find("missing"), nullptr);
  EXPECT_FALSE(d == (Document{{"locks", false}, {"serverStatus", 1}}));
}

TEST(DocumentTest, JsonOfNestedKindsAndHtmlEscapes) {
  Document d{{"<k>", "a&b"},
             {"id", Value::Of<ObjectId>(ObjectId::FromHex("000000000000000000000001").value)},
             {"ts", Value::Of<Timestamp>(5)},
             {"m", util::TextMap{{"b", util::I64{2}}, {"a", 1e21}}},
             {"bin", Value::Of<Binary>(0, "hi!")}};
  EXPECT_EQ(d.JsonText(),
            "{\"\\u003ck\\u003e\":\"a\\u0026b\",\"id\":\"000000000000000000000001\",\"ts\":5,"
            "\"m\":{\"a\":1e+21,\"b\":2},\"bin\":{\"$binary\":\"aGkh\",\"$type\":\"00\"}}");
}

// TextOf gives an empty string for a missing name and for an element of another kind, so the
// result alone cannot tell these from a text that is empty. A Symbol does not count as text, and
// sub-documents are not searched.
TEST(DocumentTest, TextOfAnElementIsAStringOrBinaryBytes) {
  const Document d{{"user", "alice"},
                   {"payload", Value::Of<Binary>(0, std::string("n,,\0r", 5))},
                   {"user", "bob"},
                   {"empty", ""},
                   {"n", 1},
                   {"symbol", Value::Of<Symbol>("s")},
                   {"sub", Value::Of<Document>(Document{{"user", "carol"}})}};
  struct Case {
    const char* name;
    std::string text;
  };
  // clang-format off
  const Case cases[] = {
      {"user",    "alice"},  // the first of a repeated name
      {"payload", std::string("n,,\0r", 5)},
      {"empty",   ""},
      {"n",       ""},
      {"symbol",  ""},
      {"sub",     ""},
      {"missing", ""},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(TextOf(d, c.name), c.text) << c.name;
}

TEST(CollationTest, TextJsonAndMap) {
  Collation c;
  c.locale = "en";
  c.strength = 2;
  // Unset texts leave only their separating spaces: two in a row after the first false for one
  // empty field, three later for two.
  EXPECT_EQ(c.String(), "&{en false  2 false   false false}");
  EXPECT_EQ(c.JsonText(),
            "{\"Locale\":\"en\",\"CaseLevel\":false,\"CaseFirst\":\"\",\"Strength\":2,"
            "\"NumericOrdering\":false,\"Alternate\":\"\",\"MaxVariable\":\"\","
            "\"Normalization\":false,\"Backwards\":false}");
  util::TextMap m = c.ToMap();
  EXPECT_EQ(m.size(), 9u);
  EXPECT_EQ(m["strength"], Value(2));
  EXPECT_EQ(m["caseFirst"], Value(""));
}

// Keys match in any case, a whole float such as 3.0 is accepted for an integer, a null leaves the
// default, and unknown keys are ignored. A fraction, a number too large for the field or a value
// of the wrong type is an error.
TEST(CollationTest, FromMap) {
  auto [c, err] = CollationFromMap(
      {{"LOCALE", "fr"}, {"strength", 3.0}, {"caseLevel", true}, {"backwards", Value()}, {"other", 1}});
  ASSERT_FALSE(err);
  EXPECT_EQ(c.locale, "fr");
  EXPECT_EQ(c.strength, 3);
  EXPECT_TRUE(c.case_level);
  EXPECT_FALSE(c.backwards);

  // clang-format off
  for (const util::TextMap& bad : {util::TextMap{{"strength", 2.5}},
                                   util::TextMap{{"locale", 1.0}},
                                   util::TextMap{{"backwards", "yes"}},
                                   util::TextMap{{"strength", 1e300}}}) {
    // clang-format on
    EXPECT_TRUE(CollationFromMap(bad).err) << util::Sprintf("%v", Value(bad));
  }
}

// Names match exactly, including case. An unknown name gives kBadRole, whose own name is empty,
// instead of an error.
TEST(RoleTest, BuiltinNames) {
  EXPECT_EQ(kBuiltinRoleNames.size(), 9u);
  for (std::string_view name : kBuiltinRoleNames) EXPECT_EQ(BuiltinRole(name).name, name);
  EXPECT_EQ(BuiltinRole("root"), kBadRole);
  EXPECT_EQ(BuiltinRole("ReadWrite"), kBadRole);
  EXPECT_EQ(BuiltinRole("readWriteAnyDatabase"), kRoleReadWriteAny);
  EXPECT_EQ(kBadRole.name, "");
}

TEST(UserTest, TextHidesCredentials) {
  User u;
  u.username = "alice";
  u.password_hash = "0123abcd";
  u.roles = {kRoleRead, kRoleDbAdmin};
  // The hash is already set here, yet the text shows only the fixed placeholder.
  const std::string text = u.String();
  EXPECT_EQ(text, "&{alice  <password> map[] [read dbAdmin] map[] }");
  EXPECT_EQ(util::Sprintf("%v", u), text);
  // These are set after the exact comparison and then searched for, so the secret values must not
  // appear anywhere in the text.
  u.password = "secret";
  u.user_source = "src";
  EXPECT_EQ(u.String().find("secret"), std::string::npos);
  EXPECT_EQ(u.String().find("src"), std::string::npos);
}

}  // namespace kinds_test
}  // namespace orvo::kesh
