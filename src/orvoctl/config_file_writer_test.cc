/*
 * Checks the configuration-file writer at three levels: the text WriteArgs puts on an in-memory
 * writer, the influence of a storage record in a data directory, and the content, mode and
 * ownership of the file on disk. Trees come from JSON or YAML text; Written takes them to a
 * string, while ConfigFileTest::Write chains RenderConfigFile, PasswordFileGroup and
 * WriteConfigFile. The header settings are process-wide globals that the writer reads without a
 * lock, so the tests set them through ScopedHeader, which puts the old values back. The umask is
 * process-wide too and is restored in TearDown. Tests therefore cannot share a process on parallel
 * threads.
 */
#include "orvoctl/config_file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "global/settings.h"
#include "kesh/codec.h"
#include "orvoctl/testing/fake_accounts.h"
#include "util/base/json.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"
#include "util/testing/unprivileged.h"
#include "util/testing/yaml_readers.h"
#include "util/yaml.h"

namespace orvo::orvoctl {
namespace config_file_writer_test {

namespace pa = state::processargs;
using ::testing::HasSubstr;
using orvoversion::OrvoVersion;

OrvoVersion Version(const std::string& name) {
  auto [v, err] = orvoversion::NewOrvoVersion(name, "", {});
  // EXPECT rather than ASSERT, because an ASSERT macro returns nothing and does not compile in a
  // function with a result. A bad name marks the test as failed and the caller goes on with a
  // default version.
  EXPECT_FALSE(err) << name;
  return v ? *v : OrvoVersion{};
}

// A tree as the document gives it: every number a float64.
pa::ProcArgs Json(const std::string& text) {
  auto [v, err] = util::ParseJson(text);
  EXPECT_FALSE(err) << text;
  return pa::ProcArgs(v.TextMapPtr());
}

// A tree as a configuration file gives it: integers are native ints.
pa::ProcArgs Yaml(const std::string& text) {
  // The writer converts only util::F64 values, so the integers of such a tree pass through its
  // integer step untouched.
  auto [v, err] = util::ParseYaml(text);
  EXPECT_FALSE(err) << text;
  return pa::ProcArgs(v.TextMapPtr());
}

// The header settings for one scope; the previous ones come back at its end.
struct HeaderSettings {
  // Values, not references: the saved texts must outlive the overwriting of the globals. The tests
  // fill the three by position, in the order base URL, UI base URL, group ID.
  std::string VkqBaseUrl, VkqUiBaseUrl, VkqGroupId;
};
class ScopedHeader {
 public:
  // The old values are copied in the initialiser list, before the body overwrites the globals.
  // Reversing the two would save the new values and leak them into later tests.
  explicit ScopedHeader(const HeaderSettings& h)
      : saved_{global::VkqBaseUrl, global::VkqUiBaseUrl, global::VkqGroupId} {
    Set(h);
  }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
  // failing test does not hand its header to the next one.
  ~ScopedHeader() { Set(saved_); }

