/*
 * Pins how a loosely typed Value reports its kind, compares, is shared and prints. The tables rely
 * on the C++ type of each initializer to select the stored kind, so changing a literal such as 5
 * to I64{5} changes what is tested. Expected names and texts are spelled in full, so a change of
 * wording in Value or the formatter shows up here.
 */
#include "util/base/value.h"

#include <cmath>

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::util {
namespace value_test {

TEST(ValueTest, KindsAndTypeNames) {
  struct Case {
    Value v;
    Kind kind;
    std::string type;
  };
  const Case cases[] = {
      {Value(), Kind::kInvalid, "<nil>"},
      {true, Kind::kBool, "bool"},
      {5, Kind::kInt, "int"},
      {I8{1}, Kind::kInt8, "int8"},
      {I16{1}, Kind::kInt16, "int16"},
      {I32{1}, Kind::kInt32, "int32"},
      {I64{1}, Kind::kInt64, "int64"},
      {Uint{1}, Kind::kUint, "uint"},
      {U8{1}, Kind::kUint8, "uint8"},
      {U16{1}, Kind::kUint16, "uint16"},
      {U32{1}, Kind::kUint32, "uint32"},
      {U64{1}, Kind::kUint64, "uint64"},
      {F32{1}, Kind::kFloat32, "float32"},
      {1.0, Kind::kFloat64, "float64"},
      {"s", Kind::kString, "string"},
      {List{}, Kind::kSlice, "[]interface {}"},
      {TextMap{}, Kind::kMap, "map[string]interface {}"},
      {AnyMap{}, Kind::kMap, "map[interface {}]interface {}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.kind(), c.kind) << c.type;
    EXPECT_EQ(c.v.TypeName(), c.type);
    EXPECT_EQ(Sprintf("%T", c.v), c.type);
  }
  // A kind name is coarser than a type name: a list has kind "slice" but type "[]interface {}".
  EXPECT_EQ(KindName(Kind::kSlice), "slice");
  EXPECT_EQ(KindName(Kind::kPtr), "ptr");
  EXPECT_EQ(KindName(Kind::kInvalid), "invalid");
}

TEST(ValueTest, DeepEquality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Equality needs the same kind as well as the same number, so int 5 differs from int64 5. A key
  // holding null still counts as present, so {a: null} differs from an empty map.
  const Case cases[] = {
      {Value(), Value(), true},
      {Value(), 0, false},
      {5, I64{5}, false},
      {5, 5.0, false},
      {I32{5}, I64{5}, false},
      {F64{std::nan("")}, F64{std::nan("")}, false},
      {"x", "x", true},
      {List{1, "a"}, List{1, "a"}, true},
      {List{1, "a"}, List{"a", 1}, false},
      {List{}, Value(), false},
      {TextMap{{"a", List{1}}}, TextMap{{"a", List{1}}}, true},
      {TextMap{{"a", 1}}, TextMap{{"a", 1}, {"b", 2}}, false},
      {TextMap{{"a", Value()}}, TextMap{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << Sprintf("%#v vs %#v", c.a, c.b);
  }
  // The same object stands on both sides, so a shortcut that takes identical objects as equal
  // would fail here.
  Value nan = F64{std::nan("")};
  EXPECT_FALSE(nan == nan);
}

TEST(ValueTest, ContainersAreSharedUntilCloned) {
  Value tree = TextMap{{"net", TextMap{{"port", 27017}}}};
  Value alias = tree;
  // The clone has to be taken before the write below; it keeps 27017 two maps down, while the
  // plain copy sees 1.
  Value copy = tree.Clone();
  (*(*tree.AsTextMap())["net"].AsTextMap())["port"] = 1;
  EXPECT_EQ((*(*alias.AsTextMap())["net"].AsTextMap())["port"], Value(1));
  EXPECT_EQ((*(*copy.AsTextMap())["net"].AsTextMap())["port"], Value(27017));
}

TEST(ValueTest, IntegerAccess) {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  EXPECT_TRUE(Value(I8{-3}).AsInt64(&i));
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(Value(U64{~0ull}).AsUint64(&u));
  EXPECT_EQ(u, ~0ull);
  // A float is refused even when its value is whole.
  EXPECT_FALSE(Value(1.0).AsInt64(&i));
  EXPECT_TRUE(Value(I16{-1}).IsNegative());
  EXPECT_FALSE(Value(U64{~0ull}).IsNegative());
}

TEST(ValueTest, AnyMapOrdersKeysOfMixedKinds) {
  // The keys are given in an order unlike the printed one: the bool comes first, then the numbers
  // by value, then the string.
  AnyMap m{{Value("b"), 1}, {Value(2), 2}, {Value(true), 3}, {Value(1), 4}};
  EXPECT_EQ(Sprintf("%v", Value(m)), "map[true:3 1:4 2:2 b:1]");
}

TEST(ValueTest, TestPrinterShowsValueAndKind) {
  struct Case {
    Value value;
    std::string printed;
  };
  const Case cases[] = {
      {Value(), "<nil> (<nil>)"},
      {Value(I64{-3}), "-3 (int64)"},
      {Value(-3), "-3 (int)"},
      {Value(List{1, "x"}), "[]interface {}{1, \"x\"} ([]interface {})"},
  };
  for (const Case& c : cases) EXPECT_EQ(::testing::PrintToString(c.value), c.printed);
}

}  // namespace value_test
}  // namespace orvo::util
