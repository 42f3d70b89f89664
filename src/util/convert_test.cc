/*
 * Checks the converters mostly with tables of inputs, expected values and full error texts, so a
 * change of wording in a parse error fails here just as a change of value does. The ToInt and
 * ToUint64 loops branch on whether a row names an error. The float parser is also tested on its
 * own, and the ToBool test captures the log because refusals are logged. ComparableTypes results
 * are compared both by printed form and by equality.
 */
#include "util/convert.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/testing/log_capture.h"

namespace orvo::util {
namespace convert_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A row with err set is checked by its error text alone; want isn't compared. The row for
// "9223372036854775808" lists 0 there, although ParseInt10 returns the int64 maximum beside the
// error.
struct IntCase {
  Value in;
  std::int64_t want;
  std::string err;  // empty: success
};

// The float rows show the uneven int64 range: -2^63 is accepted and 2^63 is refused. Null and true
// fail through their text forms "<nil>" and "true", which is why those appear in the errors.
TEST(ToIntTest, Table) {
  const IntCase cases[] = {
      {Value("42"), 42, ""},
      {Value("+42"), 42, ""},
      {Value("-42"), -42, ""},
      {Value(" 42"), 0, R"(ParseInt: parsing " 42": invalid syntax)"},
      {Value("42 "), 0, R"(ParseInt: parsing "42 ": invalid syntax)"},
      {Value("4.5"), 0, R"(ParseInt: parsing "4.5": invalid syntax)"},
      {Value("0x10"), 0, R"(ParseInt: parsing "0x10": invalid syntax)"},
      {Value("+"), 0, R"(ParseInt: parsing "+": invalid syntax)"},
      {Value(""), 0, R"(ParseInt: parsing "": invalid syntax)"},
      {Value("9223372036854775807"), std::numeric_limits<std::int64_t>::max(), ""},
      {Value("-9223372036854775808"), std::numeric_limits<std::int64_t>::min(), ""},
      {Value("9223372036854775808"), 0, R"(ParseInt: parsing "9223372036854775808": value out of range)"},
      {Value(true), 0, R"(ParseInt: parsing "true": invalid syntax)"},
      {Value(), 0, R"(ParseInt: parsing "<nil>": invalid syntax)"},
      {Value(42.9), 42, ""},
      {Value(-42.9), -42, ""},
      {Value(F32{-3.75f}), -3, ""},
      {Value(I8{-5}), -5, ""},
      {Value(I32{-70000}), -70000, ""},
      {Value(U8{200}), 200, ""},
      {Value(U64{kU64Max}), -1, ""},
      {Value(Uint{kU64Max}), -1, ""},
      {Value(I64{7}), 7, ""},
      // Float conversions that C++ leaves undefined are refused.
      {Value(kNaN), 0, R"(ParseInt: parsing "NaN": value out of range)"},
      {Value(18446744073709551616.0), 0, R"(ParseInt: parsing "1.8446744073709552e+19": value out of range)"},
      {Value(9223372036854775808.0), 0, R"(ParseInt: parsing "9.223372036854776e+18": value out of range)"},
      {Value(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min(), ""},
      {Value(HUGE_VAL), 0, R"(ParseInt: parsing "+Inf": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%#v", c.in));
    auto [got, err] = ToInt(c.in);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
  }
}

struct UintCase {
  Value in;
  std::uint64_t want;
  std::string err;
};

// Signed -1 is sign-extended to 2^64 - 1, yet the text "-1" is a syntax error because ParseUint10
// takes no sign. 1e19 lies above the int64 maximum and below 2^64, so it shows that floats may use
// the upper half of the unsigned range.
TEST(ToUint64Test, Table) {
  const UintCase cases[] = {
      {Value(-1), kU64Max, ""},
      {Value(I8{-1}), kU64Max, ""},
      {Value("-1"), 0, R"(ParseUint: parsing "-1": invalid syntax)"},
      {Value("+1"), 0, R"(ParseUint: parsing "+1": invalid syntax)"},
      {Value("18446744073709551615"), kU64Max, ""},
      {Value("18446744073709551616"), 0, R"(ParseUint: parsing "18446744073709551616": value out of range)"},
      {Value(U64{kU64Max}), kU64Max, ""},
      {Value(1e19), 10000000000000000000u, ""},
      {Value(-0.5), 0, ""},
      {Value(-1.5), 0, R"(ParseUint: parsing "-1.5": value out of range)"},
      {Value(18446744073709551616.0), 0, R"(ParseUint: parsing "1.8446744073709552e+19": value out of range)"},
      {Value(kNaN), 0, R"(ParseUint: parsing "NaN": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%#v", c.in));
    auto [got, err] = ToUint64(c.in);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
  }
}

