/*
 * Pins down what normalising one process record and reading the download base must give. Documents
 * come from the shared sample, from JSON text or, in the path tests, from a ClusterConfig holding
 * little more than options. The record tests make a copy, then inspect its fields and, through
 * Opt, its options; the first also proves the source record unchanged. Failing normalisations must
 * give a null copy and an error text naming the step that gave up. Planted texts with SENTINEL in
 * them stand for secrets, so a leak into a message shows up as a substring match.
 */
#include "config/normalize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/fixture_test.h"
#include "state/processargs/arg_index.h"
#include "util/base/json.h"

namespace orvo::config {
namespace normalize_test {

namespace processargs = state::processargs;
using ::testing::HasSubstr;
using ::testing::Not;

// Folds "absent" into the text "<missing>", so a test can check presence and value with one
// comparison. The record must already have its FullVersion, which is dereferenced here because
// options are looked up by version.
std::string Opt(const state::ProcessConfig& p, processargs::ArgIndex index) {
  auto [value, missing, err] = p.ProcArgs().StringArg(index, *p.FullVersion, nullptr);
  EXPECT_FALSE(err) << err.Text();
  return missing ? "<missing>" : value;
}

TEST(NormalizeTest, DataServerOfTheSampleDocument) {
  auto doc = test_support::Sample();
  ASSERT_NE(doc, nullptr);
  const ProcessPtr own = doc->Process("s1a");
  // Taken before the CPU affinity is set below, so the affinity has to be cleared again before the
  // two texts are compared at the end.
  const std::string before = own->String();
  const auto before_version = own->FullVersion;
  own->CpuAffinity = {2, 3};

  auto [copy, err] = NormalizedProcessConfig(*doc, *own, false, nullptr);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(copy, own);
  EXPECT_EQ(copy->FullVersion->GitVersion, "abc328");
  EXPECT_EQ(copy->FullVersion->Modules, std::vector<std::string>{"enterprise"});
  EXPECT_TRUE(copy->IsInReplSet);
  EXPECT_FALSE(copy->IsStandalone);
  EXPECT_FALSE(copy->IsConfigServer);
  EXPECT_EQ(Opt(*copy, processargs::KEY_FILE), "/var/lib/keyfile");
  EXPECT_EQ(Opt(*copy, processargs::AUTH), "enabled");
  EXPECT_EQ(Opt(*copy, processargs::SSL_CA_FILE), "<missing>");  // no sslMode
  // A data server's configuration file lies in its data directory, unlike a router's, which has no
  // such directory and goes to the workspace.
  EXPECT_EQ(copy->ConfigPath, "/data/s1a/drovant-orvod.conf");
  EXPECT_EQ(copy->CpuAffinity, (std::vector<std::int64_t>{2, 3}));

  // The document's own record is untouched.
  own->CpuAffinity.clear();
  EXPECT_EQ(own->String(), before);
  EXPECT_EQ(own->FullVersion, before_version);
  EXPECT_EQ(Opt(*own, processargs::KEY_FILE), "<missing>");
  EXPECT_EQ(own->ConfigPath, "");
  // Compares the argument trees themselves: a copy that shared the tree would write its key file
  // and auth options into the document's record too.
  EXPECT_NE(copy->Args, own->Args);
}

// The path is the download base plus "workspace", and the file name carries the process name, so
// routers sharing that directory get separate files. A router gets the key file but not the
// authorization option, which is why AUTH stays missing while KEY_FILE is set.
TEST(NormalizeTest, RouterOfTheSampleDocumentLivesInTheWorkspace) {
  auto doc = test_support::Sample();
  auto [copy, err] = NormalizedProcessConfig(*doc, *doc->Process("r1"), false, nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(copy->ConfigPath, "/opt/orvodb/workspace/orvos-r1.conf");
  EXPECT_EQ(Opt(*copy, processargs::KEY_FILE), "/var/lib/keyfile");
  EXPECT_EQ(Opt(*copy, processargs::AUTH), "<missing>");
  EXPECT_FALSE(copy->IsStandalone);
}

TEST(NormalizeTest, DefaultsFillWhatIsMissing) {
  auto doc = test_support::Sample();
  ProcessPtr r = doc->Process("r3");
  // Removes the port from the record itself, so the port found in the copy afterwards can only
  // have come from the defaults.
  ASSERT_FALSE(r->ProcArgs().DeleteField(processargs::PORT, *r->FullVersion, nullptr));
  (*r->Args)["systemLog"] = util::Value(util::TextMap{{"path", "/log/r3"}});
  auto [copy, err] = NormalizedProcessConfig(*doc, *r, false, nullptr);
  ASSERT_FALSE(err) << err.Text();
  auto [port, missing, port_err] = copy->ProcArgs().IntArg(processargs::PORT, *copy->FullVersion, nullptr);
  EXPECT_FALSE(port_err);
  EXPECT_FALSE(missing);
  // Any positive port will do; the test does not tie itself to the default's exact number.
  EXPECT_GT(port, 0);
}

// Builds a one-process document. Both download bases are present because normalising asks for the
// workspace even for a data server, as the last block of FailingSteps shows. The TLS section is
// added after decoding, so the paths go in as given and need no JSON escaping; without
// with_section the pointer stays as decoding left it.
std::shared_ptr<ClusterConfig> SslDoc(bool with_section, const std::string& ca, const std::string& ca_windows) {
  std::string json = R"({"options": {"downloadBase": "/opt/b", "downloadBaseWindows": "C:\\b"},
    "orvoDbVersions": [{"name": "3.2.8", "builds": [{"platform": "linux", "gitVersion": "g"}]}],
    "processes": [{"name": "d", "processType": "orvod", "version": "3.2.8",
                   "args2_6": {"storage": {"dbPath": "/data/d"}}}])";
  json += "}";
  auto doc = test_support::DecodeText(json);
  if (with_section) {
    doc->SSL = std::make_shared<SSLConfig>();
    doc->SSL->CAFilePath = ca;
    doc->SSL->CAFilePathWindows = ca_windows;
  }
  return doc;
}

TEST(NormalizeTest, CertificateAuthorityTable) {
  struct Case {
    std::string name;
    bool section;
    std::string ca, ca_windows;
    const char* mode;  // null: no sslMode
    bool windows;
    std::string want;  // SSL_CA_FILE after; "/preset" when unchanged
  };
  // The section's path replaces the option when there is a TLS section, a mode is set and it is
  // not "disabled"; an empty mode still counts as set. The Windows form prefers the Windows path
  // and falls back to the other one: with "/ca" and "" it gives "/ca". When both are empty the
  // option keeps its value.
  const std::vector<Case> cases = {
      {"no section, requireSSL", false, "", "", "requireSSL", false, "/preset"},
      {"disabled keeps the document's", true, "/ca", "C:\\ca", "disabled", false, "/preset"},
      {"no mode keeps the document's", true, "/ca", "C:\\ca", nullptr, false, "/preset"},
      {"empty mode brings the CA in", true, "/ca", "C:\\ca", "", false, "/ca"},
      {"linux form takes CAFilePath", true, "/ca", "C:\\ca", "requireSSL", false, "/ca"},
      {"windows form takes CAFilePathWindows", true, "/ca", "C:\\ca", "requireSSL", true, "C:\\ca"},
      {"windows falls back to CAFilePath", true, "/ca", "", "preferSSL", true, "/ca"},
      {"no paths leave the option alone", true, "", "", "requireSSL", false, "/preset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = SslDoc(c.section, c.ca, c.ca_windows);
    ProcessPtr p = doc->Process("d");
    // Setting options needs a full version, and this must happen before the two SetField calls
    // that dereference it.
    p->FullVersion = orvoversion::NewOrvoVersion("3.2.8", "g", {}).value;
    // A preset value separates "left alone" from "removed": the first reads back as "/preset", the
    // second as "<missing>".
    ASSERT_FALSE(p->ProcArgs().SetField(processargs::SSL_CA_FILE, util::Value("/preset"), *p->FullVersion, nullptr));
    // A null mode leaves the option absent, while "" stores an empty text; the table expects
    // different results for the two.
    if (c.mode) {
      ASSERT_FALSE(p->ProcArgs().SetField(processargs::SSL_MODE, util::Value(c.mode), *p->FullVersion, nullptr));
    }
    auto [copy, err] = NormalizedProcessConfig(*doc, *p, c.windows, nullptr);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Opt(*copy, processargs::SSL_CA_FILE), c.want);
    if (c.windows) {
      // The Windows form also turns the separators of the data directory: "/data/d" becomes
      // "\data\d" before the file name is joined on.
      EXPECT_EQ(copy->ConfigPath, "\\data\\d\\drovant-orvod.conf");
    }
  }
}

// Refusal needs three things at once: a key, authentication not disabled, and an empty path for
// the form being written. Unlike the certificate authority, the key file has no fallback, so "/k"
// alone does not satisfy the Windows form. Without a key, or with authentication off, an empty
// path is fine and the option stays missing.
TEST(NormalizeTest, EmptyKeyFilePathIsRefused) {
  struct Case {
    std::string name;
    std::string auth;
    bool windows;
    std::string want;  // KEY_FILE of the copy, or the error's text
  };
  const std::string refused =
      "Refusing to write the files of process d: authentication is on with a shared key, "
      "but the key file path (";
  const std::vector<Case> cases = {
      {"key and path", R"({"key": "SENTINEL-K", "keyfile": "/k"})", false, "/k"},
      {"key, empty path", R"({"key": "SENTINEL-K", "keyfile": ""})", false,
       refused + "\"keyfile\" of the auth section) is empty"},
      {"key, no path", R"({"key": "SENTINEL-K"})", false, refused + "\"keyfile\" of the auth section) is empty"},
      {"windows path only, Windows form", R"({"key": "SENTINEL-K", "keyfile": "", "keyfileWindows": "C:\\k"})", true,
       "C:\\k"},
      {"empty Windows path, Windows form", R"({"key": "SENTINEL-K", "keyfile": "/k"})", true,
       refused + "\"keyfileWindows\" of the auth section) is empty"},
      {"no key: no key file needed", R"({"keyfile": ""})", false, "<missing>"},
      {"authentication off", R"({"key": "SENTINEL-K", "keyfile": "", "disabled": true})", false, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = test_support::DecodeText(R"({"options": {"downloadBase": "/opt/b", "downloadBaseWindows": "C:\\b"},
      "orvoDbVersions": [{"name": "3.2.8", "builds": [{"platform": "linux", "gitVersion": "g"}]}],
      "processes": [{"name": "d", "processType": "orvod", "version": "3.2.8",
                     "args2_6": {"storage": {"dbPath": "/data/d"}}}], "auth": )" +
                                        c.auth + "}");
    ASSERT_NE(doc, nullptr);
    auto [copy, err] = NormalizedProcessConfig(*doc, *doc->Process("d"), c.windows, nullptr);
    if (c.want.starts_with("Refusing")) {
      EXPECT_EQ(copy, nullptr);
      // The whole text is compared, not a part of it, which also proves that the key itself is not
      // in the message.
      EXPECT_EQ(err.Text(), c.want);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Opt(*copy, processargs::KEY_FILE), c.want);
  }
}

TEST(NormalizeTest, FailingSteps) {
  auto doc = test_support::Sample();
  {
    // A copy by value, so the bad version stays out of the document; the record passed in need not
    // be one the document owns.
    state::ProcessConfig p = *doc->Process("s1a");
    p.Version = "9.9.9";
    auto [copy, err] = NormalizedProcessConfig(*doc, p, false, nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr("Error finding full version for versionKey=9.9.9 : Failed to find"));
  }
  {
    state::ProcessConfig p = *doc->Process("s1b");  // a data server without a data directory
    auto [copy, err] = NormalizedProcessConfig(*doc, p, false, nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr("Error setting config for s1b : Orvod needs a dbpath"));
  }
  {
    auto windows_only = test_support::Sample();
    // Replacing the whole map drops "downloadBase". The process is a data server whose own file
    // would not lie in the workspace, yet the missing base still stops it.
    windows_only->Options = util::TextMap{{"downloadBaseWindows", "C:\\b"}};
    auto [copy, err] = NormalizedProcessConfig(*windows_only, *windows_only->Process("s1a"), false, nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr("Error getting workspacePath : Failed to get downloadBase : Options field="));
    EXPECT_THAT(err.Text(), HasSubstr("does not have an entry for downloadBase"));
    EXPECT_THAT(err.Text(), Not(HasSubstr("SENTINEL")));
  }
}

// The text must be a JSON object, since the result of AsTextMap is dereferenced unchecked. The map
// is copied into the options, so it outlives the parsed tree.
ClusterConfig WithOptions(const std::string& options_json) {
  ClusterConfig cc;
  auto [tree, err] = util::ParseJson(options_json);
  EXPECT_FALSE(err);
  cc.Options = *tree.AsTextMap();
  return cc;
}

TEST(NormalizeTest, DownloadBaseTable) {
  struct Case {
    std::string options;
    std::string want;  // base, or "" when an error is expected
    std::string workspace;
    std::string error;  // substring of the error
  };
  // Cleaning works on the path's text: in "/../x/./y/.." the leading ".." stops at the root, "."
  // vanishes and "y/.." cancels, leaving "/x". A base of "/" joins to "/workspace" with one slash.
  // Null counts as absent, whereas an empty text is present and fails as not absolute.
  const std::vector<Case> cases = {
      {R"({"downloadBase": "/var/lib/builds//server/"})", "/var/lib/builds/server", "/var/lib/builds/server/workspace",
       ""},
      {R"({"downloadBase": "/../x/./y/.."})", "/x", "/x/workspace", ""},
      {R"({"downloadBase": "//"})", "/", "/workspace", ""},
      {R"({"downloadBase": null})", "", "", "does not have an entry for downloadBase"},
      {R"({})", "", "", "Options field=map[] in config="},
      {R"({"downloadBase": 5})", "", "", "DownloadBase field in options must be a string, not 5"},
      {R"({"downloadBase": "builds/server"})", "", "", "downloadBase builds/server in options is not an absolute path"},
      {R"({"downloadBase": ""})", "", "", "is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ClusterConfig cc = WithOptions(c.options);
    auto [base, err] = DownloadBaseCurrentOS(cc, nullptr);
    auto [workspace, workspace_err] = WorkspacePathCurrentOS(cc, nullptr);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(base, c.want);
      EXPECT_FALSE(workspace_err);
      EXPECT_EQ(workspace, c.workspace);
    } else {
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
      // The workspace error wraps the base's error, so the prefix is enough here; the cause was
      // matched on the line before.
      EXPECT_THAT(workspace_err.Text(), HasSubstr("Failed to get downloadBase : "));
    }
  }
}

TEST(NormalizeTest, MessagesAboutTheOptionsNeverShowSecrets) {
  // Both error paths print document content: the first shows the value of the wrong type, here a
  // map with a password inside, and the second shows the options and the configuration. Each must
  // hide the secrets it would pass through.
  ClusterConfig cc = WithOptions(R"({"apiKeyPassword": "SENTINEL-OPT", "downloadBase": {"pwd": "SENTINEL-NESTED"}})");
  cc.Auth = std::make_shared<authconfig::AuthConfig>();
  cc.Auth->Key = "SENTINEL-KEY";
  auto [base, err] = DownloadBase(cc, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("must be a string, not "));
  EXPECT_THAT(err.Text(), Not(HasSubstr("SENTINEL")));
  ClusterConfig missing = WithOptions(R"({"apiKeyPassword": "SENTINEL-OPT"})");
  missing.Auth = cc.Auth;
  auto [none, missing_err] = DownloadBase(missing, nullptr);
  EXPECT_THAT(missing_err.Text(), HasSubstr("does not have an entry for downloadBase"));
  EXPECT_THAT(missing_err.Text(), Not(HasSubstr("SENTINEL")));
}

TEST(NormalizeTest, WindowsDownloadBase) {
  ClusterConfig cc = WithOptions(R"({"downloadBaseWindows": "C:/builds\\\\x\\..\\server\\"})");
  auto [base, err] = DownloadBaseWindows(cc, nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(base, "C:\\builds\\server");
  auto [workspace, workspace_err] = WorkspacePathWindows(cc, nullptr);
  ASSERT_FALSE(workspace_err);
  EXPECT_EQ(workspace, "C:\\builds\\server\\workspace");

  // The other system's base is no substitute: with just "downloadBase" present, the Windows lookup
  // still fails and lists the options it saw.
  ClusterConfig none = WithOptions(R"({"downloadBase": "/b"})");
  auto [missing, missing_err] = WorkspacePathWindows(none, nullptr);
  EXPECT_THAT(missing_err.Text(),
              HasSubstr("Failed to get downloadBaseWindows : Options field=map[downloadBase:/b] in config="));
  ClusterConfig number = WithOptions(R"({"downloadBaseWindows": true})");
  EXPECT_THAT(DownloadBaseWindows(number, nullptr).err.Text(),
              HasSubstr("DownloadBaseWindows field in options must be a string, not true"));
}

}  // namespace normalize_test
}  // namespace orvo::config