 private:
  static void Set(const HeaderSettings& h) {
    global::VkqBaseUrl = h.VkqBaseUrl;
    global::VkqUiBaseUrl = h.VkqUiBaseUrl;
    global::VkqGroupId = h.VkqGroupId;
  }
  HeaderSettings saved_;
};

// With both URLs empty the writer emits no header line, so the output starts directly with the
// YAML.
const HeaderSettings kNoHeader{};

// Returns what reached the writer for one WriteArgs call. A failure is recorded but does not stop
// the caller, which then compares a partial or empty text. The default header keeps the expected
// texts free of comment lines.
std::string Written(const pa::ProcArgs& args, const OrvoVersion& version, bool fork,
                    const HeaderSettings& header = kNoHeader) {
  ScopedHeader scoped(header);
  util::StringWriter w;
  util::Error err = WriteArgs(w, args, version, fork, nullptr);
  EXPECT_FALSE(err) << err.String();
  return w.data();
}

struct FileCase {
  const char* name;
  pa::ProcArgs args;
  const char* version;
  // Passed on as addFork. When it is false, a fork entry already in the tree is written as it
  // stands.
  bool fork;
  std::string want;
};

// Conversion cuts toward zero: 2.7 becomes 2 and -3.5 becomes -3. Options are matched by the last
// part of their key, so setParameter.chunkSize 7.9 becomes 7 although it is not
// sharding.chunkSize, while the chunkSize 3.5 inside x.list stays because lists are not entered. A
// float outside the six options keeps its float form, as 2000000 does with 2.0e+06.
TEST(WriteArgsTest, WholeFiles) {
  // The expected keys are in sorted order, whatever the order in the input. A text that would read
  // back as another type is quoted: systemLog.path 5696 is turned into a text and appears as
  // "5696". The 3.4.2 case names /data/db1, where the writer looks for a storage record; its
  // expected text has no engine line because none is recorded there.
  const FileCase cases[] = {
      {"document numbers: six options become integers, others stay floats",
       Json(R"({"net": {"port": 27017, "maxIncomingConnections": 1000000, "bindIp": "0.0.0.0"},
                "operationProfiling": {"slowOpThresholdMs": 2.7},
                "replication": {"oplogSizeMB": 1024.9, "localPingThresholdMs": -3.5, "replSetName": "rs0"},
                "sharding": {"chunkSize": 64},
                "storage": {"syncPeriodSecs": 60.0, "mmapv1": {"nsSize": 16}, "other": 2000000},
                "setParameter": {"chunkSize": 7.9, "ttlMonitorSleepSecs": 1e6},
                "x": {"list": [{"chunkSize": 3.5}, 2e6]}})"),
       "3.2.8", false,
       "net:\n"
       "  bindIp: 0.0.0.0\n"
       "  maxIncomingConnections: 1000000\n"
       "  port: 27017\n"
       "operationProfiling:\n"
       "  slowOpThresholdMs: 2\n"
       "replication:\n"
       "  localPingThresholdMs: -3\n"
       "  oplogSizeMB: 1024\n"
       "  replSetName: rs0\n"
       "setParameter:\n"
       "  chunkSize: 7\n"
       "  ttlMonitorSleepSecs: 1.0e+06\n"
       "sharding:\n"
       "  chunkSize: 64\n"
       "storage:\n"
       "  mmapv1:\n"
       "    nsSize: 16\n"
       "  other: 2.0e+06\n"
       "  syncPeriodSecs: 60\n"
       "x:\n"
       "  list:\n"
       "  - chunkSize: 3.5\n"
       "  - 2.0e+06\n"},
      {"fork asked for: the text true, quoted; path options as texts",
       Json(R"({"processManagement": {"fork": true, "pidFilePath": "/var/run/orvodb/orvod-db1.pid"},
                "storage": {"dbPath": "/data/db1"},
                "systemLog": {"path": 5696, "destination": "file", "logAppend": true},
                "security": {"keyFile": "/etc/orvodb/key file", "kmip": {"port": "5696"}},
                "net": {"ssl": {"CAFile": "*ca.pem", "PEMKeyFile": "a: b", "mode": "requireSSL"}},
                "auditLog": {"path": ""}})"),
       "3.4.2", true,
       "auditLog:\n"
       "  path: \"\"\n"
       "net:\n"
       "  ssl:\n"
       "    CAFile: '*ca.pem'\n"
       "    PEMKeyFile: 'a: b'\n"
       "    mode: requireSSL\n"
       "processManagement:\n"
       "  fork: \"true\"\n"
       "  pidFilePath: /var/run/orvodb/orvod-db1.pid\n"
       "security:\n"
       "  keyFile: /etc/orvodb/key file\n"
       "  kmip:\n"
       "    port: \"5696\"\n"
       "storage:\n"
       "  dbPath: /data/db1\n"
       "systemLog:\n"
       "  destination: file\n"
       "  logAppend: true\n"
       "  path: \"5696\"\n"},
      {"fork not asked for: a boolean stays unquoted", Json(R"({"processManagement": {"fork": true}})"), "3.0.7", false,
       "processManagement:\n"
       "  fork: true\n"},
      {"before 2.6: flat keys, fork at the top, the old names of the six options",
       Json(R"({"maxConns": 1000000, "slowms": 2.5, "oplogSize": 2048, "nssize": 32.0,
                "localThreshold": 15, "chunkSize": 64, "syncdelay": 3000000, "dbpath": "/data/a",
                "replSet": "rs0"})"),
       "2.4.14", true,
       "chunkSize: 64\n"
       "dbpath: /data/a\n"
       "fork: \"true\"\n"
       "localThreshold: 15\n"
       "maxConns: 1000000\n"
       "nssize: 32\n"
       "oplogSize: 2048\n"
       "replSet: rs0\n"
       "slowms: 2\n"
       "syncdelay: 3.0e+06\n"},
      {"2.6 keys with the fork", Json(R"({"net": {"maxIncomingConnections": 20000000}})"), "2.6.12", true,
       "net:\n"
       "  maxIncomingConnections: 20000000\n"
       "processManagement:\n"
       "  fork: \"true\"\n"},
      {"a tree read from YAML: native integers, lists, empty maps and lists",
       Yaml("net:\n  port: 27017\n  bindIp: 127.0.0.1\n"
            "replication:\n  oplogSizeMB: 512\n"
            "setParameter: {}\n"
            "security:\n  ldap:\n    servers: []\n"
            "tags:\n- dc: east\n  rack: r1\n- plain\n"
            "banner: \"line one\\nline two\\n\"\n"),
       "3.2.8", false,
       "banner: |\n"
       "  line one\n"
       "  line two\n"
       "net:\n"
       "  bindIp: 127.0.0.1\n"
       "  port: 27017\n"
       "replication:\n"
       "  oplogSizeMB: 512\n"
       "security:\n"
       "  ldap:\n"
       "    servers: []\n"
       "setParameter: {}\n"
       "tags:\n"
       "- dc: east\n"
       "  rack: r1\n"
       "- plain\n"},
      {"null entries are left out", Json(R"({"net": {"port": null}, "a": null})"), "3.2.8", false, "net: {}\n"},
      {"empty tree", Json("{}"), "3.2.8", false, "{}\n"},
      {"null tree", pa::ProcArgs(), "3.2.8", false, "{}\n"},
  };
  for (const auto& c : cases) {
    // The version decides the spelling of the keys: for 2.4.14 the fork goes to a top-level fork
    // key and slowms is one of the integer options, for 3.2.8 the matching key is
    // slowOpThresholdMs.
    const std::string text = Written(c.args, Version(c.version), c.fork);
    EXPECT_EQ(text, c.want) << c.name;
    auto [back, err] = util::ParseYaml(text);  // every file reads back
    EXPECT_FALSE(err) << c.name << ": " << err.String();
  }
}

