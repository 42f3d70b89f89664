/*
 * Checks encoding and decoding against each other on short inputs, then checks that malformed
 * texts are refused.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

namespace orvo::crypto {
namespace base64_test {

TEST(Base64Test, EncodesWithFill) {
  struct Case {
    std::string bytes, text;
  };
  // Lengths 0 to 5 cover each remainder modulo three; the last row reaches digits 62 and 63, '+'
  // and '/'.
  const Case kCases[] = {{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"\xfb\xff", "+/8="}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.bytes;
    std::string back;
    ASSERT_TRUE(Base64Decode(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(Base64Test, DecoderIsStrict) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "=Zg=", "Zg==Zg==", "Zm9v\n", "Zm 9v", "Zm9v\r\nZm9v", "Zm-v",
                           "Zm_v", "Zm9\xc3\xa9"}) {
    // Starts non-empty so the check below proves that a refusal clears it.
    std::string out = "stale";
    EXPECT_FALSE(Base64Decode(text, &out)) << text;
    EXPECT_EQ(out, "");
  }
}

}  // namespace base64_test
}  // namespace orvo::crypto
