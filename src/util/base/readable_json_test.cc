/*
 * Checks which values come out as bare text, which are rendered as JSON, and what is returned when
 * encoding fails. Named plays a text kind that must still be quoted.
 */
#include "util/base/readable_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo::util {
namespace readable_json_test {

// A named text kind: text underneath, but not plain text.
class Named final : public Object {
 public:
  explicit Named(std::string s) : s_(std::move(s)) {}
  Kind kind() const override { return Kind::kString; }
  std::string TypeName() const override { return "hosts.HostPort"; }
  std::string String() const override { return s_; }
  bool Equals(const Object& o) const override {
    const auto* n = dynamic_cast<const Named*>(&o);
    return n && n->s_ == s_;
  }

 private:
  std::string s_;
};

TEST(ReadableJsonTest, Forms) {
  EXPECT_EQ(ReadableJson("abc"), "abc");
  // Plain text returns before any encoding, so < stays as it is; the same character inside a map
  // is escaped.
  EXPECT_EQ(ReadableJson(std::string("a<b")), "a<b");
  EXPECT_EQ(ReadableJson(Value("abc")), "abc");
  EXPECT_EQ(ReadableJson(5), "5");
  EXPECT_EQ(ReadableJson(Value(TextMap{{"b", 1}, {"a", "x<>&"}})), R"({"a":"x\u003c\u003e\u0026","b":1})");
  EXPECT_EQ(ReadableJson(Value::Of<Named>("h:1")), "\"h:1\"");
  EXPECT_EQ(ToJsonString(Value(List{1.5, true, Value()})), "[1.5,true,null]");
}

TEST(ReadableJsonTest, MarshallingErrorIsAText) {
  const Value nan(std::numeric_limits<double>::quiet_NaN());
  // NaN has no JSON form, so EncodeJson returns an error and ToJsonString builds the marker from
  // the %v text, the type name and that error.
  const std::string text = ToJsonString(nan);
  EXPECT_TRUE(text.starts_with("((marshalling error for NaN:float64, err=")) << text;
  EXPECT_TRUE(text.ends_with("))")) << text;
}

}  // namespace readable_json_test
}  // namespace orvo::util