// Each header line depends on its own URL alone. A group ID without a UI base URL appears nowhere,
// and an empty group ID beside a UI base URL leaves two spaces before the full stop.
TEST(WriteArgsTest, HeaderLines) {
  struct Case {
    HeaderSettings header;
    std::string want;
  };
  const Case cases[] = {
      {{}, "{}\n"},
      {{"", "https://ui.example.com", "5f1c"},
       "# To make changes to your OrvoDB deployment, please visit https://ui.example.com . "
       "Your Group ID is 5f1c .\n{}\n"},
      {{"", "https://ui.example.com", ""},
       "# To make changes to your OrvoDB deployment, please visit https://ui.example.com . "
       "Your Group ID is  .\n{}\n"},
      {{"https://api.example.com", "https://ui.example.com", "g1"},
       "# THIS FILE IS MAINTAINED BY https://api.example.com . DO NOT MODIFY AS IT WILL BE OVERWRITTEN.\n"
       "# To make changes to your OrvoDB deployment, please visit https://ui.example.com . "
       "Your Group ID is g1 .\n{}\n"},
      {{"https://api.example.com", "", "g1"},
       "# THIS FILE IS MAINTAINED BY https://api.example.com . DO NOT MODIFY AS IT WILL BE OVERWRITTEN.\n{}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(Json("{}"), Version("3.2.8"), false, c.header), c.want) << c.want;
  }
  // The body follows the last header line directly, with no blank line between them.
  HeaderSettings header{"", "https://ui.example.com", "g1"};
  EXPECT_EQ(Written(Json(R"({"net": {"port": 27017}})"), Version("3.2.8"), false, header),
            "# To make changes to your OrvoDB deployment, please visit https://ui.example.com . "
            "Your Group ID is g1 .\nnet:\n  port: 27017\n");
}

// A line break in a header value would end the comment and put the rest of the value into
// the server's configuration; another control character, a character YAML does not allow or
// text that is not UTF-8 makes the file unreadable. The write is refused before anything is
// written.
TEST(WriteArgsTest, RefusesHeaderValuesThatCannotStandInAComment) {
  // The second text of each pair is the end of the expected message. The multi-byte sequences show
  // that line breaks and control characters beyond the ASCII ones are found too. The zero byte
  // needs the count constructor, since a plain literal would end at it and give an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"\n", "holds a line break"},
      {"\r", "holds a line break"},
      {"\xC2\x85", "holds a line break"},
      {"\xE2\x80\xA8", "holds a line break"},
      {"\xE2\x80\xA9", "holds a line break"},
      {"\v", "holds a control character"},
      {std::string(1, '\0'), "holds a control character"},
      {"\x1B", "holds a control character"},
      {"\x7F", "holds a control character"},
      {"\xC2\x90", "holds a control character"},
      {"\xEF\xBF\xBE", "holds a character that YAML does not allow"},
      {"\xFF", "is not valid UTF-8"},
      {"\xC0\xAF", "is not valid UTF-8"},
  };
  for (const auto& [bad_part, fault] : cases) {
    // The tail is valid YAML on purpose: after an accepted line break it would stand in the file
    // as a security section of its own.
    const std::string bad = "https://ui.example.com" + bad_part + "security:\n  authorization: disabled";
    // clang-format off
    const HeaderSettings headers[] = {
        {"",  bad,          "g"},
        {bad, "",           ""},
        {"",  "https://ui", bad},
    };
    // clang-format on
    const char* names[] = {"VkqUiBaseUrl", "VkqBaseUrl", "VkqGroupId"};
    // Row i of headers belongs to names[i]. Each row has one bad value, so the setting named in
    // the message is certain whatever the order of the checks. The group ID is checked like the
    // URLs.
    for (int i = 0; i < 3; ++i) {
      ScopedHeader scoped(headers[i]);
      util::StringWriter w;
      util::Error err = WriteArgs(w, Json(R"({"net": {"port": 1}})"), Version("3.2.8"), false, nullptr);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(),
                std::string("Refusing to write a configuration file: the setting ") + names[i] + " " + fault)
          << util::Quote(bad_part);
      // The check of all three settings comes before the first write, so not even a good header
      // line is out.
      EXPECT_EQ(w.data(), "");
    }
  }
  // A tab and text beyond ASCII are fine.
  EXPECT_EQ(Written(Json("{}"), Version("3.2.8"), false, {"", "https://ui/\tä€😀", "g"}),
            "# To make changes to your OrvoDB deployment, please visit https://ui/\tä€😀 . Your Group ID is g .\n{}\n");
}

