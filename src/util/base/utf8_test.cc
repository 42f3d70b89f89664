#include "util/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvo::util {
namespace utf8_test {

// Characters at the edges of each length and of the surrogate gap encode and decode whole.
TEST(Utf8Test, EdgesRoundTrip) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    AppendUtf8(s, c);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(s, 0, &back), s.size()) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(static_cast<std::uint32_t>(back), static_cast<std::uint32_t>(c));
    EXPECT_EQ(InvalidUtf8At(s), std::string::npos);
  }
  std::string s;
  AppendUtf8(s, 0xD800);
  AppendUtf8(s, 0x110000);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, InvalidSequences) {
  struct Case {
    std::string text;
    size_t at;
  };
  const Case cases[] = {
      {"\x80", 0},                  // stray continuation
      {"ab\xFF", 2},                // never a lead byte
      {"\xC1\xBF", 0},              // overlong, 2 bytes
      {"\xE0\x9F\xBF", 0},          // overlong, 3 bytes
      {"\xF0\x8F\xBF\xBF", 0},      // overlong, 4 bytes
      {"x\xED\xA0\x80", 1},         // surrogate
      {"\xED\xBF\xBF", 0},          // surrogate
      {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},  // five bytes
      {"\xE2\x82", 0},              // cut short
      {"\xE2(\xAC", 0},             // missing continuation
  };
  for (const Case& c : cases) EXPECT_EQ(InvalidUtf8At(c.text), c.at) << c.at;
}

}  // namespace utf8_test
}  // namespace orvo::util
