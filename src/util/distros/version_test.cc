/*
 * Checks the parsing, printing and ordering of versions with three tables, each run through the
 * public functions with a null context so that error texts start with the message itself.
 */
#include "util/distros/version.h"

#include <gtest/gtest.h>

namespace orvo::util::distros {
namespace version_test {

TEST(VersionTest, ParsesDottedIntegers) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> parts;
    const char* string;
  };
  // The expected string differs from the input where a part has a leading zero or a plus sign:
  // "+3.-1" is accepted and prints as "3.-1".
  const Case kCases[] = {
      {"7.2.1511", {7, 2, 1511}, "7.2.1511"},
      {"14.04", {14, 4}, "14.4"},
      {"2016.09", {2016, 9}, "2016.9"},
      {"12", {12}, "12"},
      {"+3.-1", {3, -1}, "3.-1"},
  };
  for (const Case& c : kCases) {
    auto [v, err] = NewVersionFromStr(c.text, nullptr);
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(v.parts(), c.parts) << c.text;
    EXPECT_EQ(v.String(), c.string) << c.text;
  }
}

TEST(VersionTest, RejectsBadPieces) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An empty piece shows as two spaces after "converting". The last row has digits only but
  // exceeds the 64-bit range.
  const Case kCases[] = {
      {"7.", "Error converting  part of version 7. to an int : "},
      {"", "Error converting  part of version  to an int : "},
      {"7.x.1", "Error converting x part of version 7.x.1 to an int : "},
      {" 7", "Error converting  7 part of version  7 to an int : "},
      {"99999999999999999999", "Error converting 99999999999999999999 part of version"},
  };
  for (const Case& c : kCases) {
    auto [v, err] = NewVersionFromStr(c.text, nullptr);
    ASSERT_TRUE(err) << c.text;
    // Finding the message at position 0 is a prefix test, which leaves the parser's own wording
    // after it open.
    EXPECT_EQ(err.Text().rfind(c.message, 0), 0u) << err.Text();
  }
}

TEST(VersionTest, ComparesWithMissingPartsAsZero) {
  struct Case {
    std::vector<std::int64_t> a, b;
    bool less, greater, equal;
  };
  // Exactly one of the three flags is true per row. The row {-1} against the empty version shows
  // that a padded zero is larger than a negative part.
  const Case kCases[] = {
      {{7}, {7, 0}, false, false, true},
      {{7}, {7, 0, 0}, false, false, true},
      {{12, 4}, {14, 4}, true, false, false},
      {{15}, {14, 4}, false, true, false},
      {{14, 4, 1}, {14, 4}, false, true, false},
      {{6, 2}, {7}, true, false, false},
      {{}, {}, false, false, true},
      {{}, {0, 0}, false, false, true},
      {{-1}, {}, true, false, false},
  };
  for (const Case& c : kCases) {
    const Version a = NewVersion(c.a), b = NewVersion(c.b);
    EXPECT_EQ(a.Less(b), c.less) << a.String() << " vs " << b.String();
    EXPECT_EQ(a.Greater(b), c.greater) << a.String() << " vs " << b.String();
    EXPECT_EQ(a.Equal(b), c.equal) << a.String() << " vs " << b.String();
    EXPECT_EQ(a.parts(), c.a);  // padding works on copies
    EXPECT_EQ(b.parts(), c.b);
  }
}

}  // namespace version_test
}  // namespace orvo::util::distros
