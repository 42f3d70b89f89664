/*
 * Checks the command line's texts and decisions: the usage message, parsing into Options, the
 * choice of the Linux family, and the messages that quote arguments back. The parsing tests run
 * DefineOptions on a fresh FlagSet, as a bound set writes straight into its Options. Family
 * detection is replaced by a lambda that counts its calls. The message tests compare exact text,
 * so a change of wording in command_line.cc has to be made here too.
 */
#include "initscripttool/command_line.h"

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::initscripttool {
namespace command_line_test {

// Column 32 counts from one: the longest option text, "-d, -distribution <string>", has 26
// characters after 4 blanks, then one blank comes before the "#".
TEST(CommandLineTest, UsageTextIsFiveLinesWithTheMarksInColumn32) {
  const std::string want =
      "Usage :\n"
      "    -boot                      # enable init scripts to start on system boot (defaults to false) \n"
      "    -cluster <string>          # path to drovant cluster configuration (defaults to "
      "/var/lib/orvodb-vkq-drovant/vkq-cluster-config-backup.json)\n"
      "    -d, -distribution <string> # Linux distribution (\"debian\" or \"redhat\"; defaults to auto-detection)\n"
      "    -h, -help                  # Show this message\n";
  EXPECT_EQ(FlagsUsageMsg(), want);
}

TEST(CommandLineTest, OptionsShareValuesAndParseLikeTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Options want;
    std::string err;
  };
  // Spelled out in the rows without -cluster, because defining the option already stores its
  // default.
  const std::string def = kDefaultClusterConfPath;
  // The wanted values follow the member order of Options: boot, cluster path, distribution, help.
  // Rows that end in an error still list the options read before it, as "-h" is in the row that
  // fails on "-x".
  const Case cases[] = {
      {{}, {false, def, "", false}, ""},
      {{"-boot", "-cluster", "/tmp/c.json", "-d", "redhat"}, {true, "/tmp/c.json", "redhat", false}, ""},
      {{"--distribution=debian", "-d", "redhat"}, {false, def, "redhat", false}, ""},
      {{"-help", "-d", "Debian"}, {false, def, "Debian", true}, ""},
      {{"-boot=false", "-h=true"}, {false, def, "", true}, ""},
      // Parsing stops at the first argument that is not an option.
      {{"extra", "-boot"}, {false, def, "", false}, ""},
      // No abbreviations, no values for flags without "=".
      {{"-dist", "debian"}, {false, def, "", false}, "option provided but not defined: -dist"},
      {{"-h", "-x"}, {false, def, "", true}, "option provided but not defined: -x"},
      {{"-cluster"}, {false, def, "", false}, "option needs an argument: -cluster"},
  };
  for (const Case& c : cases) {
    // A new set for each row, since a name can be defined on a set just once.
    util::FlagSet set;
    Options options;
    ASSERT_TRUE(DefineOptions(set, options).ok());
    const util::ParsedFlags parsed = util::ParseFlags(set, c.args);
    const std::string label = util::Sprintf("%v", c.args);
    EXPECT_EQ(parsed.err.Text(), c.err) << label;
    // Compared member by member rather than with ==, so that a failure names the option that
    // differs.
    EXPECT_EQ(options.start_on_boot, c.want.start_on_boot) << label;
    EXPECT_EQ(options.cluster_config, c.want.cluster_config) << label;
    EXPECT_EQ(options.distribution, c.want.distribution) << label;
    EXPECT_EQ(options.help, c.want.help) << label;
  }
}

TEST(CommandLineTest, OptionListNamesEveryOptionWithItsUsage) {
  util::FlagSet set;
  Options options;
  ASSERT_TRUE(DefineOptions(set, options).ok());
  const std::string list = util::OptionList(set);
  for (const char* piece :
       {"-boot\n", "enable init scripts to start on system boot", "-cluster string\n",
        "file path to cluster config file", "(default \"/var/lib/orvodb-vkq-drovant/vkq-cluster-config-backup.json\")",
        "-d string\n", "-distribution string\n", "Linux distribution (redhat or debian)", "-h\n", "-help\n",
        "Show the help message"}) {
    EXPECT_NE(list.find(piece), std::string::npos) << piece << " in\n" << list;
  }
  // The set already holds "boot", so the second call fails at its first definition, whichever
  // Options it is given.
  Options again;
  EXPECT_FALSE(DefineOptions(set, again).ok()) << "a second definition must be refused";
}

TEST(CommandLineTest, DistributionGivenOrDetected) {
  struct Case {
    std::string given, flavor, detect_err, family, err;
  };
  // The detected flavour, here "generic", is part of the message, which lets a user report what
  // the host was taken for.
  const std::string generic =
      "Internal error.  Unrecognized distribution constant generic .  This tool probably needs to be "
      "updated to recognize your Linux distribution.  As a workaround try specifying \"redhat\" or "
      "\"debian\" using the -distribution flag";
  const std::string values =
      "; -d and -distribution take \"debian\" or \"redhat\" (in lower case); without them the host's flavour is "
      "detected";
  // The first two rows give a family that contradicts the host and expect it kept. "Debian" is
  // refused although the host is Debian, because the match is exact.
  const Case cases[] = {
      {"debian", "rhel", "", "debian", ""},
      {"redhat", "debian", "", "redhat", ""},
      {"Debian", "debian", "", "", "Unsupported Linux distribution: Debian" + values},
      {"centos", "", "", "", "Unsupported Linux distribution: centos" + values},
      {"", "rhel", "", "redhat", ""},
      {"", "amazon", "", "redhat", ""},
      {"", "debian", "", "debian", ""},
      {"", "ubuntu", "", "debian", ""},
      {"", "suse", "", "", "Suse is not a supported Linux distribution"},
      {"", "generic", "", "", generic},
      {"", "", "open /etc/lsb-release: permission denied", "",
       "Error auto-detecting Linux distribution: open /etc/lsb-release: permission denied"},
  };
  for (const Case& c : cases) {
    // Counts the calls: one when nothing was given, none otherwise, also when the given value is
    // refused.
    int detections = 0;
    auto [family, err] = SettleDistribution(c.given, [&] {
      ++detections;
      util::distros::FlavorAndVersion fv;
      fv.flavor = c.flavor;
      // A null error means the detection succeeded, so it is set just for the row that carries an
      // error text.
      if (!c.detect_err.empty()) fv.err = util::NewError(c.detect_err);
      return fv;
    });
    EXPECT_EQ(family, c.family) << c.given << "/" << c.flavor;
    EXPECT_EQ(err.Text(), c.err) << c.given << "/" << c.flavor;
    EXPECT_EQ(detections, c.given.empty() ? 1 : 0) << "a given value is never checked against the host";
  }
}

TEST(CommandLineTest, ServerUserByFamily) {
  EXPECT_EQ(ServerUser("debian"), "orvodb");
  EXPECT_EQ(ServerUser("redhat"), "orvod");
}

// The parser's rule stands (the rest is ignored), but never silently: a forgotten -cluster
// would otherwise write the default document's servers.
TEST(CommandLineTest, IgnoredArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> rest;
    std::string want;
  };
  // The path hint depends on the first argument alone: "extra" gets it although "-boot" follows,
  // and a leading "-boot" suppresses it.
  const Case cases[] = {
      {{}, ""},
      {{"/srv/cfg/sharded.json"},
       "Warning: ignoring the arguments after the options: \"/srv/cfg/sharded.json\"; options must come before any "
       "other argument; to read the cluster configuration from \"/srv/cfg/sharded.json\", give it with -cluster "
       "\"/srv/cfg/sharded.json\""},
      {{"extra", "-boot"},
       "Warning: ignoring the arguments after the options: \"extra\" \"-boot\"; options must come before any other "
       "argument; to read the cluster configuration from \"extra\", give it with -cluster \"extra\""},
      // After "--" the rest may look like options; a line break shows escaped.
      {{"-boot", "a\nb"},
       "Warning: ignoring the arguments after the options: \"-boot\" \"a\\nb\"; options must come before any other "
       "argument"},
  };
  for (const auto& c : cases) EXPECT_EQ(IgnoredArgumentsWarning(c.rest), c.want) << c.want;
}

