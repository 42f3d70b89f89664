/*
 * Runs one table of inputs and expected texts through EscapeControls, then reuses it for OneLine.
 * Failure messages print the input through Quote, so ASCII control characters in it do not reach
 * the terminal raw.
 */
#include "util/base/escape_controls.h"

#include <gtest/gtest.h>

#include <string>

#include "util/base/format.h"

namespace orvo::util {
namespace escape_controls_test {

// Both fields are std::string rather than C strings because a text may hold a zero byte; such a
// row gives its length explicitly. In the C1 row the literal is split after \x9B, since the digits
// of "31m" would otherwise be read as part of the hexadecimal escape.
struct Case {
  std::string text;
  std::string want;
};

// Whatever reaches a terminal: terminal controls, line ends, C1 controls, bytes that are not
// UTF-8, and text that must stay as it is.
const Case kCases[] = {
    {"db1.test.example", "db1.test.example"},
    {"", ""},
    {"C:\\Program Files\\x1b <a> & \"q\" 'q' %v %%", "C:\\Program Files\\x1b <a> & \"q\" 'q' %v %%"},
    {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBB\xBF",
     "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBB\xBF"},
    {"a\tb", "a\tb"},
    {"db1\x1B]0;owned\x07\x1B[2J", "db1\\u001b]0;owned\\u0007\\u001b[2J"},
    {"ok\rFAILED", "ok\\u000dFAILED"},
    {"x\n[2017/03/05 14:07:09.042] [.info] forged", "x\\u000a[2017/03/05 14:07:09.042] [.info] forged"},
    {"a\r\nb", "a\\u000d\\u000ab"},
    {std::string("nul\0byte", 8), "nul\\u0000byte"},
    {"\x01\x1F", "\\u0001\\u001f"},
    {"del\x7F", "del\\u007f"},
    {"c1 \xC2\x80 \xC2\x85 \xC2\x9B"
     "31m \xC2\x9F",
     "c1 \\u0080 \\u0085 \\u009b31m \\u009f"},
    {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
    {"bad \xFF\xFE end", "bad \\xff\\xfe end"},
    {"cut \xC3", "cut \\xc3"},
    {"cut \xE2\x80", "cut \\xe2\\x80"},
    {"overlong \xC0\x8A", "overlong \\xc0\\x8a"},
    {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
    {"raw C1 byte \x9B", "raw C1 byte \\x9b"},
};

TEST(EscapeControlsTest, EscapesWhatCouldDriveATerminalOrStartALine) {
  for (const Case& c : kCases) {
    EXPECT_EQ(EscapeControls(c.text), c.want) << Quote(c.text);
  }
}

TEST(EscapeControlsTest, OneLineDropsOnlyTheLineFeedsThatEndTheText) {
  EXPECT_EQ(OneLine("done\n"), "done");
  EXPECT_EQ(OneLine("done\n\n"), "done");
  EXPECT_EQ(OneLine("a\nb\n"), "a\\u000ab");
  // Only line feeds are stripped: the carriage return is then the last character, ends the
  // stripping and is escaped.
  EXPECT_EQ(OneLine("a\r\n"), "a\\u000d");
  EXPECT_EQ(OneLine("\n"), "");
  for (const Case& c : kCases) {
    // For a text without a final line feed there is nothing to strip, so both functions must
    // agree.
    if (!c.text.ends_with('\n')) {
      EXPECT_EQ(OneLine(c.text), c.want) << Quote(c.text);
    }
  }
}

}  // namespace escape_controls_test
}  // namespace orvo::util