TEST(WriteArgsTest, LeavesTheCallersTreeUnchanged) {
  // Holds something for several adjustments to act on: a float among the six options, a path given
  // as a number and a fork value that the call replaces. An adjustment made on the caller's tree
  // instead of the copy would show in the comparison.
  pa::ProcArgs args = Json(R"({"net": {"maxIncomingConnections": 1000000}, "systemLog": {"path": 12},
                               "processManagement": {"fork": false}, "n": null})");
  const util::Value before = util::Value(args.ToMap()).Clone();
  (void)Written(args, Version("3.2.8"), true);
  EXPECT_TRUE(util::Value(args.ToMap()) == before);

  // The failing path: 1e300 is refused in the last adjustment, after the fork and the path have
  // already been changed in the copy. The tree must be unchanged even then.
  pa::ProcArgs bad = Json(R"({"net": {"maxIncomingConnections": 1e300}, "systemLog": {"path": 12}})");
  const util::Value bad_before = util::Value(bad.ToMap()).Clone();
  util::StringWriter w;
  EXPECT_TRUE(WriteArgs(w, bad, Version("3.2.8"), true, nullptr));
  EXPECT_TRUE(util::Value(bad.ToMap()) == bad_before);
}

// A value of the six options that has no 64-bit integer is refused instead of converted
// with undefined behaviour; the header is out, the body is not.
TEST(WriteArgsTest, RefusesIntegerOptionsOutOfRange) {
  // The last value is 2^63, one more than the largest 64-bit signed integer, so it is the smallest
  // positive double that must be refused.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e300, 9223372036854775808.0};
  for (double v : values) {
    // Built in code because JSON has no way to write NaN or an infinity.
    pa::ProcArgs args = pa::ProcArgs::Empty();
    (*args.ToMap())["net"] = util::TextMap{{"maxIncomingConnections", v}};
    util::StringWriter w;
    util::test_support::LogCapture logs;
    ScopedHeader scoped({"", "https://ui", "g"});
    util::Error err = WriteArgs(w, args, Version("3.2.8"), false, nullptr);
    ASSERT_TRUE(err) << v;
    // The message names the option's key and then gives the cause after a colon. NaN is reported
    // with the same cause as a value that is too large.
    EXPECT_THAT(err.Text(), HasSubstr("Error converting maxIncomingConnections to an integer in args : "));
    EXPECT_THAT(err.Text(), HasSubstr("value out of range"));
    EXPECT_EQ(w.data(),
              "# To make changes to your OrvoDB deployment, please visit https://ui . Your Group ID is g .\n");
  }
  // The largest double below 2^63 still converts.
  pa::ProcArgs args = Json(R"({"net": {"maxIncomingConnections": 9223372036854774784}})");
  // Doubles just below 2^63 are 1024 apart, so 9223372036854775808 - 1024 = 9223372036854774784 is
  // the nearest one that fits. It is written digit by digit, not with an exponent.
  EXPECT_EQ(Written(args, Version("3.2.8"), false), "net:\n  maxIncomingConnections: 9223372036854774784\n");
}

TEST(WriteArgsTest, ABodyThatCannotBeWrittenFails) {
  // An output on which each write fails, the header's as well as the body's.
  class Broken final : public util::Writer {
   public:
    util::Error Write(std::string_view) override { return util::NewError("disk full"); }
    std::string Describe() const override { return "broken"; }
  } w;
  // A header is set so that its write is tried and fails first. WriteArgs drops that error and
  // goes on, so the failure the caller sees is the one from the body.
  ScopedHeader scoped({"", "https://ui", ""});
  util::Error err = WriteArgs(w, Json(R"({"a": 1})"), Version("3.2.8"), false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "disk full");
}

// Gives each test a temporary directory of its own that plays the server's data directory, with
// helpers to put a storage record into it and to build a tree that points at it.
class DataDirTest : public ::testing::Test {
 protected:
  void PutStorageRecord(const util::TextMap& doc) {
    auto [bytes, err] = kesh::EncodeMap(doc);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_FALSE(err) << err.String();
    PutFile(dir_ + "/storage.bson", bytes);
  }
  void PutFile(const std::string& path, std::string_view bytes) {
    ASSERT_FALSE(util::WriteFile(path, bytes, util::FileMode{0644}, nullptr));
  }
  // The extra text goes inside the storage object right after dbPath, so it is either empty or
  // starts with a comma: , "engine": "mmapv1" gives a storage section with both entries. The
  // directory name is pasted in unescaped and must need no JSON escapes.
  pa::ProcArgs WithDbPath(const std::string& extra_json) const {
    return Json(R"({"storage": {"dbPath": ")" + dir_ + "\"" + extra_json + "}}");
  }

  util::test_support::TempDir tmp_{"orvoctl_test."};
  // Must stay below tmp_: members are initialised in the order of their declaration, and this one
  // reads the path of the directory that tmp_ creates.
  const std::string dir_ = tmp_.path();
};

