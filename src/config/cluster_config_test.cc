/*
 * Exercises the cluster document from several sides: decoding it from JSON, looking up download
 * URLs and agent entries, chaining setters, deep copying, and masking secrets in printed text.
 * Many cases start from one shared fixture, taken either as text and decoded with DecodeText or as
 * a ready document from Sample, so the literal counts, names and indexes are tied to that fixture
 * and must change with it. Sentinel strings in its password and key fields let the last case
 * search whole outputs for leaks. The host lookups get a fake resolver, so they do not depend on
 * real name resolution.
 */
#include "config/cluster_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/fixture_test.h"
#include "state/testing/fixtures.h"
#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/struct_string.h"
#include "util/deep_copy.h"

namespace orvo::config {
namespace cluster_config_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The quoted keys at the line ends are the spellings used in the fixture. They differ in case on
// purpose, so those lines show case folding and not just plain decoding.
TEST(ClusterConfigDecodeTest, SampleFillsEveryPartWithCaseFoldedKeysAndIgnoresUnknownOnes) {
  auto doc = test_support::DecodeText(test_support::FixtureText());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Version, 7);
  EXPECT_EQ(doc->UiBaseUrl, "https://ui.example.com");  // "uibaseurl"
  // ASSERT ends the test here because the next lines index into the list; with EXPECT, a list that
  // came out short would be read past its end.
  ASSERT_EQ(doc->MonitoringVersions.size(), 2u);        // "MonitoringVersions"
  const AgentVersion& mon = *doc->MonitoringVersions[0];
  EXPECT_EQ(mon.Hostname, "db2.example.com");
  EXPECT_EQ(mon.Urls.at("linux").at("ubuntu1604"), "https://m.example.com/u1604.tgz");
  EXPECT_EQ(mon.KerberosWindowsPassword, "SENTINEL-KWP");
  EXPECT_EQ(mon.AdditionalParams.at("a"), "b");
  ASSERT_TRUE(mon.LogRotate);
  EXPECT_EQ(doc->MonitoringVersions[1]->Hostname, "localhost");  // "HOSTNAME"
  EXPECT_TRUE(doc->BackupVersions.empty());

  // Index 18 below is the last of the 19 entries, so the two name checks cover both ends of the
  // list and would notice a changed order.
  ASSERT_EQ(doc->Processes.size(), 19u);
  EXPECT_EQ(doc->Processes[0]->Name, "s1a");
  EXPECT_EQ(doc->Processes[0]->ProcessType, "orvod");  // "ProcessType"
  EXPECT_EQ(doc->Processes[18]->Name, "local1");
  EXPECT_EQ(doc->ReplicaSets.size(), 7u);
  EXPECT_EQ(doc->ReplicaSets[4]->Id, "plain");
  ASSERT_EQ(doc->Sharding.size(), 2u);
  // The two clusters cover both ways of giving config servers: a list of host:port strings here,
  // and the name of a replica set in the next one.
  EXPECT_EQ(doc->Sharding[0]->ConfigServer, (std::vector<std::string>{"h4:27019", "h5:27019", "h6:27019"}));
  EXPECT_EQ(doc->Sharding[1]->ConfigServerReplica, "csrs");
  ASSERT_TRUE(doc->Balancer);
  EXPECT_EQ(doc->Balancer->count("c1"), 1u);
  EXPECT_EQ(*doc->Options.at("downloadBase").AsString(), "/opt/orvodb");

  ASSERT_EQ(doc->OrvoDbVersions.size(), 2u);
  const OrvoDbVersionConfig& v328 = *doc->OrvoDbVersions[0];
  EXPECT_EQ(v328.Name, "3.2.8");
  ASSERT_EQ(v328.Builds.size(), 2u);
  const BuildConfig& linux_build = *v328.Builds[0];
  EXPECT_EQ(linux_build.Platform, "linux");      // "PLATFORM"
  EXPECT_EQ(linux_build.GitVersion, "abc328");   // "GITVERSION"
  EXPECT_EQ(linux_build.Architecture, "amd64");  // "Architecture"
  EXPECT_THAT(linux_build.Modules, ElementsAre("enterprise"));
  EXPECT_EQ(linux_build.Flavor, "ubuntu");
  EXPECT_EQ(linux_build.MinOsVersion, "16.04");
  EXPECT_EQ(linux_build.MaxOsVersion, "18.04");
  EXPECT_TRUE(v328.Builds[1]->Win2008plus);
  EXPECT_THAT(v328.Builds[1]->WinVCRedistOptions, ElementsAre("/q", "/norestart"));

