#include "config/read_cluster_config.h"

#include <fcntl.h>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/fixture_test.h"
#include "core/member.h"
#include "global/settings.h"
#include "hosts/testing/table_resolver.h"
#include "retriever/url_retriever.h"
#include "util/base/escape_controls.h"
#include "util/http_client.h"
#include "util/testing/fake_http_client.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"
#include "validator/schema/schema_assets.h"
#include "validator/schema/schema_store.h"

namespace orvo::config {
namespace read_cluster_config_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kHost = "db1.example.com";
// The names the document may use, each on a machine of its own.
const std::map<std::string, std::vector<std::string>> kHosts = {
    {"db1.example.com", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}, {"db3.example.com", {"10.0.0.3"}}};

// The schema, as start-up installs it; once per test program.
void InstallSchema() {
  static const bool installed = [] {
    auto [schema, err] = [] {
      const util::test_support::TempDir root("read_cc_schema_");
      return validator::schema::PrepareClusterConfigSchema(validator::schema::NewSchemaAssets(), root.path());
    }();
    EXPECT_FALSE(err) << err.Text();
    validator::schema::InstallClusterConfigSchema(std::move(schema));
    return true;
  }();
  (void)installed;
}

class ReadClusterConfigTest : public ::testing::Test {
 protected:
  ReadClusterConfigTest() {
    InstallSchema();
    seams_.validation.local_host = hosts::Host(kHost);
    seams_.validation.resolver = &resolver_;
    seams_.validation.build_for_version_key =
        [](const ClusterConfig& doc, const std::string& key,
           const util::DvtContext*) -> util::Result<std::shared_ptr<BuildConfig>> {
      for (const auto& v : doc.OrvoDbVersions) {
        if (v && v->Name == key && !v->Builds.empty()) return {v->Builds.front(), nullptr};
      }
      return {nullptr, nullptr};
    };
    seams_.expansion.local_host = hosts::Host(kHost);
    seams_.expansion.resolver = &resolver_;
  }
  ~ReadClusterConfigTest() override {
    global::VkqUiBaseUrl.clear();
    global::VkqBaseUrl.clear();
    global::VkqGroupId.clear();
    global::VkqApiKey.clear();
    global::VkqConfigBackup.clear();
    global::DisallowDowngrades = false;
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // The read's outcome, the error text ("" for none) and what it echoed on standard output.
  struct Outcome {
    ReadClusterConfigValues values;
    std::string err;
    std::string echoed;
  };
  Outcome Read(const std::string& path, const ClusterConfig* previous = nullptr) {
    ::testing::internal::CaptureStdout();
    auto [values, err] = ReadClusterConfig(previous, retriever::DocumentSource::Of(path), nullptr, seams_);
    Outcome out{std::move(values), err ? err.Text() : "", ::testing::internal::GetCapturedStdout()};
    return out;
  }
  Outcome ReadText(const std::string& bytes) { return Read(Write("cc.json", bytes)); }

  static std::string Fixture() {
    std::ifstream in(test_support::SourceDir() + "/src/config/testdata/read_cluster_config.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void ExpectInitial(const ReadClusterConfigValues& v) {
    EXPECT_EQ(v.NewClusterConfig, nullptr);
    EXPECT_TRUE(v.ClusterConfigModified);
    EXPECT_FALSE(v.DrovantUpgradeRequested);
    EXPECT_FALSE(v.DrovantDowngradeRequested);
    EXPECT_EQ(v.DesiredDrovantVersion.String(), "");
    EXPECT_EQ(v.DesiredPackageVersion, "");
    EXPECT_EQ(v.DesiredDrovantDirectoryUrl, "");
  }

  util::test_support::TempDir tmp_{"read_cc_test_"};
  const std::string dir_ = tmp_.path();
  hosts::test_support::TableResolver resolver_{kHosts};
  ReadSeams seams_;
};

std::string Minimal(const std::string& extra) {
  return R"({"version": 1, "processes": [], "options": {"downloadBase": "/opt/orvodb"}, "orvoDbVersions": [])" + extra +
         "}";
}

std::string WithAgent(const std::string& agent_version) { return Minimal(R"(, "agentVersion": )" + agent_version); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST_F(ReadClusterConfigTest, AgentVersionGate) {
  struct Case {
    const char* name;
    std::string document;
    bool disallow_downgrades;
    std::string err;  // "" none; else the error's beginning
    bool document_read;
    bool upgrade, downgrade;
    std::string version, package;
  };
  const std::string url = R"(, "directoryUrl": "https://dl.example.com/agents"})";
  const std::vector<Case> cases = {
      {"no agentVersion", Minimal(""), false, "", true, false, false, "", ""},
      {"equal", WithAgent(R"({"name": "3.8.0.2108-1")" + url), false, "", true, false, false, "", ""},
      {"higher", WithAgent(R"({"name": "3.9.0.0-1")" + url), false, "", false, true, false, "3.9.0.0", "1"},
      {"higher, package with hyphens", WithAgent(R"({"name": "3.8.0.2109-2-rc1")" + url), false, "", false, true, false,
       "3.8.0.2109", "2-rc1"},
      {"lower", WithAgent(R"({"name": "3.7.0.0-1")" + url), false, "", false, true, true, "3.7.0.0", "1"},
      {"shorter list is lower", WithAgent(R"({"name": "3.8.0-1")" + url), false, "", false, true, true, "3.8.0", "1"},
      {"empty package", WithAgent(R"({"name": "3.7-")" + url), false, "", false, true, true, "3.7", ""},
      {"lower, downgrades disallowed", WithAgent(R"({"name": "3.7.0.0-1")" + url), true, "", true, false, false, "",
       ""},
      {"higher, downgrades disallowed", WithAgent(R"({"name": "3.9.0.0-1")" + url), true, "", false, true, false,
       "3.9.0.0", "1"},
      {"no directoryUrl goes on to the schema", WithAgent(R"({"name": "3.9.0.0-1"})"), false,
       "Error validating syntax of cluster config : clusterConfig failed to validate:\n(root).agentVersion", false,
       false, false, "", ""},
      {"no hyphen, even without directoryUrl", WithAgent(R"({"name": "3.8.0.2108"})"), false,
       "Failed to extract drovantVersion from cluster confi : agentVersion.name does not have a hyphen: 3.8.0.2108",
       false, false, false, "", ""},
      {"non-integer part", WithAgent(R"({"name": "3.8.x.2108-1")" + url), false,
       "Failed to extract drovantVersion from cluster confi : Failed to create agentversion.AgentVer from "
       "agentVersion.name found in clusterConfig : ",
       false, false, false, "", ""},
      {"name not a text", WithAgent(R"({"name": 3.8)" + url), false,
       "Failed to extract drovantVersion from cluster confi : Failed to get agentVersion.name from clusterConfig",
       false, false, false, "", ""},
      {"top-level array", "[1, 2]", false,
       "Failed to extract drovantVersion from cluster confi : cluster config should be a json object", false, false,
       false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    global::DisallowDowngrades = c.disallow_downgrades;
    Outcome out = ReadText(c.document);
    if (c.err.empty()) {
      EXPECT_EQ(out.err, "");
    } else {
      EXPECT_THAT(out.err, StartsWith(c.err));
    }
    EXPECT_EQ(out.values.NewClusterConfig != nullptr, c.document_read);
    EXPECT_TRUE(out.values.ClusterConfigModified);
    EXPECT_EQ(out.values.DrovantUpgradeRequested, c.upgrade);
    EXPECT_EQ(out.values.DrovantDowngradeRequested, c.downgrade);
    EXPECT_EQ(out.values.DesiredDrovantVersion.String(), c.version);
    EXPECT_EQ(out.values.DesiredPackageVersion, c.package);
    EXPECT_EQ(out.values.DesiredDrovantDirectoryUrl, c.upgrade ? "https://dl.example.com/agents" : "");
    // The gate's own failures are logged only; a request is no failure.
    if (c.err.rfind("Failed to extract", 0) == 0 || c.upgrade) {
      EXPECT_EQ(out.echoed, "");
    }
  }
}

TEST_F(ReadClusterConfigTest, ParseFailureIsEchoedOnce) {
  // The second text breaks inside a password: the parser's quote of it must not show.
  for (const std::string& bytes : {std::string(R"({"version": 1, "processes": [)"),
                                   std::string("{\"auth\": {\"autoPwd\": \"SENTINEL-PWD\t\"}}")}) {
    SCOPED_TRACE(bytes);
    const std::string path = Write("broken.json", bytes);
    Outcome out = Read(path);
    EXPECT_THAT(out.err, StartsWith("Failed to parse " + path + " as json : invalid JSON: "));
    ExpectInitial(out.values);
    EXPECT_EQ(Count(out.echoed, "\n"), 1u) << out.echoed;
    EXPECT_EQ(Count(out.echoed, "Failed to parse " + path + " as json : "), 1u) << out.echoed;
    EXPECT_THAT(out.echoed, StartsWith("["));  // the time prefix
    EXPECT_THAT(out.echoed, EndsWith(out.err + "\n"));
    EXPECT_THAT(out.echoed, Not(HasSubstr("SENTINEL")));
  }
}

TEST_F(ReadClusterConfigTest, SchemaFailureIsEchoedOnceWithOneLinePerFault) {
  const std::string doc = Minimal(R"(, "replicaSets": [{"_id": "", "members": []}], "ssl": [])");
  Outcome out = ReadText(doc);
  ExpectInitial(out.values);
  ASSERT_THAT(out.err, StartsWith("Error validating syntax of cluster config : clusterConfig failed to validate:\n"));
  std::vector<std::string> lines;
  std::stringstream in(out.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << out.err;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], StartsWith("(root)."));
    EXPECT_THAT(lines[i], HasSubstr(" : "));
  }
  EXPECT_EQ(Count(out.echoed, "Error validating syntax of cluster config"), 1u) << out.echoed;
  // Echoed as one line: the faults' document paths cannot start lines of their own there.
  EXPECT_THAT(out.echoed, EndsWith(util::OneLine(out.err) + "\n"));
  EXPECT_EQ(Count(out.echoed, "\n"), 1u) << out.echoed;
}

TEST_F(ReadClusterConfigTest, SourceFailureComesBackUnchangedAndUnechoed) {
  Outcome out = Read(dir_ + "/missing.json");
  EXPECT_THAT(out.err, HasSubstr("no such file or directory"));
  EXPECT_THAT(out.err, Not(StartsWith("Failed")));
  EXPECT_EQ(out.echoed, "");
  ExpectInitial(out.values);
}

TEST_F(ReadClusterConfigTest, FullReadOfTheFixtureThroughAFile) {
  const std::string bytes = Fixture();
  ASSERT_FALSE(bytes.empty());
  const std::string path = Write("cc.json", bytes);
  // Modified well before the current second, so that an untouched file is skipped later.
  const timespec times[2] = {{::time(nullptr) - 10, 0}, {::time(nullptr) - 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  Outcome out = Read(path);
  ASSERT_EQ(out.err, "");
  EXPECT_EQ(out.echoed, "");
  const auto& cc = out.values.NewClusterConfig;
  ASSERT_NE(cc, nullptr);
  EXPECT_TRUE(out.values.ClusterConfigModified);
  EXPECT_FALSE(out.values.DrovantUpgradeRequested);
  ASSERT_NE(cc->Edition.AsTime(), nullptr);
  EXPECT_EQ(GetEdition(cc.get()), cc->Edition);
  EXPECT_EQ(global::VkqUiBaseUrl, "https://ops.example.com");

  // Expanded: full versions, members and config servers as host:ports, the routers' configdb.
  ASSERT_EQ(cc->Processes.size(), 7u);
  for (const auto& p : cc->Processes) {
    ASSERT_NE(p->FullVersion, nullptr) << p->Name;
    EXPECT_EQ(p->FullVersion->GitVersion, "3f76e40c105fc223b3e5aac3e20dcd026b83b38b");
  }
  EXPECT_EQ(core::Member(cc->ReplicaSet("shard0")->Members.at(0)).HostPort().text(), "db1.example.com:27018");
  EXPECT_TRUE(cc->Process("config_b")->IsConfigServer);
  EXPECT_THAT(util::Sprintf("%v", *cc->Process("router_1")->Args), HasSubstr("configRS/"));
  EXPECT_THAT(cc->String(), Not(HasSubstr("SENTINEL")));

  // Untouched: unchanged, no document, no error.
  Outcome again = Read(path, cc.get());
  EXPECT_EQ(again.err, "");
  EXPECT_FALSE(again.values.ClusterConfigModified);
  EXPECT_EQ(again.values.NewClusterConfig, nullptr);

  // Rewritten: read again, and the change guard compares it with the previous document.
  Write("cc.json", bytes);
  Outcome changed = Read(path, cc.get());
  EXPECT_EQ(changed.err, "");
  ASSERT_NE(changed.values.NewClusterConfig, nullptr);
  EXPECT_NE(changed.values.NewClusterConfig->Edition, cc->Edition);
}

TEST_F(ReadClusterConfigTest, ChangeGuardRefusalRejectsTheDocument) {
  Outcome first = ReadText(Fixture());
  ASSERT_EQ(first.err, "");
  std::string moved = Fixture();
  for (const char* member : {"shard0_a", "shard0_b"}) {
    const size_t at = moved.find(std::string("\"name\": \"") + member + "\"");
    const size_t port = moved.find("\"port\": 27018", at);
    moved.replace(port, 13, "\"port\": 27028");
  }
  Outcome second = ReadText(moved);
  EXPECT_EQ(second.err, "") << "each read alone is fine";
  Outcome refused = Read(Write("cc.json", moved), first.values.NewClusterConfig.get());
  EXPECT_THAT(refused.err, StartsWith("Rejecting new cluster config. cc=config.ClusterConfig("));
  EXPECT_THAT(refused.err,
              EndsWith(" : VKQ-Drovant does not support simultaneously changing multiple ports in the same "
                       "deployment item.  Please do one of them at a time."));
  EXPECT_THAT(refused.err, Not(HasSubstr("SENTINEL")));
  EXPECT_EQ(refused.echoed, "");
  ExpectInitial(refused.values);
}

TEST_F(ReadClusterConfigTest, EmptyUiBaseUrlLeavesTheSetting) {
  global::VkqUiBaseUrl = "https://kept.example.com";
  Outcome out = ReadText(Minimal(R"(, "uiBaseUrl": "")"));
  ASSERT_EQ(out.err, "");
  EXPECT_EQ(global::VkqUiBaseUrl, "https://kept.example.com");
}

TEST_F(ReadClusterConfigTest, BackupOnlyWithAllThreeSettings) {
  const std::string backup = dir_ + "/backup.json";
  global::VkqConfigBackup = backup;
  const std::string doc = Minimal(R"(, "uiBaseUrl": "https://ops.example.com")");

  global::VkqBaseUrl = "https://ops.example.com";
  global::VkqGroupId = "group";  // the API key is missing
  ASSERT_EQ(ReadText(doc).err, "");
  EXPECT_FALSE(std::filesystem::exists(backup));

  global::VkqApiKey = "SENTINEL-API-KEY";
  // A stale ".new" that is a link elsewhere is neither followed nor written through.
  const std::string elsewhere = Write("elsewhere", "untouched");
  std::filesystem::create_symlink(elsewhere, backup + ".new");
  Outcome out = ReadText(doc);
  ASSERT_EQ(out.err, "");
  std::ifstream in(backup, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), doc);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(backup + ".new")));
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream other(elsewhere);
  std::string other_text;
  std::getline(other, other_text);
  EXPECT_EQ(other_text, "untouched");

  // A failed read leaves the backup alone.
  ASSERT_NE(ReadText("{").err, "");
  std::ifstream again(backup, std::ios::binary);
  std::stringstream still;
  still << again.rdbuf();
  EXPECT_EQ(still.str(), doc);
}

using util::test_support::FakeHttpClient;

// The URL source reads through `client` while this lives, then through what it did before.
class UrlSourceUses {
 public:
  explicit UrlSourceUses(util::HttpClient* client) : before_(retriever::SetUrlRetrieverHttpClient(client)) {}
  ~UrlSourceUses() { retriever::SetUrlRetrieverHttpClient(before_); }
  UrlSourceUses(const UrlSourceUses&) = delete;
  UrlSourceUses& operator=(const UrlSourceUses&) = delete;

 private:
  util::HttpClient* before_;
};

TEST_F(ReadClusterConfigTest, UrlSourceWithTheManagementCredentials) {
  FakeHttpClient client;
  const UrlSourceUses uses(&client);
  global::VkqGroupId = "group-1";
  global::VkqApiKey = "SENTINEL-API-KEY";
  const std::string url = "https://agent:SENTINEL-URL-PWD@ops.example.com/cluster-config";

  client.Reply(200, {{"ETag", "\"v7\""}}, Minimal(""));
  Outcome out = Read(url);
  ASSERT_EQ(out.err, "");
  ASSERT_NE(out.values.NewClusterConfig, nullptr);
  EXPECT_EQ(GetEdition(out.values.NewClusterConfig.get()), retriever::Edition::Tag("\"v7\""));
  ASSERT_EQ(client.requests.size(), 1u);
  EXPECT_TRUE(client.requests[0].basic_auth);
  EXPECT_EQ(client.requests[0].user, "group-1");
  EXPECT_EQ(client.requests[0].password, "SENTINEL-API-KEY");

  // The next read sends the edition back; 304 means unchanged.
  client.Reply(304, {{"ETag", "\"v7\""}});
  Outcome unchanged = Read(url, out.values.NewClusterConfig.get());
  EXPECT_EQ(unchanged.err, "");
  EXPECT_FALSE(unchanged.values.ClusterConfigModified);
  EXPECT_EQ(unchanged.values.NewClusterConfig, nullptr);
  ASSERT_EQ(client.requests.size(), 2u);
  EXPECT_THAT(client.requests[1].headers,
              ::testing::Contains(std::pair<std::string, std::string>("If-None-Match", "\"v7\"")));

  // Messages show the URL with its password masked.
  client.Reply(200, {{"ETag", "\"v7\""}}, "{");
  Outcome broken = Read(url);
  EXPECT_THAT(broken.err,
              StartsWith("Failed to parse https://agent:<password>@ops.example.com/cluster-config as json"));
  EXPECT_THAT(broken.echoed, Not(HasSubstr("SENTINEL")));
}

// A URL that a lenient reader takes for user information over plain http is refused before
// any request; the log's "Retrieving cluster config from ..." line, the echoed lines and the
// error show it without its password.
TEST_F(ReadClusterConfigTest, HostileUrlIsRefusedUnsentAndItsPasswordNeverShows) {
  FakeHttpClient client;
  const UrlSourceUses uses(&client);
  struct Case {
    std::string url, shown;
  };
  const Case cases[] = {
      {"http:///u:PASSWORD@127.0.0.1:8083/c.json", "http:///<redacted>@127.0.0.1:8083/c.json"},
      {"http:/u:PASSWORD@127.0.0.1:8083/c.json", "http:/<redacted>@127.0.0.1:8083/c.json"},
      {"http://u%40x:PASSWORD@h/c.json", "http://u%40x:<password>@h/c.json"},
      {"http://u:PASSWORD@h/c\t.json", "http://<redacted>@h/c\t.json"},
  };
  for (const auto& c : cases) {
    util::test_support::LogCapture logs;
    Outcome out = Read(c.url);
    EXPECT_TRUE(client.requests.empty()) << c.url;
    EXPECT_THAT(out.err, HasSubstr("Refusing")) << c.url;
    std::string everything = out.err + out.echoed;
    for (const std::string& line : logs.Lines()) everything += line;
    EXPECT_THAT(everything, Not(HasSubstr("PASSWORD"))) << c.url;
    EXPECT_THAT(logs.Messages(), ::testing::Contains("Retrieving cluster config from " + c.shown + "...")) << c.url;
  }
}

// The source is read once and every step names it by its shown form: whatever a read of a
// URL with a password meets (a refusal, a failed reply, an unchanged answer, a document that
// does not parse or fails the schema), no error, echoed line or log line shows the password.
TEST_F(ReadClusterConfigTest, NoStepShowsAUrlsPassword) {
  FakeHttpClient client;
  const UrlSourceUses uses(&client);
  const std::string url = "https://agent:SENTINEL@ops.example.com/c";
  struct Case {
    const char* name;
    std::string source;
    std::function<void()> reply;
    std::string err;  // what the error starts with
  };
  const Case cases[] = {
      {"bad status", url, [&] { client.Reply(500, {}, "server down"); },
       "Failed to fetch url https://agent:<password>@ops.example.com/c. Expected status code to be 200"},
      {"unchanged", url, [&] { client.Reply(304); }, ""},
      {"not json", url, [&] { client.Reply(200, {}, "{"); },
       "Failed to parse https://agent:<password>@ops.example.com/c as json"},
      {"schema", url, [&] { client.Reply(200, {}, "{\"version\": \"x\"}"); },
       "Error validating syntax of cluster config"},
      {"not a document", url, [&] { client.Reply(200, {}, "[]"); }, ""},
      {"user information over http", "http://agent:SENTINEL@ops.example.com/c", [] {},
       "Refusing to send the user information of http://agent:<password>@ops.example.com/c"},
      {"no host", "https://agent:SENTINEL@/c", [] {}, ""},
      {"another scheme", "ftp://agent:SENTINEL@ops.example.com/c", [] {}, "Refusing to read the cluster config from"},
      {"scheme in capitals", "HTTP://agent:SENTINEL@ops.example.com/c", [] {},
       "Refusing to read the cluster config from"},
      {"relative", "agent:SENTINEL@ops.example.com/c", [] {}, "Refusing to read the cluster config from"},
  };
  for (const Case& c : cases) {
    util::test_support::LogCapture logs;
    c.reply();
    Outcome out = Read(c.source);
    EXPECT_THAT(out.err, StartsWith(c.err)) << c.name;
    std::string everything = out.err + out.echoed;
    for (const std::string& line : logs.Lines()) everything += line;
    EXPECT_THAT(everything, Not(HasSubstr("SENTINEL"))) << c.name << ": " << everything;
    EXPECT_THAT(everything, HasSubstr("@")) << c.name << ": the source is named";
    client.replies.clear();
  }
}

TEST(EditionTest, AbsentDocument) {
  EXPECT_TRUE(GetEdition(nullptr).IsNone());
  SetEdition(nullptr, retriever::Edition::Tag("x"));
  ClusterConfig cc;
  SetEdition(&cc, retriever::Edition::Tag("x"));
  EXPECT_EQ(GetEdition(&cc), retriever::Edition::Tag("x"));
}

}  // namespace read_cluster_config_test
}  // namespace orvo::config