// The engine recorded on disk wins over the one in the tree: with mmapv1 in the tree and
// wiredTiger in the record, wiredTiger is written. Without a record the tree's own engine stays.
TEST_F(DataDirTest, FollowsTheRecordedEngineFrom27On) {
  const util::TextMap record{{"storage", util::TextMap{{"engine", "wiredTiger"}, {"options", util::TextMap{}}}}};
  struct Case {
    const char* name;
    const char* version;
    std::string tree_extra;  // more entries of the tree's storage section
    bool put_record;
    const char* want_engine;  // the engine line, or "" for none
  };
  const Case cases[] = {
      {"tree names none", "3.2.8", "", true, "  engine: wiredTiger\n"},
      {"tree names another", "3.0.7", R"(, "engine": "mmapv1")", true, "  engine: wiredTiger\n"},
      {"tree names the same", "3.4.2", R"(, "engine": "wiredTiger")", true, "  engine: wiredTiger\n"},
      {"no record", "3.2.8", R"(, "engine": "mmapv1")", false, "  engine: mmapv1\n"},
      {"2.6 does not look", "2.6.12", "", true, ""},
  };
  for (const auto& c : cases) {
    // Clears the record of the case before, so that the case without a record really has none.
    // Removing a file that is not there is no error, which covers the first round.
    std::filesystem::remove(dir_ + "/storage.bson");
    if (c.put_record) PutStorageRecord(record);
    const std::string text = Written(WithDbPath(c.tree_extra), Version(c.version), false);
    // The engine line can simply be appended because engine sorts after dbPath.
    EXPECT_EQ(text, "storage:\n  dbPath: " + dir_ + "\n" + c.want_engine) << c.name;
  }
}

TEST_F(DataDirTest, RecordWithoutEngineChangesNothing) {
  // A record that names no engine gives an empty name, which the writer takes as nothing to
  // follow, so the tree's mmapv1 remains.
  PutStorageRecord({{"storage", util::TextMap{{"options", util::TextMap{}}}}, {"x", 1}});
  EXPECT_EQ(Written(WithDbPath(R"(, "engine": "mmapv1")"), Version("3.2.8"), false),
            "storage:\n  dbPath: " + dir_ + "\n  engine: mmapv1\n");
  // Replaces the first record. A null engine counts as absent and adds no engine line, unlike a
  // number, which is an error.
  PutStorageRecord({{"storage", util::TextMap{{"engine", nullptr}}}});
  EXPECT_EQ(Written(WithDbPath(""), Version("3.2.8"), false), "storage:\n  dbPath: " + dir_ + "\n");
}

TEST_F(DataDirTest, RecordIsNotReadBefore27OrWithoutDataDirectory) {
  // These bytes cannot be read as a record, so a write that succeeds shows that the file was not
  // looked at.
  PutFile(dir_ + "/storage.bson", "not a document");
  EXPECT_EQ(Written(WithDbPath(""), Version("2.6.12"), false), "storage:\n  dbPath: " + dir_ + "\n");
  EXPECT_EQ(Written(Json(R"({"storage": {"engine": "mmapv1"}})"), Version("3.2.8"), false),
            "storage:\n  engine: mmapv1\n");
  // The counterpart: the same file makes the write fail for 3.0.7, which shows that the successes
  // above do not come from bad records being ignored.
  util::StringWriter w;
  EXPECT_TRUE(WriteArgs(w, WithDbPath(""), Version("3.0.7"), false, nullptr));
}

TEST_F(DataDirTest, NumericEngineFailsWithTheWholeChain) {
  PutStorageRecord({{"storage", util::TextMap{{"engine", 5}}}});
  util::StringWriter w;
  util::test_support::LogCapture logs;
  util::Error err = WriteArgs(w, WithDbPath(""), Version("3.2.8"), false, nullptr);
  ASSERT_TRUE(err);
  const std::string path = dir_ + "/storage.bson";
  // The outer message comes from the writer and carries the data directory; the inner ones carry
  // the file and the key. Only the start is compared, so the last cause may say more.
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error reading storage engine type from disk (dbpath=" + dir_ +
                                                ") : Error reading storage.engine from " + path +
                                                " : Expected key storage.engine to have string value"));
  // No header is set here, and the body is written only after all adjustments have succeeded.
  EXPECT_EQ(w.data(), "");
}