TEST(ToFloat64Test, Table) {
  EXPECT_EQ(ToFloat64(Value("3")).value, 3.0);
  // Text reaches ToFloat64 through ParseInt10, hence the ParseInt prefix and the refusal of a
  // fraction.
  EXPECT_EQ(ToFloat64(Value("1.5")).err.Text(), R"(ParseInt: parsing "1.5": invalid syntax)");
  // 2^64 - 1 has no exact double; the nearest is 2^64. A detour through int64 would give -1.
  EXPECT_EQ(ToFloat64(Value(U64{kU64Max})).value, 18446744073709551616.0);
  EXPECT_EQ(ToFloat64(Value(I64{-3})).value, -3.0);
  EXPECT_EQ(ToFloat64(Value(F32{0.5f})).value, 0.5);
  EXPECT_TRUE(ToFloat64(Value(true)).err);
}

// The refused rows include forms that other number parsers take, such as "inf", "NaN" and
// hexadecimal floats. "1e-400" is too small for a double and counts as 0 with success.
TEST(ParseFloatDecimalTest, StrictGrammar) {
  struct Case {
    std::string text;
    double want;
    bool ok;
  };
  // clang-format off
  const Case cases[] = {
      {"1.5",    1.5,   true},
      {"+1.5",   1.5,   true},
      {"-2e3",   -2000, true},
      {".5",     0.5,   true},
      {"5.",     5,     true},
      {"1E+2",   100,   true},
      {"1e-400", 0,     true},
      {"inf",    0,     false},
      {"NaN",    0,     false},
      {"0x1p3",  0,     false},
      {" 1",     0,     false},
      {"1 ",     0,     false},
      {"1e",     0,     false},
      {".",      0,     false},
      {"",       0,     false},
      {"1,5",    0,     false},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto [got, err] = ParseFloatDecimal(c.text);
    EXPECT_EQ(!err, c.ok) << c.text << " " << err.Text();
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  // Checked apart from the table, whose ok flag can't tell a range error from a syntax error.
  EXPECT_EQ(ParseFloatDecimal("1e400").err.Text(), R"(ParseFloat: parsing "1e400": value out of range)");
}

class ToBoolTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each test gets its own capture object.
  test_support::LogCapture log_;
};

TEST_F(ToBoolTest, AcceptsOnlyTheFourForms) {
  EXPECT_TRUE(ToBool(Value("true"), nullptr).value);
  EXPECT_TRUE(ToBool(Value(true), nullptr).value);
  EXPECT_FALSE(ToBool(Value("false"), nullptr).value);
  EXPECT_FALSE(ToBool(Value(false), nullptr).err);
  // This must come before the refused inputs, which log; it shows that the accepted forms log
  // nothing.
  EXPECT_TRUE(log_.Messages().empty());

  for (const Value& refused : {Value(1), Value("True"), Value("1"), Value(0), Value()}) {
    auto [b, err] = ToBool(refused, nullptr);
    EXPECT_FALSE(b);
    EXPECT_EQ(err.Text(), "Invalid bool input: " + ToText(refused));
  }
  // One message for each of the five refused values, in order, so the first is about 1.
  EXPECT_EQ(log_.Messages().size(), 5u);
  EXPECT_EQ(log_.Messages()[0], "Invalid bool input: 1");
}

// 5 equals "5" but not "5.0", because text is read by the integer parser. Two equal texts match by
// direct equality without being numbers, and NaN doesn't match itself by either route.
TEST(CompareNumTest, Table) {
  EXPECT_TRUE(CompareNum(Value(5), Value(5.0)));
  EXPECT_TRUE(CompareNum(Value(5), Value("5")));
  EXPECT_FALSE(CompareNum(Value(5), Value("5.0")));
  EXPECT_TRUE(CompareNum(Value("x"), Value("x")));
  EXPECT_FALSE(CompareNum(Value(kNaN), Value(kNaN)));
  EXPECT_TRUE(CompareNum(Value(I32{-1}), Value(I64{-1})));
}

