/*
 * Exercises option sets built inside each test, so none of these tests defines anything on the
 * process-wide set. One table drives ParseFlags and compares the error text and every variable
 * bound to an option. The other two tests go around the parser: one through refused definitions,
 * Lookup, Set and All, the other through the exact text of OptionList. An Error tests true when it
 * holds a failure, so EXPECT_FALSE around a call means that the call succeeded.
 */
#include "util/flag_set.h"

#include <gtest/gtest.h>

namespace orvo::util {
namespace flag_set_test {

// The shape of the command's own set: two names for one text, two for one flag, an integer.
struct Options {
  bool boot = false;
  std::string cluster;
  // Bound to both -d and -distribution, so whichever of the two comes last in the arguments
  // decides the value.
  std::string distribution;
  bool help = false;
  // Starts at 0 although the option's default is 9000: a row that expects 9000 also shows that the
  // definition wrote the default.
  std::int64_t port = 0;
  // Holds pointers to the members above. FlagSet cannot be copied, which keeps Options from being
  // copied too and leaving those pointers aimed at another object.
  FlagSet set;

  Options() {
    // ASSERT_ macros return from the function and do not compile in a constructor, so a refused
    // definition is recorded here and construction goes on.
    EXPECT_FALSE(set.BoolVar(&boot, "boot", false, "enable at boot"));
    EXPECT_FALSE(set.StringVar(&cluster, "cluster", "/var/lib/c.json", "file path"));
    // Each definition writes its default into the shared variable, so names that share one need
    // equal defaults; otherwise the later definition's default would stand.
    EXPECT_FALSE(set.StringVar(&distribution, "d", "", "Linux distribution"));
    EXPECT_FALSE(set.StringVar(&distribution, "distribution", "", "Linux distribution"));
    EXPECT_FALSE(set.BoolVar(&help, "h", false, "Show the help message"));
    EXPECT_FALSE(set.BoolVar(&help, "help", false, "Show the help message"));
    EXPECT_FALSE(set.IntVar(&port, "testPort", 9000, "Ports used in the test start here"));
  }
};

TEST(FlagSetTest, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: success
    bool boot;
    std::string cluster;
    std::string distribution;
    bool help;
    std::int64_t port;
    // Compared only in rows that expect success; in failing rows the {} is a filler.
    std::vector<std::string> rest;
  };
  // Must equal the default that Options gives -cluster, since every row that leaves the option
  // alone expects it.
  const std::string kDefault = "/var/lib/c.json";
  // Columns follow the order of Case's fields. Two rows show how kinds differ: {"-cluster",
  // "-boot"} gives cluster the text "-boot" and leaves boot false, while {"-boot", "false"} sets
  // boot to true and stops at "false", which lands in rest. The row {"-h", "-x"} expects help to
  // stay true after the failure on -x.
  const Case kCases[] = {
      {{}, "", false, kDefault, "", false, 9000, {}},
      {{"-boot"}, "", true, kDefault, "", false, 9000, {}},
      {{"--boot"}, "", true, kDefault, "", false, 9000, {}},
      {{"-boot=false"}, "", false, kDefault, "", false, 9000, {}},
      {{"-boot=T", "-h=1"}, "", true, kDefault, "", true, 9000, {}},
      {{"-boot", "false"}, "", true, kDefault, "", false, 9000, {"false"}},
      {{"-cluster", "-boot"}, "", false, "-boot", "", false, 9000, {}},
      {{"-cluster=a=b"}, "", false, "a=b", "", false, 9000, {}},
      {{"-cluster="}, "", false, "", "", false, 9000, {}},
      {{"-d", "debian", "-distribution=redhat"}, "", false, kDefault, "redhat", false, 9000, {}},
      {{"-distribution", "redhat", "-d", "debian"}, "", false, kDefault, "debian", false, 9000, {}},
      {{"-help", "-d", "x"}, "", false, kDefault, "x", true, 9000, {}},
      {{"-testPort", "-17"}, "", false, kDefault, "", false, -17, {}},
      {{"-testPort=+80"}, "", false, kDefault, "", false, 80, {}},
      {{"extra", "-boot"}, "", false, kDefault, "", false, 9000, {"extra", "-boot"}},
      {{"-", "-boot"}, "", false, kDefault, "", false, 9000, {"-", "-boot"}},
      {{"-boot", "--", "-h"}, "", true, kDefault, "", false, 9000, {"-h"}},
      {{"-h", "-x"}, "option provided but not defined: -x", false, kDefault, "", true, 9000, {}},
      {{"-bo"}, "option provided but not defined: -bo", false, kDefault, "", false, 9000, {}},
      {{"-dist", "debian"}, "option provided but not defined: -dist", false, kDefault, "", false, 9000, {}},
      {{"---boot"}, "bad option syntax: ---boot", false, kDefault, "", false, 9000, {}},
      {{"-=x"}, "bad option syntax: -=x", false, kDefault, "", false, 9000, {}},
      {{"-cluster"}, "option needs an argument: -cluster", false, kDefault, "", false, 9000, {}},
      {{"-boot=yes"}, "invalid value \"yes\" for option -boot: parse error", false, kDefault, "", false, 9000, {}},
      {{"-testPort=0x10"},
       "invalid value \"0x10\" for option -testPort: parse error",
       false,
       kDefault,
       "",
       false,
       9000,
       {}},
      {{"-testPort", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for option -testPort: value out of range",
       false,
       kDefault,
       "",
       false,
       9000,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new set for each row, because parsed values stay in the variables and would otherwise leak
    // into the next row.
    Options o;
    ParsedFlags parsed = ParseFlags(o.set, c.args);
    // Text() of a successful result is expected to be empty, so one comparison serves both
    // outcomes.
    EXPECT_EQ(parsed.err.Text(), c.err);
    EXPECT_EQ(o.boot, c.boot);
    EXPECT_EQ(o.cluster, c.cluster);
    EXPECT_EQ(o.distribution, c.distribution);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.port, c.port);
    if (c.err.empty()) {
      EXPECT_EQ(parsed.rest, c.rest);
    }
  }
}

TEST(FlagSetTest, DefinitionsAndLookup) {
  Options o;
  // Starts false while the refused definitions below pass true, so a default written despite the
  // refusal would show.
  bool other = false;
  EXPECT_EQ(o.set.BoolVar(&other, "boot", true, "again").Text(), "option -boot defined twice");
  EXPECT_FALSE(other) << "a refused definition leaves the variable alone";
  EXPECT_EQ(o.set.BoolVar(&other, "", true, "x").Text(), "bad option name: ");
  EXPECT_EQ(o.set.BoolVar(&other, "-x", true, "x").Text(), "bad option name: -x");
  EXPECT_EQ(o.set.BoolVar(&other, "a=b", true, "x").Text(), "bad option name: a=b");

  // This pointer is used again after Set, so changing a value must not move or replace the stored
  // Flag.
  const Flag* port = o.set.Lookup("testPort");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->kind, FlagKind::kInt);
  EXPECT_EQ(port->default_text, "9000");
  // Names are matched by exact case.
  EXPECT_EQ(o.set.Lookup("testport"), nullptr);