// The file with its mode and owner, for comparisons.
struct FileState {
  std::string text;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // Compares text, mode, owner and group. Times are not part of the state, so a file replaced by
  // an identical one counts as unchanged.
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Writes real files. The configuration file lies in the same temporary directory as the storage
// record, so a listing of that directory covers both.
class ConfigFileTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // A fixed umask makes the mode of files that the tests create themselves independent of the
    // environment. It is set before the ASSERT below; TearDown also runs after a failed SetUp and
    // restores it.
    old_umask_ = ::umask(022);
    path_ = dir_ + "/orvod-db1.conf";
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    user_ = pw->pw_name;
    // The running user plays the server account with its own current group, so giving a file to
    // that group needs no root rights.
    accounts_.accounts = {{user_, ::getegid()}};
  }
  void TearDown() override {
    ::umask(old_umask_);
    DataDirTest::TearDown();
  }
  FileState State() const {
    FileState s;
    auto [text, err] = util::ReadBoundedFile(path_, 1 << 20, util::FinalLink::kFollow, nullptr);
    EXPECT_FALSE(err) << err.String();
    s.text = text;
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type.
    // With 0777 a setuid bit left on a file would go unseen.
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    return s;
  }
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  // Goes the whole way from tree to disk, with the fork always asked for, so each file it writes
  // holds fork: "true". Rendering and the group lookup come first; an error in either returns
  // before the target is touched.
  util::Error Write(const pa::ProcArgs& args, const std::string& user, const HeaderSettings& header = kNoHeader) {
    ScopedHeader scoped(header);
    auto [file, err] = RenderConfigFile(args, Version("3.2.8"), true, nullptr);
    if (err) return err;
    auto [group, group_err] = PasswordFileGroup(user, accounts_, nullptr);
    if (group_err) return group_err;
    return WriteConfigFile(path_, file, group, nullptr);
  }

  mode_t old_umask_ = 0;
  std::string path_;
  std::string user_;
  test_support::FakeAccounts accounts_;
};

TEST_F(ConfigFileTest, WritesTheSameTextAsWriteArgs) {
  const HeaderSettings header{"", "https://ui.example.com", "g1"};
  const pa::ProcArgs args = Json(R"({"net": {"port": 27017, "maxIncomingConnections": 1e6}})");
  ASSERT_FALSE(Write(args, user_, header));
  // Written must get the same version and fork flag as Write uses inside, or the two texts would
  // differ for that reason alone.
  EXPECT_EQ(State().text, Written(args, Version("3.2.8"), true, header));
  EXPECT_EQ(State().mode, 0644u);
}

// Other programs read these files: Python's YAML reader (YAML 1.1), Node.js's (YAML 1.2) and
// ours get the same tree from a file with non-ASCII paths (in its name too) and texts that YAML 1.1 readers
// would take for merge keys, base-60 or binary numbers, and floats in exponent form.
TEST_F(ConfigFileTest, OtherReadersAndOursReadTheSameTree) {
  if (const std::string missing = util::test_support::MissingYamlReaders(); !missing.empty()) GTEST_SKIP() << missing;
  const pa::ProcArgs args = Json(R"({
    "net": {"port": 27017, "bindIp": "0.0.0.0"},
    "replication": {"replSetName": "12:30"},
    "storage": {"dbPath": "/data/caf\u00e9"},
    "systemLog": {"destination": "file", "path": "/var/log/\u65e5\u672c/orvod.log"},
    "setParameter": {"a": "<<", "b": "=", "c": "1:20:30", "d": "-1:30", "e": "0b101",
                     "f": 1e-7, "g": 1e22, "h": 0.25, "\u00fcber": "\u00e0 la carte"}})");
  path_ = dir_ + "/orvod-caf\xC3\xA9.conf";
  ASSERT_FALSE(Write(args, user_));
  const std::string text = State().text;
  EXPECT_THAT(text, HasSubstr("dbPath: /data/caf\xC3\xA9\n"));
  auto [ours, err] = util::ParseYaml(text);
  ASSERT_FALSE(err) << err.String();
  const util::TextMap& tree = *ours.AsTextMap();
  EXPECT_EQ(*tree.at("storage").AsTextMap()->at("dbPath").AsString(), "/data/caf\xC3\xA9");
  EXPECT_EQ(*tree.at("replication").AsTextMap()->at("replSetName").AsString(), "12:30");
  const util::TextMap& set = *tree.at("setParameter").AsTextMap();
  // AsString gives a value only for a text, so this fails if a value such as 0b101 came back as a
  // number.
  for (const char* key : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(set.at(key).AsString()) << key;
  EXPECT_EQ(set.at("f"), util::Value(1e-7));
  // The other readers are compared with the tree our own reader got from the file, not with the
  // input, so all of them must agree on the same bytes.
  EXPECT_TRUE(util::test_support::OtherReadersReadYamlAs(path_, ours)) << text;
}

// A new file is 0644 (0640 with a password) whatever the umask: a narrow one would keep the
// server's account from reading it, a wide one would let anyone change it.
TEST_F(ConfigFileTest, NewFilesTakeTheirModeWhateverTheUmask) {
  // Applied to a plain 0644, the mask 027 would leave 0640 and 077 would leave 0600. Mask 0 covers
  // the opposite side, where nothing is taken away.
  for (mode_t mask : {mode_t{0}, mode_t{027}, mode_t{077}}) {
    ::umask(mask);
    // An existing file could pass on its mode, so it is removed to test the mode of a new one.
    std::filesystem::remove(path_);
    ASSERT_FALSE(Write(Json(R"({"net": {"port": 1}})"), user_));
    EXPECT_EQ(State().mode, 0644u) << mask;
    std::filesystem::remove(path_);
    ASSERT_FALSE(Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})"), user_));
    EXPECT_EQ(State().mode, 0640u) << mask;
  }
  ::umask(022);
}

