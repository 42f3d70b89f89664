/*
 * Runs Decimal128 through fixed tables of text and bit patterns. Accepted input goes through Parse
 * to the two encoded halves, then through String to the canonical text and back through Parse, so
 * both directions are pinned to the same numbers. Separate tests feed in text that must be
 * refused, build encodings directly that Parse is not expected to give, and print a value held in
 * a util::Value.
 */
#include "kesh/decimal128.h"

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::kesh {
namespace decimal128_test {

TEST(Decimal128Test, ParseEncodingAndCanonicalText) {
  struct Case {
    const char* in;
    std::uint64_t high, low;
    const char* text;
  };
  // The exponent is stored with 6176 added, starting at bit 49 of the high half. "1.0" is 10 with
  // exponent -1, so 6175 (0x181F) shifted left by 49 gives 0x303E000000000000, and the low half is
  // 10.
  const Case cases[] = {
      {"1", 0x3040000000000000, 1, "1"},
      {"0", 0x3040000000000000, 0, "0"},
      {"-0", 0xB040000000000000, 0, "-0"},
      {"-1", 0xB040000000000000, 1, "-1"},
      {"1.0", 0x303E000000000000, 10, "1.0"},
      {"+12.50", 0x303C000000000000, 1250, "12.50"},
      {"0.001234", 0x3034000000000000, 1234, "0.001234"},
      {"123E-9", 0x302E000000000000, 123, "1.23E-7"},
      {".5", 0x303E000000000000, 5, "0.5"},
      {"5.", 0x3040000000000000, 5, "5"},
      {"1E+3", 0x3046000000000000, 1, "1E+3"},
      {"1000", 0x3040000000000000, 1000, "1000"},
      {"0E-6176", 0, 0, "0E-6176"},
      {"0E-9999", 0, 0, "0E-6176"},  // zero clamps its exponent
      {"0E+9999", 0x5FFE000000000000, 0, "0E+6111"},
      {"1E-6176", 0, 1, "1E-6176"},
      {"10E-6177", 0, 1, "1E-6176"},  // exact after dropping a zero
      {"1E+6144", 0x5FFE314DC6448D93, 0x38C15B0A00000000, "1.000000000000000000000000000000000E+6144"},
      {"9.999999999999999999999999999999999E+6144", 0x5FFFED09BEAD87C0, 0x378D8E63FFFFFFFF,
       "9.999999999999999999999999999999999E+6144"},
      {"1234567890123456789012345678901234000", 0x30463CDE6FFF9732, 0xDE825CD07E96AFF2,
       "1.234567890123456789012345678901234E+36"},
      {"Infinity", 0x7800000000000000, 0, "Infinity"},
      {"-inf", 0xF800000000000000, 0, "-Infinity"},
      {"NaN", 0x7C00000000000000, 0, "NaN"},
      {"-0.000001", 0xB034000000000000, 1, "-0.000001"},
      {"0.0000001", 0x3032000000000000, 1, "1E-7"},
  };
  for (const Case& c : cases) {
    auto [d, err] = Decimal128::Parse(c.in);
    // A row that does not parse ends the test here, since d would hold nothing worth comparing.
    // The EXPECT checks below let the later rows run.
    ASSERT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(d.high(), c.high) << c.in;
    EXPECT_EQ(d.low(), c.low) << c.in;
    EXPECT_EQ(d.String(), c.text) << c.in;
    // The canonical text must parse to an equal value, so String may lose neither sign nor
    // exponent. The NaN row is held to this too.
    auto [again, err2] = Decimal128::Parse(d.String());
    EXPECT_FALSE(err2);
    EXPECT_TRUE(again.Equals(d)) << c.in;
  }
}

TEST(Decimal128Test, ParseErrors) {
  // The last two lie just outside the range: 1E-6177 has no trailing zero to drop, and 1E+6145 at
  // the top exponent 6111 would need a 1 and 34 zeros, which is 35 digits.
  for (const char* in : {"", "-", ".", "1..2", "1e", "1e+", "abc", "1x", "1e5x", "Infinit",
                         "12345678901234567890123456789012345",  // 35 significant digits
                         "1E+6112000000000000000000", "1E-6177", "1E+6145"}) {
    EXPECT_TRUE(Decimal128::Parse(in).err) << in;
  }
}

TEST(Decimal128Test, NonCanonicalEncodingsReadAsZero) {
  // A coefficient above 34 digits, and the second (large-coefficient) form, both mean 0.
  EXPECT_EQ(Decimal128(0x3041ED09BEAD87C0, 0x378D8E6400000000).String(), "0");
  // The two bits after the sign are set here, which selects the second form and moves the exponent
  // field down two bits. It still reads as 6176, exponent 0, hence "0" without an exponent.
  EXPECT_EQ(Decimal128(0x6C10000000000000, 0).String(), "0");
}

TEST(Decimal128Test, ValueForms) {
  util::Value v = util::Value::Of<Decimal128>(Decimal128::Parse("1.50").value);
  EXPECT_EQ(util::Sprintf("%v %T", v, v), "1.50 kesh.Decimal128");
}

}  // namespace decimal128_test
}  // namespace orvo::kesh
