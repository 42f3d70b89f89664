#include "util/base/trim_space.h"

#include <gtest/gtest.h>

namespace orvo::util {
namespace trim_space_test {

TEST(TrimSpaceTest, RemovesAsciiWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space", " \t\n\v\f\r", ""},
      {"nothing to trim", "db1.example", "db1.example"},
      {"both ends", "\t db1.example \r\n", "db1.example"},
      {"inner white space stays", " a = b ", "a = b"},
      // Only ASCII white space counts: a no-break space (U+00A0) is kept.
      {"no-break space kept", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.text), c.want) << c.name;
}

}  // namespace trim_space_test
}  // namespace orvo::util