// Without passwords an existing file's mode is kept, but never writable by group or others
// nor setuid or setgid, and never one that keeps others (the server's account) from reading
// it; the file is always the running user's (root), whoever owned it.
TEST_F(ConfigFileTest, KeepsAnExistingFilesModeWithoutPasswords) {
  // clang-format off
  const std::pair<mode_t, unsigned> cases[] = {
      {0604,  0604},
      {0600,  0644},
      {0640,  0644},
      {0666,  0644},
      {06775, 0755},
  };
  // clang-format on
  for (const auto& [before, after] : cases) {
    PutFile(path_, "old\n");
    if (::geteuid() == 0) {
      // Only root may give a file away; for other users the owner checks below hold without a
      // change. This comes before the chmod because a change of owner can clear the setuid and
      // setgid bits that the 06775 case needs.
      ASSERT_EQ(::chown(path_.c_str(), util::test_support::kNobodyId, util::test_support::kNobodyId), 0);
    }
    ASSERT_EQ(::chmod(path_.c_str(), before), 0);
    ASSERT_FALSE(Write(Json(R"({"net": {"port": 1}})"), user_));
    // 0604 lets others read and is kept as it is. 0600 and 0640 do not, so the new-file mode 0644
    // is set. 0666 loses its write bits for group and others, and 06775 loses those and the two
    // special bits, which leaves 0755.
    EXPECT_EQ(State().mode, after) << before;
    EXPECT_EQ(State().uid, ::geteuid()) << before;
    EXPECT_EQ(State().gid, ::getegid()) << before;
    EXPECT_EQ(State().text, "net:\n  port: 1\nprocessManagement:\n  fork: \"true\"\n");
  }
}

// A file holding a secret is readable by root and the server's group only, also when it
// replaces a world-readable file: the four password options under any of their names, and
// any other key that messages mask as secret.
TEST_F(ConfigFileTest, PasswordsAreNotWorldReadable) {
  // The secret is found by key at any depth, also inside a list, as in the last tree. An empty
  // text counts as a value, so queryPassword with "" still gets the narrow mode.
  const char* trees[] = {
      R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})",
      R"({"net": {"ssl": {"clusterPassword": "s3cret"}}})",
      R"({"security": {"kmip": {"clientCertificatePassword": "s3cret"}}})",
      R"({"security": {"ldap": {"bind": {"queryPassword": ""}}}})",
      R"({"sslPEMKeyPassword": "s3cret"})",
      R"({"setParameter": {"ldapBindPassword": "s3cret"}})",
      R"({"net": {"tls": {"certificateKeyFilePassword": "s3cret"}}})",
      R"({"x": [{"pwd": "s3cret"}]})",
  };
  const gid_t server_gid = ::getegid();
  for (const char* tree : trees) {
    PutFile(path_, "old\n");
    // Starts from a world-readable file, whose mode would be kept for a tree without a secret. The
    // narrow mode must replace it.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_FALSE(Write(Json(tree), user_)) << tree;
    EXPECT_EQ(State().mode, 0640u) << tree;
    EXPECT_EQ(State().gid, server_gid) << tree;
    EXPECT_THAT(State().text, HasSubstr("fork: \"true\"")) << tree;
  }
  // A secret-looking key without a value holds no secret.
  PutFile(path_, "old\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  // The counterpart to the empty text above: with null for its value, the key does not narrow the
  // mode.
  ASSERT_FALSE(Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": null, "mode": "requireSSL"}}})"), user_));
  EXPECT_EQ(State().mode, 0644u);
}

TEST_F(ConfigFileTest, PasswordFileGoesToTheServersGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's group to another account's needs root";
  struct passwd* nobody = ::getpwnam("nobody");
  // If nobody had the running group, the final check could not tell a changed group from an
  // unchanged one, and the group would be shared with the fixture's own account, which is refused.
  if (nobody == nullptr || nobody->pw_gid == ::getegid()) GTEST_SKIP() << "no account with another group";
  const gid_t want = nobody->pw_gid;
  // The group lookup asks this list, not the system's accounts, so the real account has to be
  // entered here too.
  accounts_.accounts.push_back({"nobody", want});
  ASSERT_FALSE(Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})"), "nobody"));
  EXPECT_EQ(State().mode, 0640u);
  EXPECT_EQ(State().gid, want);
}