  ASSERT_TRUE(doc->Auth);
  EXPECT_EQ(doc->Auth->Key, "SENTINEL-SHAREDKEY");
  EXPECT_EQ(doc->Auth->AutoUser, "drovant");
  ASSERT_EQ(doc->Roles.size(), 1u);
  EXPECT_EQ(doc->Roles[0]->Name, "r");
  EXPECT_TRUE(doc->RolesDeleted.empty());
  ASSERT_TRUE(doc->SSL);
  EXPECT_EQ(doc->SSL->CAFilePath, "/etc/ca.pem");
  EXPECT_EQ(doc->SSL->ClientCertificateMode, "OPTIONAL");
  EXPECT_EQ(doc->SSL->AutoPemKeyFilePwd, "SENTINEL-SSLPWD");
  ASSERT_TRUE(doc->Kerberos);
  EXPECT_EQ(doc->Kerberos->ServiceName, "orvodb");  // "ServiceName"
  ASSERT_TRUE(doc->Ldap);
  EXPECT_EQ(doc->Ldap->TimeoutMS, 1000);
  // The schema's "userCacheInvalidationPeriod" fills no field.
  EXPECT_EQ(doc->Ldap->UserCacheInvalidationInterval, 0);
  ASSERT_EQ(doc->IndexConfigs.size(), 3u);
  EXPECT_EQ(doc->IndexConfigs[2]->DbName, "d2");
  // Decoding leaves the edition unset even for a full document, which is why the deep copy case
  // has to put one in by hand.
  EXPECT_TRUE(doc->Edition.IsNone());
}

