/*
 * Runs the script value checks and the quoting on small tables of accepted and refused inputs.
 * Names and types go through ProcessFileName, so one table covers both checks, their error texts
 * and the joined result. Refused paths are mostly tested for refusal alone; the case with a colon
 * also pins the full message.
 */
#include "initscripttool/script_values.h"

#include <gtest/gtest.h>

namespace orvo::initscripttool {
namespace script_values_test {

TEST(ScriptValuesTest, ProcessFileNameAcceptsOnlyKnownTypesAndPlainNames) {
  struct Case {
    std::string type, name, file_name, err;
  };
  const Case cases[] = {
      {"orvod", "db1", "orvod-db1", ""},
      {"orvos", "R_1.a-b", "orvos-R_1.a-b", ""},
      {"orvod", "9", "orvod-9", ""},
      {"orvoD", "db1", "", "Unrecognized process type: orvoD"},
      {"", "db1", "", "Unrecognized process type: "},
      {"orvod", "../etc/passwd", "",
       "Invalid process name \"../etc/passwd\": a name must start with a letter or digit and "
       "hold only letters, digits, \".\", \"_\" and \"-\""},
      {"orvod", "a\"b\\c\x7f", "",
       "Invalid process name \"a\\\"b\\\\c\\x7f\": a name must start with a letter or digit "
       "and hold only letters, digits, \".\", \"_\" and \"-\""},
  };
  for (const Case& c : cases) {
    auto [file_name, err] = ProcessFileName(c.type, c.name);
    // A refused input must also leave the file name empty.
    EXPECT_EQ(file_name, c.file_name) << c.name;
    EXPECT_EQ(err.Text(), c.err) << c.name;
  }
}

TEST(ScriptValuesTest, ScriptPaths) {
  // Between them these paths use every permitted punctuation mark, and "/" is the shortest path
  // that passes.
  for (const std::string ok : {"/opt/orvodb/3.2.8-ent/bin/orvod", "/a/b+c,d@f%g=h_i.j", "/"}) {
    EXPECT_TRUE(CheckScriptPath("program path", ok).ok()) << ok;
  }
  // The last entry is a two-byte UTF-8 letter: letters outside ASCII are refused as well.
  for (const std::string bad : {"",      "opt/orvod", "./orvod", "/a b", "/a\tb", "/a\nb", "/a$b",     "/a`b", "/a'b",
                                "/a\"b", "/a\\b",     "/a*",     "/a?",  "/a[b]", "/a;b",  "/a|b",     "/a&b", "/a(b)",
                                "/a<b",  "/a>b",      "/a{b}",   "/a~b", "/a#b",  "/a!b",  "/\xc3\xa9"}) {
    EXPECT_FALSE(CheckScriptPath("program path", bad).ok()) << bad;
  }
  // The Debian script cuts a running program's path at its first ":" to find its server.
  EXPECT_EQ(CheckScriptPath("program path", "/srv/dl:1/3.2.8/bin/orvod").Text(),
            "Invalid program path \"/srv/dl:1/3.2.8/bin/orvod\": it must be absolute and hold only letters, digits "
            "and \"/._+,@%=-\"");
}

TEST(ScriptValuesTest, ShellQuote) {
  EXPECT_EQ(ShellQuote("/opt/orvod"), "'/opt/orvod'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote(""), "''");
  // Only a single quote needs treatment; the other shell characters must come through unchanged.
  EXPECT_EQ(ShellQuote("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
}

}  // namespace script_values_test
}  // namespace orvo::initscripttool
