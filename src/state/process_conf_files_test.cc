/*
 * Checks where a process's configuration file is expected, whether the file's port or the one in
 * the record's args ends up in the connection target, and how the two forms of the file are read.
 * Process() builds a record in memory and WriteText() puts a file on disk; the tests then ask the
 * record for its target or call the readers directly. Host names are resolved from a fixed table
 * and log lines are captured, so targets and messages can be compared as text. SetLocalHost has to
 * run before a target is computed, since a record without a hostname takes the local host's name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "state/orvo_conf_reader.h"
#include "state/process_config.h"
#include "state/testing/fixtures.h"
#include "util/base/json.h"
#include "util/base/readable_json.h"
#include "util/testing/log_capture.h"

namespace orvo::state {
namespace process_conf_files_test {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::TempDir;
using test_support::Version;

// Creates the parent directories first, which an output stream does not do. Binary mode keeps
// "\r\n" and exact byte counts as given. The unnamed stream closes at the end of its statement, so
// the file is complete on return; an existing one is overwritten.
void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Empty args_json leaves Args unset, which ProcArgs() reads as an empty tree. Hostname stays
// empty, so the process counts as being on this machine until a test sets one. The version is
// needed because options are looked up under its names.
ProcessConfig Process(const std::string& type, const std::string& name, const std::string& args_json,
                      const std::string& version = "3.0.7") {
  ProcessConfig p;
  p.SetName(name).SetProcessType(type);
  p.FullVersion = Version(version);
  if (!args_json.empty()) p.Args = util::ParseJson(args_json).value.TextMapPtr();
  return p;
}

// The data server rows show that the workspace is ignored and that the trailing slash of
// "/data/db/" is not doubled; the router rows put the file in the workspace with either separator.
// The second check reads back the stored path, which matters for Windows, where a derived path
// would be joined with "/".
TEST(ConfPathTest, AssignedAndExpectedPaths) {
  struct Case {
    std::string type, name, args, workspace;
    bool windows;
    std::string want;
  };
  const Case kCases[] = {
      {"orvod", "d", R"({"storage": {"dbPath": "/data/db/"}})", "/ignored", false, "/data/db/drovant-orvod.conf"},
      {"orvod", "d", R"({"storage": {"dbPath": "C:\\data\\db"}})", "", true, "C:\\data\\db\\drovant-orvod.conf"},
      {"orvos", "r1", "", "C:\\orvodb\\workspace", true, "C:\\orvodb\\workspace\\orvos-r1.conf"},
      {"orvos", "r1", "", "/opt/base/workspace", false, "/opt/base/workspace/orvos-r1.conf"},
  };
  for (const Case& c : kCases) {
    ProcessConfig p = Process(c.type, c.name, c.args);
    ASSERT_FALSE(p.AssignOrvoConfig(c.workspace, c.windows, nullptr));
    EXPECT_EQ(p.ConfigPath, c.want);
    EXPECT_EQ(p.ExpectedOrvoConfPath(nullptr).value, c.want) << "once set, the assigned path is the answer";
  }
}

// The args hold a port but no dbPath, so the assignment fails before ConfigPath is written and
// "/before" stays. The two messages for an unknown type differ by the space before the colon,
// which tells the assignment from the look-up.
TEST(ConfPathTest, FailuresLeaveTheAssignedPathAlone) {
  util::test_support::LogCapture logs;
  ProcessConfig d = Process("orvod", "d", R"({"net": {"port": 1}})");
  d.ConfigPath = "/before";
  EXPECT_EQ(d.AssignOrvoConfig("/w", false, nullptr).Text(), "Orvod needs a dbpath (args=map[net:map[port:1]])");
  EXPECT_EQ(d.ConfigPath, "/before");
  ProcessConfig x = Process("orvox", "x", "");
  EXPECT_EQ(x.AssignOrvoConfig("/w", false, nullptr).Text(), "Unknown processType: orvox");
  EXPECT_EQ(x.ExpectedOrvoConfPath(nullptr).err.Text(), "Unknown processType : orvox");
}

// Nothing is assigned here, so each path is derived. Without a DownloadBase the router's path is
// relative; with "/opt/base/" it is absolute and has a single slash before "workspace".
TEST(ConfPathTest, ExpectedPathWithoutAssignment) {
  EXPECT_EQ(Process("orvos", "r1", "").ExpectedOrvoConfPath(nullptr).value, "workspace/orvos-r1.conf");
  ProcessConfig r = Process("orvos", "r1", "");
  r.DownloadBase = "/opt/base/";
  EXPECT_EQ(r.ExpectedOrvoConfPath(nullptr).value, "/opt/base/workspace/orvos-r1.conf");
  EXPECT_EQ(Process("orvod", "d", R"({"storage": {"dbPath": "/data/db"}})").ExpectedOrvoConfPath(nullptr).value,
            "/data/db/drovant-orvod.conf");
  EXPECT_EQ(OrvodConfFilepath("/data/db/", false), "/data/db/drovant-orvod.conf");
}

// With neither name set, HostPort falls back to the local host while MonitoringHostPort leaves the
// host empty. With both set, HostPort takes the alias a1 and MonitoringHostPort the hostname h1.
TEST(HostPortTest, PreferredHostAndPort) {
  test_support::SetLocalHost();
  util::test_support::LogCapture logs;
  ProcessConfig p = Process("orvod", "d", R"({"net": {"port": 27017}})");
  EXPECT_EQ(p.HostPort(nullptr).value.text(), "db1.example.com:27017");
  EXPECT_EQ(p.MonitoringHostPort(nullptr).value.text(), ":27017");
  p.Hostname = "h1";
  p.Alias = "a1";
  EXPECT_EQ(p.HostPort(nullptr).value.text(), "a1:27017");
  EXPECT_EQ(p.MonitoringHostPort(nullptr).value.text(), "h1:27017");
  EXPECT_THAT(logs.Messages(), ::testing::Contains("p.HostPort() = a1:27017"));

  ProcessConfig none = Process("orvod", "d", R"({"storage": {"dbPath": "/d"}})");
  // Counted after the earlier calls have logged their lines, so an equal count afterwards shows
  // that the missing port added none.
  const std::size_t before = logs.Lines().size();
  auto [hp, err] = none.HostPort(nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("Error getting port from args=map[storage:map[dbPath:/d]] : field does not "
                                    "exist. (in process config = state.ProcessConfig(Name=d, "));
  EXPECT_EQ(logs.Lines().size(), before) << "unlogged";
}

// Each test starts with an empty directory and log, so no configuration file exists until the test
// writes one. The two hosts resolve to different addresses, which makes db2 another machine than
// the local db1.
class ConnParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::SetLocalHost(); }

  // A data server on this machine whose data directory is the temporary directory.
  ProcessConfig LocalOrvod(const std::string& version = "3.0.7") {
    // Port 27017 in the args differs from the ports the tests write to files, so the port in a
    // target tells which source was used.
    return Process("orvod", "d", util::Sprintf(R"({"net": {"port": 27017}, "storage": {"dbPath": "%v"}})", dir_.path()),
                   version);
  }
  // Has to match the path ExpectedOrvoConfPath derives from the dbPath above, or the file would
  // not be found.
  std::string ConfPath() const { return dir_.path() + "/drovant-orvod.conf"; }
  // An error is reported as a test failure but does not end the test; a null target then reads
  // "<absent>", so callers compare one string in either case.
  std::string Target(const ProcessConfig& p) {
    auto [cp, err] = p.ConnParams(nullptr, resolver_);
    EXPECT_FALSE(err) << err.Text();
    if (!cp) return "<absent>";
    return cp->String();
  }

  TempDir dir_;
  test_support::FakeResolver resolver_{{{"db1.example.com", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}}};
  util::test_support::LogCapture logs_;
};

// Both forms give 27018 by different ways: YAML finds net.port, while the second text is no YAML
// mapping and is read as lines, where the key is "port". The trailing "# comment" has to be cut
// off there, or the value would not convert to an integer.
TEST_F(ConnParamsTest, FileOnThisMachineWinsOverTheDocument) {
  const std::string kYaml = "net:\n  port: 27018\n";
  const std::string kLines = "# old form\nport = 27018 # comment\n\nfork = true\n";
  for (const std::string& text : {kYaml, kLines}) {
    WriteText(ConfPath(), text);
    EXPECT_EQ(Target(LocalOrvod()), "db1.example.com:27018 (local=false)") << text;
  }
}

TEST_F(ConnParamsTest, UnreadableFilesFallBackToTheDocumentWithAWarning) {
  struct Case {
    std::string text, cause;
  };
  // Each text fails at a later step: "fork" can be read in neither form, the empty file reads well
  // but has no port, and "many" is found but is no integer. All three end at the args' 27017.
  const Case kCases[] = {
      {"fork\n", "Error getting process args from orvo conf " + ConfPath() + " : yamlErr = "},
      {"", "port missing from conf file " + ConfPath()},
      {"net:\n  port: many\n",
       "Failed to get port from conf file " + ConfPath() + " : the value under net.port is not an integer"},
  };
  for (const Case& c : kCases) {
    WriteText(ConfPath(), c.text);
    EXPECT_EQ(Target(LocalOrvod()), "db1.example.com:27017 (local=false)") << c.text;
    EXPECT_THAT(logs_.Messages(),
                ::testing::Contains(::testing::AllOf(
                    ::testing::StartsWith("Defaulting to cluster config ConnParams because I could not obtain them "
                                          "from drovant-orvod.conf : "),
                    HasSubstr(c.cause))));
  }
  // The log has gathered the messages of all the cases; this one stems from the first, where the
  // reader names the failure of both forms.
  EXPECT_THAT(logs_.Messages(), ::testing::Contains(::testing::AllOf(
                                    HasSubstr("yamlErr = "), HasSubstr("jsonErr = "),
                                    HasSubstr("Missing equals sign (\"=\") from conf line: line 1 of " + ConfPath()))));
}

// The file may be one its reader may not show: a line of another syntax that holds a secret,
// or, where the server's account put something else in its place, a line of a file that
// only root may read. No message shows any of it; the document's port is used.
TEST_F(ConnParamsTest, NoMessageShowsWhatTheFileHolds) {
  // The second member is the part of the text that must not turn up in the log.
  struct Case {
    std::string text, held;
  };
  // The rows fail at different steps: a line without "=", such a line after a good one, a readable
  // file without a port, a port that is no integer in either form, and YAML whose top level is no
  // mapping.
  const Case kCases[] = {
      {"SENTINEL\n", "SENTINEL"},
      {"root:SENTINEL:19000:0:99999:7:::\n", "SENTINEL"},
      {"SENTINEL = 1\nfork\n", "SENTINEL"},
      {"token = SENTINEL\n", "SENTINEL"},
      {"port = SENTINEL\n", "SENTINEL"},
      {"net:\n  port: SENTINEL\n", "SENTINEL"},
      {"net:\n  port: [SENTINEL]\n", "SENTINEL"},
      {"- SENTINEL\n", "SENTINEL"},
      {"987654321\n", "987654321"},  // no mapping; a decoder's message would show the number
  };
  for (const Case& c : kCases) {
    WriteText(ConfPath(), c.text);
    // Limits the search to this case's lines. At least one new line is required, because a file
    // that was never opened would keep its text out of the log as well.
    const std::size_t before = logs_.Lines().size();
    EXPECT_EQ(Target(LocalOrvod()), "db1.example.com:27017 (local=false)") << c.text;
    const std::vector<std::string> lines = logs_.Lines();
    ASSERT_GT(lines.size(), before) << "no warning for " << c.text;
    for (std::size_t i = before; i < lines.size(); ++i) EXPECT_THAT(lines[i], Not(HasSubstr(c.held))) << c.text;
  }
}

// The server's account writes its data directory: what it plants there ends the look-up
// at once with the refusal, instead of hanging, filling memory or being passed over.
TEST_F(ConnParamsTest, PlantedFilesAreRefusedNotPassedOver) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  // The oversized file has 4194304 + 1 = 4194305 bytes, one above the limit. It is a single YAML
  // comment, so its size is the only ground for the refusal.
  const Case kCases[] = {
      {"fifo", [this] { ASSERT_EQ(::mkfifo(ConfPath().c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to /dev/zero", [this] { ASSERT_EQ(::symlink("/dev/zero", ConfPath().c_str()), 0); },
       "it is a symbolic link, which is not followed here"},
      {"oversized", [this] { WriteText(ConfPath(), std::string(kMaxOrvoConfBytes + 1, '#')); },
       "it is larger than the limit of 4194304 bytes"},
  };
  for (const Case& c : kCases) {
    // The last case's entry has to go first: mkfifo and symlink fail on a name that exists, and
    // WriteText would write through the link to its target. On the first pass there is nothing to
    // remove, which is no error.
    std::filesystem::remove(ConfPath());
    c.plant();
    auto [cp, err] = LocalOrvod().ConnParams(nullptr, resolver_);
    EXPECT_EQ(cp, nullptr) << c.name;
    // The whole text is compared, which shows that the refusal arrives without added context; the
    // null target shows that the args' port did not take over.
    EXPECT_EQ(err.Text(), "Refusing to read " + ConfPath() + ": " + c.reason) << c.name;
  }
}

// The unknown type has no expected path at all, yet its port 5 is used: orvoConfExists answers
// false for it before a path is derived.
TEST_F(ConnParamsTest, NoFileMeansTheDocument) {
  EXPECT_EQ(Target(LocalOrvod()), "db1.example.com:27017 (local=false)");
  ProcessConfig unknown = Process("orvox", "x", R"({"net": {"port": 5}})");
  EXPECT_EQ(Target(unknown), "db1.example.com:5 (local=false)");
}

TEST_F(ConnParamsTest, ProcessOnAnotherHostNeverLooksForAFile) {
  WriteText(ConfPath(), "net:\n  port: 27018\n");
  ProcessConfig p = LocalOrvod();
  p.Hostname = "db2.example.com";
  EXPECT_EQ(Target(p), "db2.example.com:27017 (local=false)");
  for (const auto& m : logs_.Messages()) EXPECT_THAT(m, Not(HasSubstr("Reading YAML")));
}

// An absent record is no failure: both the target and the error are null, and callers have to test
// the target.
TEST_F(ConnParamsTest, AbsentRecordGivesAbsentTarget) {
  auto [cp, err] = ProcessConfig::ConnParamsOf(nullptr, nullptr, resolver_);
  EXPECT_FALSE(err);
  EXPECT_EQ(cp, nullptr);
}

// The same record is asked twice and the file appears in between. A target kept in the record
// would repeat 27017 instead of giving 27020.
TEST_F(ConnParamsTest, NothingIsCached) {
  ProcessConfig p = LocalOrvod();
  EXPECT_EQ(Target(p), "db1.example.com:27017 (local=false)");
  WriteText(ConfPath(), "port = 27020\n");
  EXPECT_EQ(Target(p), "db1.example.com:27020 (local=false)");
}

// Run from a directory that holds workspace/orvos-r1.conf, a router without a download base
// would find that file by the relative path: it is never looked at.
TEST_F(ConnParamsTest, RelativePathsAreNeverResolved) {
  WriteText(dir_.path() + "/workspace/orvos-r1.conf", "net:\n  port: 40000\n");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ProcessConfig router = Process("orvos", "r1", R"({"net": {"port": 27017}})");
  const std::string target = Target(router);
  // Called directly, because ConnParams stops at orvoConfExists and would not reach this method's
  // own test for a relative path.
  auto [from_file, err] = router.ConnParamsFromOrvoConf(nullptr);
  // The dbPath "." makes a data server's path relative too; from the current directory it would
  // lead to the file with port 40001 written next.
  ProcessConfig relative_dbpath = Process("orvod", "d", R"({"net": {"port": 27017}, "storage": {"dbPath": "."}})");
  WriteText(dir_.path() + "/drovant-orvod.conf", "port = 40001\n");
  const std::string dbpath_target = Target(relative_dbpath);
  // Restored before the results are checked, because the current directory belongs to the whole
  // test program and later tests would otherwise run from this one.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(target, "db1.example.com:27017 (local=false)");
  EXPECT_THAT(err.Text(), HasSubstr("Not reading the orvo conf at the relative path workspace/orvos-r1.conf"));
  EXPECT_EQ(dbpath_target, "db1.example.com:27017 (local=false)");
}

// With a DownloadBase the router's path is absolute, so the file's 40000 wins over the args. The
// name "../x" fails IsSafeProcessName at its first character, so no file is looked for and 27017
// stays.
TEST_F(ConnParamsTest, RouterFileUnderItsWorkspaceAndUnsafeNamesIgnored) {
  WriteText(dir_.path() + "/workspace/orvos-r1.conf", "net:\n  port: 40000\n");
  ProcessConfig router = Process("orvos", "r1", R"({"net": {"port": 27017}})");
  router.DownloadBase = dir_.path();
  EXPECT_EQ(Target(router), "db1.example.com:40000 (local=false)");
  WriteText(dir_.path() + "/x.conf", "net:\n  port: 40002\n");
  ProcessConfig escaping = Process("orvos", "../x", R"({"net": {"port": 27017}})");
  escaping.DownloadBase = dir_.path() + "/workspace/sub";
  EXPECT_EQ(Target(escaping), "db1.example.com:27017 (local=false)");
}

class OrvoConfReaderTest : public ::testing::Test {
 protected:
  // Each call replaces the same f.conf, whose path the expected messages contain.
  std::string Write(const std::string& text) {
    const std::string path = dir_.path() + "/f.conf";
    WriteText(path, text);
    return path;
  }
  TempDir dir_;
  util::test_support::LogCapture logs_;
};

// One text for many rules: "a = b = c" splits at the first "=" into a and "b = c", the "\r" is
// trimmed, "x.y" stays a single key, the later "same" wins and stays text, "empty =" keeps an
// empty value, and the last line needs no newline.
TEST_F(OrvoConfReaderTest, LinesFormStoresTextUnderTopLevelKeys) {
  auto [conf, err] = readOrvoConfProcArgsJson(
      Write("a = b = c\r\n  x.y = 1  \n# only a comment\n\t\nsame=1\nsame = 2\nempty =\nlast=no newline"), nullptr);
  ASSERT_FALSE(err);
  ASSERT_TRUE(conf.got_it);
  EXPECT_EQ(util::ReadableJson(util::Value(conf.tree)),
            R"({"a":"b = c","empty":"","last":"no newline","same":"2","x.y":"1"})");
}

TEST_F(OrvoConfReaderTest, LinesFormFailures) {
  EXPECT_THAT(readOrvoConfProcArgsJson(Write("port = 1\nfork\n"), nullptr).err.Text(),
              HasSubstr("Missing equals sign (\"=\") from conf line: line 2 of " + dir_.path() + "/f.conf"));
  EXPECT_THAT(readOrvoConfProcArgsJson(dir_.path() + "/missing", nullptr).err.Text(),
              HasSubstr("Failed to open " + dir_.path() + "/missing"));
  // The limit is inclusive: a line of 65536 bytes still fails for want of a "=", but not for its
  // length. One byte more, below, fails in the scan.
  EXPECT_THAT(readOrvoConfProcArgsJson(Write(std::string(kMaxOrvoConfLine, 'k')), nullptr).err.Text(),
              Not(HasSubstr("scanning")))
      << "a line of the longest length is read";
  EXPECT_THAT(readOrvoConfProcArgsJson(Write("a=1\n" + std::string(kMaxOrvoConfLine + 1, 'k')), nullptr).err.Text(),
              HasSubstr("Error while scanning " + dir_.path() + "/f.conf : line longer than 65536 bytes"));
}

TEST_F(OrvoConfReaderTest, ALineWithoutEqualsNeverShowsASecretValue) {
  // The word that names the secret may stand anywhere on the line, after other keys.
  for (const char* line : {"  PEMKeyPassword: SENTINEL", "clusterPassword SENTINEL", "queryPassword:SENTINEL",
                           "net: {port: 1}\x03YEMKeyPassword: SENTINEL", "- net.ssl.PEMKeyPassword: SENTINEL",
                           "{fork: true, \"pwd\": SENTINEL}"}) {
    // The number and path are all the message may say about the line, so it still leads a reader
    // to the place.
    auto [conf, err] = readOrvoConfProcArgsJson(Write(std::string(line) + "\n"), nullptr);
    EXPECT_THAT(err.Text(), HasSubstr("Missing equals sign (\"=\") from conf line: line 1 of "));
    EXPECT_THAT(err.Text(), Not(HasSubstr("SENTINEL"))) << line;
  }
}

// An empty file and "~" give neither a tree nor an error, while "{}" gives an empty tree with
// got_it set, so no document and an empty mapping stay apart.
TEST_F(OrvoConfReaderTest, YamlForm) {
  auto [empty, empty_err] = readOrvoConfProcArgsYaml(Write(""), nullptr);
  EXPECT_FALSE(empty_err);
  EXPECT_FALSE(empty.got_it);
  auto [null_doc, null_err] = readOrvoConfProcArgsYaml(Write("~\n"), nullptr);
  EXPECT_FALSE(null_err);
  EXPECT_FALSE(null_doc.got_it);
  auto [mapping, mapping_err] = readOrvoConfProcArgsYaml(Write("{}\n"), nullptr);
  EXPECT_FALSE(mapping_err);
  EXPECT_TRUE(mapping.got_it);
  // "port = 27018" is a plain YAML scalar, not a mapping. This failure is what makes
  // readOrvoConfProcArgs try the lines form.
  EXPECT_TRUE(readOrvoConfProcArgsYaml(Write("port = 27018\n"), nullptr).err);

  auto [conf, err] = readOrvoConfProcArgs(Write("net:\n  port: 27018\n"), *Version("3.0.7"), nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(conf.version.TrueName, "3.0.7");
  // The returned version tells which form was read: 3.0.7 is kept for YAML, but the lines form
  // answers with 2.4, and the port has to be asked for under that version.
  auto [old, old_err] = readOrvoConfProcArgs(Write("port=27018\n"), *Version("3.0.7"), nullptr);
  ASSERT_FALSE(old_err);
  EXPECT_TRUE(util::DeepEqual(old.version, orvoversion::V24()));
  EXPECT_EQ(old.args.IntArg(processargs::PORT, old.version, nullptr).value, 27018);
}

}  // namespace process_conf_files_test
}  // namespace orvo::state
