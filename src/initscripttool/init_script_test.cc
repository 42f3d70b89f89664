/*
 * Runs the init-script generator for the Debian and Red Hat families and judges the text it
 * returns: byte for byte against golden files, by whole lines, by rules on how programs of the
 * service account are started, and by the shells' own syntax checks. Tests that need a valid
 * script go through Generate, which derives the two paths from type and name. The refusal tests
 * call the generators directly, because there an error is the wanted result. The tests share
 * constants and helpers but no changing state. With ORVO_UPDATE_GOLDEN set, the golden test
 * rewrites its files instead of comparing them.
 */
#include "initscripttool/init_script.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/command_runner.h"
#include "util/testing/temp_dir.h"

namespace orvo::initscripttool {
namespace init_script_test {

// The expected lines below are built from these two paths, and the golden files hold them as plain
// text, so a changed path also needs the golden files written anew.
const std::string kProgramD = "/opt/orvodb/3.2.8/bin/orvod";
const std::string kProgramS = "/opt/orvodb/3.2.8/bin/orvos";

// Builds the configuration path as type-name, so "orvod" and "db1" give
// /etc/orvodb/orvod-db1.conf; a type other than "orvos" gets kProgramD. An error is recorded
// without ending the test, and the caller still receives the returned script, so a caller that
// indexes into it must check for empty first.
std::string Generate(const std::string& family, const std::string& name, const std::string& type,
                     const std::vector<int>& cores) {
  const std::string program = type == "orvos" ? kProgramS : kProgramD;
  auto [script, err] = GenerateInitScript(family, name, type, program, "/etc/orvodb/" + type + "-" + name + ".conf",
                                          cores);
  EXPECT_TRUE(err.ok()) << err.Text();
  return script;
}

// Splits at each newline; the one that ends the text adds no empty last element, so "a\nb\n" gives
// "a" and "b". Empty text gives an empty vector, on which front() and back() must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, so indentation counts and text that is merely part of a longer line is no
// match. That is why some expected lines start with spaces.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

std::string TestDataPath(const std::string& name) {
  // The environment variable wins over the directory compiled in, which lets a built test run
  // against another source tree. A variable that is set but empty still counts as set.
  const char* root = std::getenv("ORVO_SOURCE_DIR");
  return std::string(root ? root : ORVO_DEFAULT_SOURCE_DIR) + "/src/initscripttool/testdata/" + name;
}

TEST(InitScriptTest, MatchesGoldenFiles) {
  struct Case {
    std::string golden, family, name, type;
    std::vector<int> cores;
  };
  // Each family appears once with cores and once without, so both the filled and the empty taskset
  // option are pinned down.
  const Case cases[] = {
      {"debian-orvod-db1.golden", "debian", "db1", "orvod", {0, 1, 3}},
      {"debian-orvos-r1.golden", "debian", "r1", "orvos", {}},
      {"redhat-orvod-db1.golden", "redhat", "db1", "orvod", {0, 1, 3}},
      {"redhat-orvos-r1.golden", "redhat", "r1", "orvos", {}},
  };
  // Presence alone decides: even an empty value or "0" switches to rewriting.
  const bool update = std::getenv("ORVO_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string script = Generate(c.family, c.name, c.type, c.cores);
    if (update) {
      // The temporary stream closes at the end of this statement, which flushes the file. Nothing
      // is compared in this mode, so the new files need reading before they are kept.
      std::ofstream(TestDataPath(c.golden), std::ios::binary) << script;
      continue;
    }
    std::ifstream in(TestDataPath(c.golden), std::ios::binary);
    // A missing file ends the whole test here, so the cases after it are not run.
    ASSERT_TRUE(in) << "missing " << TestDataPath(c.golden);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(script, golden.str());
  }
}

// Safe forms in the Red Hat script: the account's pid file is read with its rights for stop
// and status (RedhatPidFileIsReadWithTheAccountsRights), and the server starts in a session
// of its own with /dev/null as input (ProgramsOfTheAccountGetNothingOfTheTerminal).
TEST(InitScriptTest, FilledLinesByCase) {
  struct Case {
    std::string family, name, type;
    std::vector<int> cores;
    // Each of these must occur somewhere in the script as a whole line; their order and how often
    // they occur are not checked.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"debian",
       "db1",
       "orvod",
       {0, 1, 3},
       {"#!/bin/sh", "# Provides:          orvod-db1", "NAME=orvod-db1", "DAEMON='" + kProgramD + "'",
        "CONF='/etc/orvodb/orvod-db1.conf'", "PIDFILE=/var/run/$NAME.pid", "ENABLE_ORVOD=yes",
        "if [ \"$ENABLE_ORVOD\" != \"yes\" ]", "TASKSET_OPTS=\"-c 0,1,3\"", "DAEMON_OPTS=\"--config $CONF\"",
        "NUMACTL_OPTS=\"--interleave=all\"", "DAEMONUSER=${DAEMONUSER:-orvodb}", "exit 0"}},
      {"debian", "r1", "orvos", {}, {"# Provides:          orvos-r1", "ENABLE_ORVOS=yes", "TASKSET_OPTS=\"\""}},
      {"debian", "db2", "orvod", {2, 0}, {"TASKSET_OPTS=\"-c 2,0\""}},
      {"redhat",
       "r1",
       "orvos",
       {},
       {"#!/bin/bash",
        "# orvos - Startup script for orvos",
        "# chkconfig: 35 86 14",
        "# processname: orvos",
        "# config: /etc/orvodb/orvos-r1.conf",
        "# pidfile: /var/run/orvodb/orvos-r1.pid",
        ". /etc/rc.d/init.d/functions",
        "CONFIGFILE='/etc/orvodb/orvos-r1.conf'",
        "OPTIONS=\" -f $CONFIGFILE\"",
        "SYSCONFIG=\"/etc/sysconfig/orvos\"",
        "PIDFILE=/var/run/orvodb/orvos-r1.pid",
        "PIDDIR=`dirname $PIDFILE`",
        "orvos=${ORVOS-'" + kProgramS + "'}",
        "ORVO_USER=orvod",
        "ORVO_GROUP=orvod",
        "TASKSET_ARGS=\"\"",
        "  [ $RETVAL -eq 0 ] && touch /var/lock/subsys/orvos-r1",
        "  [ $RETVAL -eq 0 ] && rm -f /var/lock/subsys/orvos-r1",
        "  killproc -p \"$ownpid\" -d 300 '" + kProgramS + "'",
        "    exec /usr/bin/setsid -w timeout --foreground -k 3 5 runuser -u \"$ORVO_USER\" -- /bin/sh -c \\",
        "      sh \"$PIDFILE\" </dev/null >\"$out\" 2>/dev/null",
        "  pid=$(head -c 32 \"$out\")",
        "      status -p \"$ownpid\" \"$orvos\"",
        "  if [[ $pid =~ ^[0-9]+$ ]] && [ \"/proc/$pid/exe\" -ef '" + kProgramS + "' ] &&",
        "    [ \"$(stat -c %U \"/proc/$pid\" 2>/dev/null)\" = \"$ORVO_USER\" ]; then",
        "exit $RETVAL"}},
      {"redhat",
       "db1",
       "orvod",
       {2, 0},
       {"# chkconfig: 35 85 15", "orvod=${ORVOD-'" + kProgramD + "'}", "TASKSET_ARGS=\"-c 2,0\"",
        "  daemon --check \"$orvod\" \"/usr/bin/setsid -w runuser -u $ORVO_USER -- $TASKSET $NUMACTL $orvod $OPTIONS "
        "</dev/null >/dev/null 2>&1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " " + c.type + "-" + c.name);
    const std::string script = Generate(c.family, c.name, c.type, c.cores);
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(script, line)) << line;
    // Must stop the test on an empty script, since back() and front() below are undefined on empty
    // values.
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.back(), '\n');
    EXPECT_EQ(Lines(script).front(), c.family == "debian" ? "#!/bin/sh" : "#!/bin/bash");
    EXPECT_EQ(Lines(script).back(), c.family == "debian" ? "exit 0" : "exit $RETVAL");
  }
}

// Safe form: whatever a script starts as the service account is given a session of its own
// by root, and /dev/null for input and error, before the account's first instruction: the
// account switch (runuser, start-stop-daemon's --chuid) only behind setsid or --background,
// never the rc library's daemon --user, whose shell of the account starts in the caller's
// session with the caller's descriptors, nor su. Its output goes to a file, never to a pipe
// that root reads to its end (RedhatReaderTakenOverHoldsNeitherStatusNorStop).
TEST(InitScriptTest, EveryProgramOfTheAccountGetsASessionFromRootFirst) {
  for (const char* family : {"debian", "redhat"}) {
    SCOPED_TRACE(family);
    std::string script = Generate(family, "db1", "orvod", {1});
    // The Red Hat script breaks a runuser command with a backslash and puts its redirections on
    // the next line; unjoined, the checks below would not find them. Each pass turns two
    // characters into a space, so the search can resume at the same position and ends.
    for (std::size_t at = script.find("\\\n"); at != std::string::npos; at = script.find("\\\n", at)) {
      script.replace(at, 2, " ");  // a continued command as one line
    }
    // Counts the account switches found, so that the loop cannot pass merely because no line
    // matched.
    int switches = 0;
    for (const std::string& line : Lines(script)) {
      const std::size_t first = line.find_first_not_of(" \t");
      // Blank lines and comments are passed over, so a comment may mention su or runuser freely.
      if (first == std::string::npos || line[first] == '#') continue;
      if (line.find("runuser") != std::string::npos) {
        ++switches;
        // Position matters: setsid has to come before runuser, so that root creates the session
        // and the account's program starts inside it.
        const std::size_t session = line.find("/usr/bin/setsid -w ");
        EXPECT_TRUE(session != std::string::npos && session < line.find("runuser")) << line;
        EXPECT_NE(line.find("</dev/null"), std::string::npos) << line;
        // Either form is accepted: in the daemon line standard output already goes to /dev/null,
        // so 2>&1 sends errors there too.
        EXPECT_TRUE(line.find("2>/dev/null") != std::string::npos || line.find("2>&1") != std::string::npos) << line;
        EXPECT_EQ(line.find("$("), std::string::npos) << line;
        // Command substitution and pipelines both connect the output to a pipe. The match is on a
        // single character, so "||" on a runuser line fails as well.
        EXPECT_EQ(line.find('|'), std::string::npos) << line;
      }
      if (line.find("--chuid") != std::string::npos) {
        ++switches;
        EXPECT_NE(line.find("start-stop-daemon --background --start"), std::string::npos) << line;
      }
      EXPECT_EQ(line.find("--user \"$ORVO_USER\""), std::string::npos) << line;
      // A plain substring match: any word that ends in "su" before a space also fails here.
      EXPECT_EQ(line.find("su "), std::string::npos) << line;
    }
    EXPECT_EQ(switches, std::string(family) == "debian" ? 1 : 2);
  }
}

TEST(InitScriptTest, LsbFieldValuesStartInColumn22) {
  const std::string script = Generate("debian", "db1", "orvod", {1});
  bool inside = false;
  int fields = 0;
  for (const std::string& line : Lines(script)) {
    if (line == "### BEGIN INIT INFO") inside = true;
    if (line == "### END INIT INFO") break;
    const size_t colon = line.find(':');
    // Keeps lines of the form "# Name: value" inside the block. A space between the "# " and the
    // colon marks running text, and a colon at the end of the line marks a field without a value.
    if (!inside || colon == std::string::npos || line.rfind("# ", 0) != 0 || line.find(' ', 2) < colon ||
        colon + 1 == line.size()) {
      continue;
    }
    ++fields;
    // Index 21 is column 22: "# Provides:" fills indexes 0 to 10, ten spaces fill 11 to 20, and
    // the value follows.
    EXPECT_EQ(line.find_first_not_of(' ', colon + 1), 21u) << line;
  }
  EXPECT_EQ(fields, 8);  // Provides .. Description; Should-Stop has no value
}

TEST(InitScriptTest, RefusesWhatItCannotFill) {
  struct Case {
    std::string family, name, type, program, config, err;
  };
  const std::string conf = "/etc/orvodb/orvod-x.conf";
  // The row with "bin/orvod" as both name and program expects the name's message, which fixes the
  // order of those two checks. A newline in a name is shown escaped as \x0a, while one in a type
  // appears unchanged.
  const Case cases[] = {
      {"suse", "db1", "orvod", kProgramD, conf, "Unrecognized distribution: suse"},
      {"Debian", "db1", "orvod", kProgramD, conf, "Unrecognized distribution: Debian"},
      {"redhat", "db1", "orvox", kProgramD, conf, "Unrecognized process type: orvox"},
      // Safe form: the Debian family checks the type as well.
      {"debian", "db1", "orvox", kProgramD, conf, "Unrecognized process type: orvox"},
      {"debian", "db1", "orvod\n", kProgramD, conf, "Unrecognized process type: orvod\n"},
      {"debian", "x$(touch /tmp/pwned)", "orvod", kProgramD, conf,
       "Invalid process name \"x$(touch /tmp/pwned)\": a name must start with a letter or "
       "digit and hold only letters, digits, \".\", \"_\" and \"-\""},
      {"redhat", "a\nb", "orvod", kProgramD, conf,
       "Invalid process name \"a\\x0ab\": a name must start with a letter or digit and hold "
       "only letters, digits, \".\", \"_\" and \"-\""},
      {"debian", "bin/orvod", "orvod", "bin/orvod", conf,
       "Invalid process name \"bin/orvod\": a name must start with a letter or digit and "
       "hold only letters, digits, \".\", \"_\" and \"-\""},
      {"debian", "db1", "orvod", "bin/orvod", conf,
       "Invalid program path \"bin/orvod\": it must be absolute and hold only letters, "
       "digits and \"/._+,@%=-\""},
      {"redhat", "db1", "orvod", kProgramD, "/etc/orvodb/x'y.conf",
       "Invalid configuration path \"/etc/orvodb/x'y.conf\": it must be absolute and hold "
       "only letters, digits and \"/._+,@%=-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + " [" + c.name + "] " + c.program);
    auto [script, err] = GenerateInitScript(c.family, c.name, c.type, c.program, c.config, {0});
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(script, "");
  }
  // The other characters a hostile or careless document could bring in.
  for (const std::string bad : {"", "-x", ".x", "a b", "a;b", "a`b`", "a'b", "a\"b", "a*", "a$b"}) {
    for (const std::string family : {"debian", "redhat"}) {
      // Only the fact of an error is checked here; the exact messages are covered by the table
      // above.
      EXPECT_FALSE(GenerateInitScript(family, bad, "orvod", kProgramD, conf, {}).err.ok()) << bad;
    }
  }
  for (const std::string bad : {"a b", "a;b", "a`b`", "a'b", "a\"b", "a*", "a$b", "a\nb", "a\\b"}) {
    for (const std::string family : {"debian", "redhat"}) {
      // The bad text sits inside an absolute path, so its characters are the sole reason to
      // refuse. "-x" and ".x" are left out because paths may hold "-" and ".".
      EXPECT_FALSE(GenerateInitScript(family, "db1", "orvod", "/opt/" + bad + "/orvod", conf, {}).err.ok()) << bad;
      EXPECT_FALSE(GenerateInitScript(family, "db1", "orvod", kProgramD, "/etc/" + bad, {}).err.ok()) << bad;
    }
  }
}

// Calls the template directly, because GenerateInitScript takes cores as integers and could not
// pass on text such as "-c 1;x". The upper-case type must match the type: "orvod" with "ORVOS" is
// refused, and the message names the upper-case value.
TEST(InitScriptTest, RedhatTemplateRefusesInconsistentFills) {
  EXPECT_EQ(RedhatInitScript("db1", "orvod", "ORVOS", kProgramD, "/etc/orvodb/a.conf", "").err.Text(),
            "Unrecognized process type: ORVOS");
  EXPECT_FALSE(RedhatInitScript("db1", "orvod", "ORVOD", kProgramD, "/etc/orvodb/a.conf", "-c 1;x").err.ok());
  EXPECT_TRUE(RedhatInitScript("db1", "orvod", "ORVOD", kProgramD, "/etc/orvodb/a.conf", "-c 1,2").err.ok());
}

TEST(InitScriptTest, CpuOption) {
  EXPECT_EQ(CpuOption({}), "");
  EXPECT_EQ(CpuOption({2, 0}), "-c 2,0");
  EXPECT_EQ(CpuOption({0, 1, 3}), "-c 0,1,3");
  EXPECT_EQ(CpuOption({17}), "-c 17");
}

// Every script form passes its shell's syntax check and shellcheck at error severity.
TEST(InitScriptTest, ScriptsPassShellChecks) {
  const util::test_support::TempDir tmp("orvo-initscript-");
  const std::string dir = tmp.path();
  util::CommandRunner& runner = util::DefaultCommandRunner();
  // Numbers the files script0 to script7: two families, two types, with and without cores.
  int n = 0;
  for (const std::string family : {"debian", "redhat"}) {
    for (const std::string type : {"orvod", "orvos"}) {
      for (const std::vector<int>& cores : {std::vector<int>{}, std::vector<int>{2, 0}}) {
        const std::string path = dir + "/script" + std::to_string(n++);
        std::ofstream(path, std::ios::binary) << Generate(family, "n1", type, cores);
        // Matches the first line of each family's script, and serves both as the command to run
        // and as shellcheck's dialect.
        const std::string shell = family == "debian" ? "sh" : "bash";
        // With -n the shell parses the script without running it, so no service is touched.
        const std::vector<std::vector<std::string>> checks = {{shell, "-n", path},
                                                              {"shellcheck", "-S", "error", "-s", shell, path}};
        for (const auto& argv : checks) {
          auto [out, err] = runner.Run(util::Command{argv, util::Capture::kStdoutAndStderr});
          const auto* os = err.As<util::OsError>();
          // A missing tool counts as a failure, not a skip; the continue avoids a second report
          // for the same cause.
          if (os && os->sys_errno() == ENOENT) {
            ADD_FAILURE() << argv[0] << " is not installed (scripts/install-deps installs it)";
            continue;
          }
          EXPECT_TRUE(err.ok()) << util::CommandString(argv) << ": " << err.Text() << "\n" << out;
        }
      }
    }
  }
}

}  // namespace init_script_test
}  // namespace orvo::initscripttool
