/*
 * Pins the exact output of the short forms, using limits small enough to check each cut by hand.
 * The last test also runs lists against the default limit.
 */
#include "util/base/short_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::util {
namespace short_text_test {

TEST(ShortTextTest, CutsLongTextsAndCountsWhatWasLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"fits", "abc", 3, "abc"},
      {"empty", "", 0, ""},
      {"cut", "abcdef", 4, "abcd... (2 more bytes)"},
      // "é" is two bytes: a cut inside it moves before it.
      {"no split character", "ab\xC3\xA9xyz", 3, "ab... (5 more bytes)"},
      {"whole page", std::string(20000, 'z'), 200, std::string(200, 'z') + "... (19800 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortText(c.text, c.max), c.want) << c.name;
}

TEST(ShortQuoteTest, QuotesWhatIsKeptAndCountsTheRestOutsideTheQuote) {
  // The limit counts source bytes: these three fit in 3 although their quoted form is longer.
  EXPECT_EQ(ShortQuote("a\nb", 3), "\"a\\nb\"");
  EXPECT_EQ(ShortQuote("abcdef", 4), "\"abcd\"... (2 more bytes)");
  EXPECT_EQ(ShortQuote("ab\xC3\xA9xyz", 3), "\"ab\"... (5 more bytes)");
}

TEST(ShortListTest, ShowsWhatFitsAndCountsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::size_t max;
    std::string want;
  };
  // "all fit" uses exactly 6 bytes, blanks included, so the limit is inclusive. In "first item
  // cut" the four kept bytes use up the limit, which leaves no room for y.
  const Case cases[] = {
      {"empty", {}, 10, "[]"},
      {"all fit", {"a", "bb", "c"}, 6, "[a bb c]"},
      {"rest counted", {"a", "bb", "c", "d"}, 6, "[a bb c ... and 1 more]"},
      {"first item cut", {std::string(10, 'x'), "y"}, 4, "[xxxx... (6 more bytes) ... and 1 more]"},
      {"nothing fits", {"abc"}, 0, "[... (3 more bytes)]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortList(c.items, c.max), c.want) << c.name;
}

// Other separators follow the same rule; the count serves lists whose items may not be cut.
TEST(ShortListTest, JoinedAndCountedWithOtherSeparators) {
  EXPECT_EQ(ShortJoin({"alice", "bob"}, ", "), "alice, bob");
  EXPECT_EQ(ShortJoin({}, ", "), "");
  // The two-byte separator counts too: 1, then 5, then 8 bytes are used, and d would need 11.
  EXPECT_EQ(ShortJoin({"a", "bb", "c", "d"}, ", ", 8), "a, bb, c, ... and 1 more");
  EXPECT_EQ(ShortListCount({"a", "bb", "c", "d"}, 2, 8), 3u);
  EXPECT_EQ(ShortListCount({}, 4), 0u);
  EXPECT_EQ(ShortListCount({std::string(500, 'x'), "y"}, 4), 1u);
  const std::string many = ShortJoin(std::vector<std::string>(5000, "member1"), ", ");
  // The first "member1" takes 7 bytes and each further one 9, so 33 items use 295 of 300 and 4967
  // remain. The extra 20 bytes leave room for the closing note.
  EXPECT_LE(many.size(), kShortListBytes + 20);
  EXPECT_TRUE(many.ends_with("member1, ... and 4967 more")) << many;
}

}  // namespace short_text_test
}  // namespace orvo::util