// A missing section decodes to a null pointer and a missing list to an empty one. Code that reads
// the document must therefore test a section before using it, but can loop over a list straight
// away.
TEST(ClusterConfigDecodeTest, AbsentSectionsStayAbsentAndListsEmpty) {
  auto doc = test_support::DecodeText(
      R"({"version": 1, "processes": [], "options": {"downloadBaseWindows": "C:\\orvo"}, "orvoDbVersions": []})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Auth, nullptr);
  EXPECT_EQ(doc->SSL, nullptr);
  EXPECT_EQ(doc->Kerberos, nullptr);
  EXPECT_EQ(doc->Ldap, nullptr);
  EXPECT_EQ(doc->Balancer, nullptr);
  EXPECT_TRUE(doc->Processes.empty());
  EXPECT_TRUE(doc->Sharding.empty());
  EXPECT_TRUE(doc->IndexConfigs.empty());
  // Both helpers accept a null section and answer false, so a caller can pass the pointer on
  // without checking it first.
  EXPECT_FALSE(IsNative(doc->Ldap.get()));
  EXPECT_FALSE(UsingLdapAuthz(doc->Ldap.get()));
  // An agent without "logRotate" has none.
  auto agent = test_support::DecodeText(R"({"monitoringVersions": [{"hostname": "h"}]})");
  EXPECT_EQ(agent->MonitoringVersions[0]->LogRotate, nullptr);
}

// The texts are all valid JSON, so ParseJson has to succeed and the error can come only from
// ClusterConfigFromValue. They try a fraction for a whole number, an object for a list, a string
// for an object, and a word for a number one level down. A null document must come with the error,
// so that no half-filled one gets out.
TEST(ClusterConfigDecodeTest, WrongKindsFailTheDecode) {
  for (const char* json :
       {R"({"version": 3.5})", R"({"processes": {}})", R"({"ssl": "x"})", R"({"ldap": {"timeoutMS": "soon"}})"}) {
    auto [tree, parse_err] = util::ParseJson(json);
    ASSERT_FALSE(parse_err);
    auto [doc, err] = ClusterConfigFromValue(tree);
    EXPECT_TRUE(err) << json;
    EXPECT_EQ(doc, nullptr);
  }
}

TEST(LdapConfigTest, NativeAndAuthzNeedAPresentSectionWithTheirField) {
  LdapConfig ldap;
  EXPECT_FALSE(IsNative(&ldap));
  EXPECT_FALSE(UsingLdapAuthz(&ldap));
  // Setting Servers flips IsNative alone; the authorization answer waits for its own field,
  // AuthzQueryTemplate.
  ldap.Servers = "ldap.example.com";
  EXPECT_TRUE(IsNative(&ldap));
  EXPECT_FALSE(UsingLdapAuthz(&ldap));
  ldap.AuthzQueryTemplate = "{USER}";
  EXPECT_TRUE(UsingLdapAuthz(&ldap));
}

// The lookup goes from platform to build, and the two levels fail differently: an unknown platform
// is an error, an unknown build under a known platform is not. A caller has to be ready for an
// empty URL even when no error came back.
TEST(UrlsConfTest, Table) {
  const UrlsConf urls{{"linux", {{"default", "L"}, {"ubuntu1604", "U"}}}, {"osx", {{"other", "O"}}}};
  struct Case {
    std::string platform, build, want;
    bool err;
  };
  const Case kCases[] = {
      {"linux", "ubuntu1604", "U", false},
      {"linux", "rhel7", "L", false},     // falls back to "default"
      {"osx", "x", "", false},            // no key and no "default": empty, no error
      {"Linux", "ubuntu1604", "", true},  // platforms match exactly
      {"windows", "default", "", true},
  };
  for (const Case& c : kCases) {
    auto [url, err] = Url(urls, c.platform, c.build, nullptr);
    EXPECT_EQ(url, c.want) << c.platform << "/" << c.build;
    EXPECT_EQ(static_cast<bool>(err), c.err) << c.platform << "/" << c.build;
    if (err) {
      // The message goes on to print the map's contents. The check stops at the opening bracket,
      // so it does not depend on how they are laid out.
      EXPECT_THAT(err.Text(), HasSubstr("Url config does not have an entry for platform = " + c.platform + " (map["));
    }
  }
}

TEST(OrvoDbVersionConfigTest, MapsAndText) {
  auto doc = test_support::DecodeText(test_support::FixtureText());
  const OrvoDbVersionConfig& v = *doc->OrvoDbVersions[0];
  util::TextMap m = v.ToMap();
  EXPECT_EQ(*m.at("name").AsString(), "3.2.8");
  const util::List& builds = *m.at("builds").AsList();
  ASSERT_EQ(builds.size(), 2u);
  const util::TextMap& b = *builds[0].AsTextMap();
  // The 13 keys are gitVersion, win2008plus, modules and the ten named in the loop below. Checking
  // the exact size also catches a key that is added to ToMap but not to this test.
  EXPECT_EQ(b.size(), 13u);
  EXPECT_EQ(*b.at("gitVersion").AsString(), "abc328");
  EXPECT_EQ(*b.at("win2008plus").AsBool(), false);
  EXPECT_EQ(*(*b.at("modules").AsList())[0].AsString(), "enterprise");
  for (const char* key : {"platform", "url", "architecture", "flavor", "minOsVersion", "maxOsVersion", "winVCRedistUrl",
                          "winVCRedistOptions", "winVCRedistDll", "winVCRedistVersion"}) {
    EXPECT_EQ(b.count(key), 1u) << key;
  }
  // A version without builds must still have the "builds" key, holding an empty list, so that
  // readers of the map need no special case.
  OrvoDbVersionConfig empty;
  EXPECT_TRUE(empty.ToMap().at("builds").AsList()->empty());

  const std::string text = v.String();
  // The text starts with the version's name, and the builds follow, joined by a comma without a
  // space. The %v verb has to give the same text as String.
  EXPECT_THAT(text, ::testing::StartsWith("3.2.8 : config.BuildConfig(Platform=linux"));
  EXPECT_THAT(text, HasSubstr(",config.BuildConfig(Platform=windows"));
  EXPECT_EQ(util::Sprintf("%v", v), text);
}

TEST(AgentVersionLookupTest, FirstEntryOnThisMachine) {
  state::test_support::SetLocalHost();
  // The two names get different addresses, so they cannot be taken for the same machine. The
  // checks below expect db1.example.com and "localhost" to count as this machine and
  // db2.example.com not to.
  state::test_support::FakeResolver resolver({{"db1.example.com", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}});
  ClusterConfig doc;
  // Finding no entry for this machine is a normal result: it is told through stop, with err left
  // unset.
  AgentVerLookup none = doc.OtherAgentVerForThisHost({}, nullptr, resolver);
  EXPECT_EQ(none.entry, nullptr);
  EXPECT_TRUE(none.stop);
  EXPECT_FALSE(none.err);

  auto other = std::make_shared<AgentVersion>();
  other->Hostname = "db2.example.com";
  auto local = std::make_shared<AgentVersion>();
  local->Hostname = "localhost";
  auto alias = std::make_shared<AgentVersion>();
  alias->Hostname = "db1.example.com";
  // The entry for the other machine comes first, so a lookup that simply took the front of the
  // list would fail here.
  doc.MonitoringVersions = {other, local};
  doc.BackupVersions = {other};
  AgentVerLookup mon = doc.MonitoringVerForThisHost(nullptr, resolver);
  EXPECT_EQ(mon.entry, local);
  EXPECT_FALSE(mon.stop);
  EXPECT_FALSE(mon.err);
  AgentVerLookup backup = doc.BackupVerForThisHost(nullptr, resolver);
  EXPECT_EQ(backup.entry, nullptr);
  EXPECT_TRUE(backup.stop);
  // Both alias and local match now, and the one earlier in the list must win, so the order of
  // entries in the document matters.
  doc.BackupVersions = {other, alias, local};
  EXPECT_EQ(doc.BackupVerForThisHost(nullptr, resolver).entry, alias);
}

TEST(BuildersTest, ChainAndReplace) {
  ClusterConfig doc;
  auto p = std::make_shared<state::ProcessConfig>();
  p->Name = "a";
  auto auth = std::make_shared<authconfig::AuthConfig>();
  ClusterConfig& same = doc.SetProcesses({p})
                            .SetReplicaSets({std::make_shared<core::ReplSetConfig>()})
                            .SetSharding({})
                            .SetRoles({std::make_shared<authconfig::Role>()})
                            .SetOrvoDbVersions({std::make_shared<OrvoDbVersionConfig>()})
                            .SetAuth(auth)
                            .SetDownloadBase("/opt/a")
                            .SetDownloadBaseWindows("C:\\a");
  // Comparing addresses shows that the chain worked on doc itself and did not hand back a changed
  // copy.
  EXPECT_EQ(&same, &doc);
  ASSERT_EQ(doc.Processes.size(), 1u);
  EXPECT_EQ(doc.Processes[0], p);  // the given record itself
  EXPECT_EQ(doc.Auth, auth);
  EXPECT_EQ(doc.ReplicaSets.size(), 1u);
  EXPECT_EQ(doc.Roles.size(), 1u);
  EXPECT_EQ(doc.OrvoDbVersions.size(), 1u);
  // Both download bases live in the Options map, so replacing one must leave the other alone.
  doc.SetDownloadBase("/opt/b");
  EXPECT_EQ(*doc.Options.at("downloadBase").AsString(), "/opt/b");
  EXPECT_EQ(*doc.Options.at("downloadBaseWindows").AsString(), "C:\\a");
}

// Independence is shown twice: first by comparing pointers, then by editing the copy and checking
// that the original has not moved. The edits also reach nested maps and strings that the pointer
// checks do not cover.
TEST(DeepCopyTest, CopyIsEqualAndSharesNothing) {
  auto doc = test_support::Sample();
  doc->Edition = retriever::Edition::Tag("etag-1");
  auto copy = doc->DeepCopy(nullptr);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(util::DeepEqual(*doc, *copy));
  EXPECT_EQ(copy->Edition, doc->Edition);

  // These lines compare pointers, not contents. Two null pointers would be equal and fail the
  // check, so the part must also be present for its line to pass.
  EXPECT_NE(copy->Processes[0], doc->Processes[0]);
  EXPECT_NE(copy->Processes[0]->Args, doc->Processes[0]->Args);
  EXPECT_NE(copy->Processes[0]->FullVersion, doc->Processes[0]->FullVersion);
  EXPECT_EQ(copy->Processes[0]->IsInReplSet, true);  // derived facts travel too
  EXPECT_NE(copy->ReplicaSets[0]->Members[0], doc->ReplicaSets[0]->Members[0]);
  EXPECT_NE(copy->Sharding[0]->Shards[0], doc->Sharding[0]->Shards[0]);
  EXPECT_NE(copy->Auth, doc->Auth);
  EXPECT_NE(copy->SSL, doc->SSL);
  EXPECT_NE(copy->Ldap, doc->Ldap);
  EXPECT_NE(copy->Kerberos, doc->Kerberos);
  EXPECT_NE(copy->Balancer, doc->Balancer);
  EXPECT_NE(copy->Balancer->at("c1"), doc->Balancer->at("c1"));
  EXPECT_NE(copy->OrvoDbVersions[0]->Builds[0], doc->OrvoDbVersions[0]->Builds[0]);
  EXPECT_NE(copy->MonitoringVersions[0], doc->MonitoringVersions[0]);
  EXPECT_NE(copy->IndexConfigs[0], doc->IndexConfigs[0]);

  // Changes through the copy, at every depth, leave the original as it was.
  auto before = test_support::Sample();
  // The reference has to be a fresh sample, because the copy is about to change. It needs the
  // edition too, since doc was given one by hand above.
  before->Edition = doc->Edition;
  copy->Processes[0]->Name = "changed";
  (*copy->Processes[0]->Args)["net"].AsTextMap()->at("port") = util::Value(1.0);
  (*copy->ReplicaSets[0]->Members[0])["host"] = util::Value("changed:1");
  copy->Sharding[0]->Shards[0]->Rs = "changed";
  copy->Auth->Key = "changed";
  copy->Ldap->Servers = "changed";
  (*copy->Balancer->at("c1"))["stopped"] = util::Value(true);
  copy->OrvoDbVersions[0]->Builds[0]->Modules.push_back("changed");
  copy->MonitoringVersions[0]->Urls["linux"]["default"] = "changed";
  copy->IndexConfigs[0]->RsName = "changed";
  copy->Options["downloadBase"] = util::Value("changed");
  // Cleared last, as the edits above still reach into this list.
  copy->Processes.clear();
  EXPECT_TRUE(util::DeepEqual(*doc, *before));
}

// An absent section must come through as null and not as an empty object, because the decoder uses
// null to mean that the section was not given.
TEST(DeepCopyTest, AbsentPartsStayAbsent) {
  ClusterConfig doc;
  auto copy = doc.DeepCopy(nullptr);
  EXPECT_EQ(copy->Auth, nullptr);
  EXPECT_EQ(copy->Ldap, nullptr);
  EXPECT_EQ(copy->Balancer, nullptr);
  EXPECT_TRUE(util::DeepEqual(doc, *copy));
}

TEST(SecretsTest, NoTextOfTheDocumentShowsASecret) {
  auto doc = test_support::Sample();
  auto [json, json_err] = util::EncodeJson(*doc);
  ASSERT_FALSE(json_err);
  // Each way of making text is tried on the whole document, and some parts are also printed alone:
  // an agent entry, SSL, Ldap and Auth must mask their own secrets without help from the document
  // around them. A pointer is formatted as well as a value.
  const std::vector<std::string> texts = {
      doc->String(),
      util::Sprintf("%v", *doc),
      util::Sprintf("%#v", *doc),
      util::Sprintf("%+v", doc),
      util::StructString(doc.get()),
      json,
      util::Sprintf("%v", *doc->MonitoringVersions[0]),
      util::Sprintf("%#v", *doc->MonitoringVersions[0]),
      doc->MonitoringVersions[0]->String(),
      util::Sprintf("%#v", *doc->SSL),
      util::Sprintf("%v", *doc->Ldap),
      util::Sprintf("%v", doc->Auth),
  };
  for (const std::string& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("SENTINEL"))) << text;
  }
  // The secrets are there, and masked rather than left out.
  EXPECT_THAT(doc->String(), HasSubstr("<password>"));
  // Asking for clear secrets must give them back in full. This also guards the loop above, which
  // would pass without testing anything if the fixture lost its sentinels.
  auto [clear, clear_err] = util::EncodeJson(*doc, util::Secrets::kClear);
  ASSERT_FALSE(clear_err);
  for (const char* secret : {"SENTINEL-KWP", "SENTINEL-PEMPWD", "SENTINEL-SHAREDKEY", "SENTINEL-AUTOPWD",
                             "SENTINEL-SSLPWD", "SENTINEL-LDAPPWD"}) {
    EXPECT_THAT(clear, HasSubstr(secret));
  }
}

}  // namespace cluster_config_test
}  // namespace orvo::config