  EXPECT_FALSE(o.set.Set("testPort", "42"));
  // ValueText follows the variable, now 42, while default_text keeps the 9000 it was defined with.
  EXPECT_EQ(port->ValueText(), "42");
  EXPECT_EQ(port->default_text, "9000");
  EXPECT_EQ(o.set.Set("nope", "1").Text(), "no such option -nope");

  std::vector<std::string> names;
  for (const Flag* f : o.set.All()) names.push_back(f->name);
  // Byte order, not definition order: a name precedes the longer names it begins, as d does
  // distribution and h does help.
  EXPECT_EQ(names, (std::vector<std::string>{"boot", "cluster", "d", "distribution", "h", "help", "testPort"}));
}

// Options are defined out of order on purpose of the comparison: the list must come out sorted,
// with testPort before testRoot because P sorts before R.
TEST(FlagSetTest, OptionList) {
  FlagSet set;
  bool b = false;
  std::string s, empty;
  std::int64_t i = 0, zero = 0;
  ASSERT_FALSE(set.BoolVar(&b, "slow", false, "include slow tests"));
  ASSERT_FALSE(set.StringVar(&s, "testRoot", "/tmp/t", "dir to run tests in"));
  ASSERT_FALSE(set.StringVar(&empty, "d", "", "distribution"));
  ASSERT_FALSE(set.IntVar(&i, "testPort", 9000, "ports"));
  ASSERT_FALSE(set.IntVar(&zero, "n", 0, "count"));
  // Three options show no default part, one for each kind's zero value: false for slow, 0 for n
  // and the empty text for d. The text default is quoted, the integer 9000 is not.
  EXPECT_EQ(OptionList(set),
            "  -d string\n    \tdistribution\n"
            "  -n int\n    \tcount\n"
            "  -slow\n    \tinclude slow tests\n"
            "  -testPort int\n    \tports (default 9000)\n"
            "  -testRoot string\n    \tdir to run tests in (default \"/tmp/t\")\n");
}

}  // namespace flag_set_test
}  // namespace orvo::util
