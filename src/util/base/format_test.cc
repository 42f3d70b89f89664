/*
 * Checks the formatter's output against literal expected texts: verbs and flags, markers for
 * unsuitable arguments, width, floats, dynamic values and both quoting forms. Most tests build a
 * table and compare it row by row with EXPECT_EQ, which goes on after a failure, so one wrong row
 * does not hide the rest. The Sprintf tables format while they are being built; the float and
 * quoting tables hold inputs and call the function in the loop.
 */
#include "util/base/format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvo::util {
namespace format_test {

// Has String() but no DebugString() and no conversion to string_view, so Format reaches its
// HasString branch; %v and %s must both print the text unquoted.
struct Named {
  std::string String() const { return "named!"; }
};

TEST(SprintfTest, Verbs) {
  struct Case {
    std::string got, want;
  };
  // Precision on %d is a minimum digit count (%.4d turns 7 into 0007), while zero padding by width
  // counts the sign (%05d turns -42 into -0042). %c takes a code point, so 0x20AC becomes three
  // bytes. %.2s keeps two characters, here three bytes.
  const Case cases[] = {
      {Sprintf("%v %s %d", "a", std::string("b"), 42), "a b 42"},
      {Sprintf("%.4d/%.2d/%.2d", 7, 3, 9), "0007/03/09"},
      {Sprintf("[%02d:%02d:%02d.%03d]", 1, 2, 3, 45), "[01:02:03.045]"},
      {Sprintf("%05d|%-5d|%5d|%+d", -42, 7, 7, 7), "-0042|7    |    7|+7"},
      {Sprintf("%c%c", 65, 0x20AC), "A\xE2\x82\xAC"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%T %T %T %T", 1, 1.5, "x", true), "int float64 string bool"},
      {Sprintf("%v", Named{}), "named!"},
      {Sprintf("%s", Named{}), "named!"},
      {Sprintf("%#v", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%.2s", "h\xC3\xA9llo"), "h\xC3\xA9"},
      {Sprintf("%v %v", std::vector<int>{1, 2}, std::vector<std::string>{}), "[1 2] []"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%v", std::shared_ptr<int>()), "<nil>"},
      {Sprintf("%v", std::make_shared<int>(3)), "3"},
      {Sprintf("%v|%v", Error(), NewError("boom")), "<nil>|boom"},
      {Sprintf("%T", NewError("x")), "*errors.errorString"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SprintfTest, MarkersNeverThrow) {
  struct Case {
    std::string got, want;
  };
  // A marker shows the verb, then the argument's type and text. Surplus arguments share one EXTRA
  // marker at the end; a nil Value or empty Error shows no type, leaving %!d(<nil>).
  const Case cases[] = {
      {Sprintf("%v and %v", 1), "1 and %!v(MISSING)"},
      {Sprintf("x", 1, "y"), "x%!(EXTRA int=1, string=y)"},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
      {Sprintf("%d", Value()), "%!d(<nil>)"},
      {Sprintf("%d", Error()), "%!d(<nil>)"},
      // A text built at run time is an argument, never a format.
      {Sprintf("%v", "50%d off"), "50%d off"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SprintfTest, WidthCountsCharactersNotBytes) {
  // The em dash is three bytes but one character.
  EXPECT_EQ(Sprintf("%5v|", "\xE2\x80\x94"), "    \xE2\x80\x94|");
  // One letter and 44 spaces are all single bytes, so size() equals the width.
  EXPECT_EQ(Sprintf("%45v", "f").size(), 45u);
  EXPECT_EQ(Sprintf("%-4v|", "ab"), "ab  |");
}

// The rows sit on both sides of the exponent rule: 123456 (exponent 5) and 0.0001 (exponent -4)
// stay fixed, 1e6 (exponent 6) and 0.000025 (exponent -5) switch.
TEST(FloatTextTest, ShortestFormAndExponentRule) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double d;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {27017.0,             "27017"},
      {1e6,                 "1e+06"},
      {1234567.0,           "1.234567e+06"},
      {0.000025,            "2.5e-05"},
      {123456.0,            "123456"},
      {0.0001,              "0.0001"},
      {0.1,                 "0.1"},
      {-1.5,                "-1.5"},
      {-0.0,                "-0"},
      {1e21,                "1e+21"},
      {1e100,               "1e+100"},
      {std::nan(""),        "NaN"},
      {inf,                 "+Inf"},
      {-inf,                "-Inf"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(FloatText(c.d), c.want);
    EXPECT_EQ(Sprintf("%v", c.d), c.want);
  }
  // Widened to double, 0.1f is about 0.10000000149, so the shortest text depends on knowing it was
  // a float; Sprintf learns this from the argument type.
  EXPECT_EQ(FloatText(0.1f, true), "0.1");
  EXPECT_EQ(Sprintf("%v", 0.1f), "0.1");
}

TEST(SprintfTest, Values) {
  // Entries are given as b, a and expected as a, b: the map prints in key order.
  TextMap m{{"b", Value(List{1, "x", Value()})}, {"a", 1.5}};
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Sprintf("%v", Value()), "<nil>"},
      {Sprintf("%v", Value(m)), "map[a:1.5 b:[1 x <nil>]]"},
      {Sprintf("%#v", Value(m)),
       "map[string]interface {}{\"a\":1.5, \"b\":[]interface {}{1, \"x\", interface {}(nil)}}"},
      {Sprintf("%v %v", Value(I64{-3}), Value(U8{200})), "-3 200"},
      {Sprintf("%#v", Value(Uint{255})), "0xff"},
      {Sprintf("%d", Value(I32{7})), "7"},
      {Sprintf("%v", Value(F64{1e6})), "1e+06"},
      {Sprintf("%v", Value(F32{0.1f})), "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuoteTest, EscapedAndJsonForms) {
  EXPECT_EQ(Quote("a\nb\x01\xff"), "\"a\\nb\\x01\\xff\"");
  EXPECT_EQ(JsonQuote("<a&b>\n\"\x01\xff"), "\"\\u003ca\\u0026b\\u003e\\n\\\"\\u0001\\ufffd\"");
}

// Every byte of a sequence that is not UTF-8 is escaped as a lone 0xFF is, so the quoted
// text is always valid; valid characters pass through.
TEST(QuoteTest, InvalidUtf8IsEscapedByteByByte) {
  struct Case {
    std::string in, quoted, json;
  };
  // One escape per input byte, not per broken sequence: E0 80 AF gives three. F4 8F BF BF in the
  // last row is U+10FFFF, the highest code point, and passes.
  const Case cases[] = {
      {"\xED\xA0\x80", R"("\xed\xa0\x80")", R"("\ufffd\ufffd\ufffd")"},                // surrogate
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")", R"("\ufffd\ufffd\ufffd")"},                // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", R"("\xf0\x80\x80\xaf")", R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong, 4 bytes
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xC0\xAF", R"("\xc0\xaf")", R"("\ufffd\ufffd")"},                              // overlong, 2 bytes
      {"a\xE2\x82", R"("a\xe2\x82")", R"("a\ufffd\ufffd")"},                           // cut short
      {"caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF", "\"caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF\"",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quoted) << c.quoted;
    EXPECT_EQ(JsonQuote(c.in), c.json) << c.json;
  }
}

}  // namespace format_test
}  // namespace orvo::util

namespace orvo::util {
namespace format_test {

// The limits differ from FloatText: 1e6 is written out here, and 0.000001 still stays fixed. The
// exponent is not padded either: 1e-7 here, but 2.5e-05 there.
TEST(JsonFloatTextTest, FixedUnlessTinyOrHuge) {
  struct Case {
    double d;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {27017.0,  "27017"},
      {1e6,      "1000000"},
      {0.000001, "0.000001"},
      {1e-7,     "1e-7"},
      {1.5e21,   "1.5e+21"},
      {1e20,     "100000000000000000000"},
      {-2.5,     "-2.5"},
      {0.0,      "0"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(JsonFloatText(c.d), c.want);
}

}  // namespace format_test
}  // namespace orvo::util