// A huge argument, or a great many, is cut as every long quote is: the warning stays a line
// one can read, and says how much it left out.
TEST(CommandLineTest, IgnoredArgumentsAreCut) {
  const std::string huge(100'000, 'x');
  // A quote shows 200 bytes and counts the others: 100000 - 200 = 99800. Such an item takes 224
  // bytes, so a second one would bring the list to 449, past the limit of 300, and is counted as
  // "1 more".
  const std::string shown = "\"" + std::string(200, 'x') + "\"... (99800 more bytes)";
  EXPECT_EQ(IgnoredArgumentsWarning({huge, huge}),
            "Warning: ignoring the arguments after the options: " + shown +
                " ... and 1 more; options must come before any other argument; to read the cluster configuration "
                "from " +
                shown + ", give it with -cluster " + shown);

  // Items of 6 bytes and their blanks fill the limit exactly: 43 * 6 + 42 = 300, which is still
  // allowed, and a 44th would make 307. That leaves 100000 - 43 = 99957 uncounted by name.
  std::vector<std::string> many(100'000, "abcd");
  const std::string warning = IgnoredArgumentsWarning(many);
  // A loose bound over the 300 bytes of the list plus the fixed sentences and the hint, so small
  // changes of wording do not break it.
  EXPECT_LT(warning.size(), 1000u);
  // 300 bytes hold 43 quoted items of 6 bytes and their blanks.
  EXPECT_NE(warning.find("\"abcd\" \"abcd\" ... and 99957 more; options must"), std::string::npos) << warning;
}

TEST(CommandLineTest, ShownArgumentHidesAUrlsPassword) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"-d", "-d"},
      {"/srv/cfg/c.json", "/srv/cfg/c.json"},
      {"https://ops:s3cret@h/c.json", "https://ops:<password>@h/c.json"},
      {"-cluster=https://ops:s3cret@h/c.json", "-cluster=https://ops:<password>@h/c.json"},
      {"--cluster=http:///ops:s3cret@h/c.json", "--cluster=http:///<redacted>@h/c.json"},
      {"-cluster=/srv/a:b@c.json", "-cluster=/srv/a:b@c.json"},
      {"-x:s3cret@h=y", "-x:<redacted>@h=y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownArgument(c.arg), c.want) << c.arg;
}

// Pasted after "sudo ", the suggested command line runs the tool and nothing else: a
// redacted password's "<" and ">" would otherwise be redirections.
TEST(CommandLineTest, SuggestedCommandLineIsOneShellWordPerArgument) {
  // Words without special characters stay unquoted, which keeps the usual suggestion easy to read.
  EXPECT_EQ(SuggestedCommandLine({"/usr/bin/initscripttool", "-d", "debian", "-cluster", "/srv/c.json"}),
            "/usr/bin/initscripttool -d debian -cluster /srv/c.json");
  // Redaction comes first and quoting second, so the "<" and ">" that redaction puts in end up
  // inside the quotes. A single quote within a word closes the quoting, is written as \' and opens
  // it again.
  EXPECT_EQ(SuggestedCommandLine({"initscripttool", "-cluster=https://ops:s3cret@h/c.json", "/x;id", "it's"}),
            "initscripttool '-cluster=https://ops:<password>@h/c.json' '/x;id' 'it'\\''s'");
  // The line feed makes the argument unfit for pasting, so the note follows the command line.
  EXPECT_EQ(SuggestedCommandLine({"initscripttool", "-cluster", "/a\nb"}),
            "initscripttool -cluster '/a\nb' (an argument holds a control character, shown escaped: type it, do "
            "not paste it)");
}

}  // namespace command_line_test
}  // namespace orvo::initscripttool
