/*
 * Compares quoted words with exact expected results and sorts sample texts into pasteable and not
 * pasteable.
 */
#include "util/base/shell_word.h"

#include <gtest/gtest.h>

namespace orvo::util {
namespace shell_word_test {

TEST(ShellWordTest, PlainNamesStayAndEverythingElseIsQuoted) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"orvodb", "orvodb"},
      {"orvodb-server2", "orvodb-server2"},
      {"/etc/orvodb", "/etc/orvodb"},
      {"a.b_c@d:e=f%g+h,i", "a.b_c@d:e=f%g+h,i"},
      {"", "''"},
      {"x;touch /tmp/p", "'x;touch /tmp/p'"},
      {"$(id)", "'$(id)'"},
      {"`id`", "'`id`'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"~root", "'~root'"},
      {"*", "'*'"},
      {"a\\b", "'a\\b'"},
      {"!x", "'!x'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellWord(c.text), c.want) << c.text;
}

TEST(ShellWordTest, TextsThatAMessageEscapesCannotBePasted) {
  // Shell syntax such as "$(id)" passes here, because Pasteable only judges whether the characters
  // survive the paste; quoting them is left to ShellWord.
  for (const char* text : {"orvodb", "a b", "it's", "$(id)", "caf\xC3\xA9", "-x"}) {
    EXPECT_TRUE(Pasteable(text)) << text;
  }
  // "\xC2\x9B" is the control character U+009B, "\xE2\x80\xA8" the line separator U+2028, and
  // "\xFF" cannot occur in UTF-8.
  for (const char* text : {"a\tb", "a\nb", "\x1b[31m", "a\rb", "\x7f", "\xC2\x9B", "\xE2\x80\xA8", "\xFF"}) {
    EXPECT_FALSE(Pasteable(text)) << text;
  }
}

}  // namespace shell_word_test
}  // namespace orvo::util