// Crosses text, bool, native int and float64 in both positions. Rows such as "5.7" against 5 fix
// that the text is truncated to an int, whereas 2 against 2.5 turns the int into a float. Kinds
// outside these four, null and lists among them, must come back unchanged.
TEST(ComparableTypesTest, FourByFour) {
  struct Case {
    Value a, b, want_a, want_b;
  };
  const Case cases[] = {
      // text first
      {Value("x"), Value("y"), Value("x"), Value("y")},
      {Value("true"), Value(false), Value(true), Value(false)},
      {Value("True"), Value(true), Value("True"), Value(true)},
      {Value("5"), Value(5), Value(5), Value(5)},
      {Value("5.7"), Value(5), Value(5), Value(5)},
      {Value("-5.7"), Value(5), Value(-5), Value(5)},
      {Value("1e30"), Value(5), Value("1e30"), Value(5)},  // out of the int range: unchanged
      {Value("abc"), Value(5), Value("abc"), Value(5)},
      {Value("2.5"), Value(2.5), Value(2.5), Value(2.5)},
      {Value("3"), Value(2.5), Value(3.0), Value(2.5)},
      {Value("inf"), Value(2.5), Value("inf"), Value(2.5)},
      // bool first
      {Value(true), Value("true"), Value(true), Value(true)},
      {Value(true), Value("True"), Value(true), Value("True")},
      {Value(true), Value(false), Value(true), Value(false)},
      {Value(true), Value(1), Value(true), Value(1)},
      {Value(true), Value(1.0), Value(true), Value(1.0)},
      // native int first
      {Value(5), Value("5"), Value(5), Value(5)},
      {Value(5), Value("5.7"), Value(5), Value(5)},
      {Value(5), Value(true), Value(5), Value(true)},
      {Value(5), Value(6), Value(5), Value(6)},
      {Value(2), Value(2.5), Value(2.0), Value(2.5)},
      // float64 first
      {Value(2.5), Value("2.5"), Value(2.5), Value(2.5)},
      {Value(2.5), Value("x"), Value(2.5), Value("x")},
      {Value(2.5), Value(false), Value(2.5), Value(false)},
      {Value(2.0), Value(2), Value(2.0), Value(2.0)},
      {Value(2.0), Value(3.0), Value(2.0), Value(3.0)},
      // other kinds take no part
      {Value(I64{5}), Value("5"), Value(I64{5}), Value("5")},
      {Value("5"), Value(I64{5}), Value("5"), Value(I64{5})},
      {Value(F32{2.5f}), Value("2.5"), Value(F32{2.5f}), Value("2.5")},
      {Value(), Value("5"), Value(), Value("5")},
      {Value(List{Value(1)}), Value("5"), Value(List{Value(1)}), Value("5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%#v, %#v", c.a, c.b));
    auto [a, b] = ComparableTypes(c.a, c.b);
    EXPECT_EQ(Sprintf("%#v", a), Sprintf("%#v", c.want_a));
    EXPECT_EQ(Sprintf("%#v", b), Sprintf("%#v", c.want_b));
    EXPECT_TRUE(a == c.want_a && b == c.want_b);
  }
}

// Empty containers and the text "0" aren't zero, while an empty text and -0.0 are. NaN is refused
// because it compares unequal to 0.
TEST(IsNilOrZeroTest, Table) {
  EXPECT_TRUE(IsNilOrZero(Value()));
  EXPECT_TRUE(IsNilOrZero(Value(0.0)));
  EXPECT_TRUE(IsNilOrZero(Value(-0.0)));
  EXPECT_TRUE(IsNilOrZero(Value(U16{0})));
  EXPECT_TRUE(IsNilOrZero(Value("")));
  EXPECT_TRUE(IsNilOrZero(Value(false)));
  EXPECT_FALSE(IsNilOrZero(Value(TextMap{})));
  EXPECT_FALSE(IsNilOrZero(Value(List{})));
  EXPECT_FALSE(IsNilOrZero(Value(kNaN)));
  EXPECT_FALSE(IsNilOrZero(Value(I8{-1})));
  EXPECT_FALSE(IsNilOrZero(Value("0")));
}

// Both floats are whole numbers, yet one prints plainly and the other with an exponent; ParseInt10
// would accept "27017" and refuse "1e+06".
TEST(ToStringTest, DefaultTextForm) {
  EXPECT_EQ(ToString(Value(27017.0)), "27017");
  EXPECT_EQ(ToString(Value(1e6)), "1e+06");
  EXPECT_EQ(ToString(Value()), "<nil>");
  EXPECT_EQ(ToString(Value(List{Value("a"), Value(1)})), "[a 1]");
}

}  // namespace convert_test
}  // namespace orvo::util