TEST_F(ConfigFileTest, PasswordFileWithoutServerAccountIsRootOnly) {
  util::test_support::LogCapture logs;
  // A missing account is not an error: the file is still written, for its owner alone, and a
  // warning is logged.
  ASSERT_FALSE(Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})"), "no-such-account-x9"));
  EXPECT_EQ(State().mode, 0600u);
  bool warned = false;
  for (const auto& m : logs.Messages())
    warned = warned || m.find("no-such-account-x9 does not exist") != std::string::npos;
  EXPECT_TRUE(warned);
}

// A file from which the password is dropped is root's again; kept at 0640 it would shut the
// server's account, no longer in its group, out at the next start.
TEST_F(ConfigFileTest, DroppingThePasswordLeavesAFileTheServerCanRead) {
  ASSERT_FALSE(Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})"), user_));
  // The second write depends on this mode: 0640 has no read bit for others, which is what makes
  // the writer set 0644 exactly instead of keeping the old mode.
  ASSERT_EQ(State().mode, 0640u);
  ASSERT_FALSE(Write(Json(R"({"net": {"port": 1}})"), user_));
  EXPECT_EQ(State().mode, 0644u);
  EXPECT_EQ(State().gid, ::getegid());
}

// A group that other accounts share gets no password: nothing is written.
TEST_F(ConfigFileTest, ASharedGroupGetsNoPasswordFile) {
  // Has the same primary group as the fixture's own account, so members of the group would include
  // an account other than the server's.
  accounts_.accounts.push_back({"other-account", ::getegid()});
  PutFile(path_, "old\n");
  const FileState before = State();
  // The refusal comes from the group lookup, so WriteConfigFile is not reached.
  util::Error err = Write(Json(R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})"), user_);
  EXPECT_THAT(err.Text(), HasSubstr("the account other-account has it as its primary group"));
  EXPECT_EQ(State(), before);
}

// Whatever fails, the file that stood there before is left as it was and no temporary file
// is left behind.
TEST_F(ConfigFileTest, AFailedWriteLeavesTheOldFile) {
  // A value with no YAML form, to make the last step of rendering fail after all adjustments have
  // gone through.
  class Unwritable final : public util::Object {
   public:
    util::Kind kind() const override { return util::Kind::kStruct; }
    std::string TypeName() const override { return "x.Thing"; }
    std::string String() const override { return "thing"; }
    bool Equals(const util::Object&) const override { return false; }
  };
  pa::ProcArgs unwritable = pa::ProcArgs::Empty();
  (*unwritable.ToMap())["thing"] = util::Value::Of<Unwritable>();
  pa::ProcArgs out_of_range = pa::ProcArgs::Empty();
  (*out_of_range.ToMap())["net"] = util::TextMap{{"maxIncomingConnections", HUGE_VAL}};
  // Affects only the case that has a dbPath; the other trees name no data directory, so the record
  // is not read for them.
  PutStorageRecord({{"storage", util::TextMap{{"engine", 5}}}});

  struct Case {
    const char* name;
    pa::ProcArgs args;
    HeaderSettings header;
  };
  const Case cases[] = {
      {"header with a line break", Json("{}"), {"", "https://ui\nsecurity: {}", ""}},
      {"storage record unreadable", WithDbPath(""), {}},
      {"option out of range", out_of_range, {}},
      {"value without a YAML form", unwritable, {}},
  };
  PutFile(path_, "net:\n  port: 27017\n");
  // A mode that a successful write without a password would turn into 0644, so a write that got
  // through by mistake would show in the mode as well as in the text.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const FileState before = State();
  // Listed after the record and the old file are in place, so a temporary file left by a failed
  // case is the only expected kind of difference.
  const std::vector<std::string> entries = DirEntries();
  util::test_support::LogCapture logs;
  for (const auto& c : cases) {
    // All four cases fail while the text is being rendered in memory, before a file is opened for
    // writing.
    EXPECT_TRUE(Write(c.args, user_, c.header)) << c.name;
    EXPECT_EQ(State(), before) << c.name;
    EXPECT_EQ(DirEntries(), entries) << c.name;
  }
}

TEST_F(ConfigFileTest, AFailedReplaceLeavesNothingBehind) {
  PutFile(path_, "net:\n  port: 27017\n");
  const FileState before = State();
  // A directory standing at the target makes the rename fail after the new text is on disk.
  const std::string dir_target = dir_ + "/orvod-db2.conf";
  ASSERT_TRUE(std::filesystem::create_directory(dir_target));
  auto [file, render_err] = RenderConfigFile(Json(R"({"a": 1})"), Version("3.2.8"), false, nullptr);
  ASSERT_FALSE(render_err);
  // The group is filled in for completeness of the call; the tree holds no password, so it is not
  // used.
  util::Error err = WriteConfigFile(dir_target, file, ServerGroup{user_, true, ::getegid()}, nullptr);
  EXPECT_TRUE(err);
  EXPECT_TRUE(std::filesystem::is_directory(dir_target));
  EXPECT_EQ(State(), before);
  // The old file and the directory at the target. A temporary file left behind would be a third
  // entry.
  EXPECT_EQ(DirEntries().size(), 2u);
}

}  // namespace config_file_writer_test
}  // namespace orvo::orvoctl
