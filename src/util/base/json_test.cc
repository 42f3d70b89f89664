/*
 * Checks the JSON bridge in both directions: text parsed into a tree whose numbers are float64,
 * and a tree written back with sorted keys and escaped markup characters. The failure cases expect
 * an error together with a null Value.
 */
#include "util/base/json.h"

#include <cmath>

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::util {
namespace json_test {

TEST(JsonTest, NumbersBecomeFloat64) {
  // The value of d is 2^64-1, beyond int64 and not exact as a double, so a parser that kept large
  // numbers as integers would show up here.
  auto [v, err] = ParseJson(R"({"a":1,"b":-2,"c":1.5,"d":18446744073709551615,"e":[0]})");
  ASSERT_FALSE(err) << err.Text();
  const TextMap& m = *v.AsTextMap();
  for (const char* k : {"a", "b", "c", "d"}) EXPECT_EQ(m.at(k).TypeName(), "float64") << k;
  EXPECT_EQ(m.at("a"), Value(1.0));
  EXPECT_EQ((*m.at("e").AsList())[0].TypeName(), "float64");
}

TEST(JsonTest, ParseErrors) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL. Without it "1 \0" would reach the parser
  // as "1 ", which is valid.
  const std::string bad[] = {"", "{", "[1,]", "{\"a\":1} x", "tru", "1e400", "{\"a\" 1}",
                             // a NUL ends nothing: what follows it is trailing text
                             "{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "1 \0"s, "\0"s, "[\"a\0\"]"s};
  for (const std::string& text : bad) {
    auto [v, err] = ParseJson(text);
    EXPECT_TRUE(err) << text;
    EXPECT_TRUE(v.IsNull()) << text;
  }
}

TEST(JsonTest, ParseErrorsNeverQuoteTheDocument) {
  // A raw tab is not allowed inside a JSON string, so parsing stops just after s3cr has been read.
  auto [v, err] = ParseJson(R"({"autoPwd":"s3cr	et"})");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().find("s3cr"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("line 1"), std::string::npos) << err.Text();
}

TEST(JsonTest, DeepNestingIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto [v, err] = ParseJson(deep);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("JSON nesting exceeds 1000 levels"), std::string::npos);
  // The limit is inclusive: exactly 1000 levels still parse.
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  EXPECT_FALSE(ParseJson(ok).err);
}

TEST(JsonTest, Write) {
  Value v = TextMap{{"z", List{1, I64{-2}, U8{3}, 0.5, 1e21, "<&>"}}, {"a", Value()}, {"m", TextMap{}}};
  auto [text, err] = ToJson(v);
  ASSERT_FALSE(err);
  EXPECT_EQ(text, R"({"a":null,"m":{},"z":[1,-2,3,0.5,1e+21,"\u003c\u0026\u003e"]})");
  EXPECT_EQ(ToJson(Value(F64{std::nan("")})).err.Text(), "json: unsupported value: NaN");
  EXPECT_TRUE(ToJson(Value(AnyMap{})).err);
}

}  // namespace json_test
}  // namespace orvo::util
