/*
 * Runs the expansion stages one by one, then the driver, then a whole document read from disk, and
 * checks the changed configuration, the error texts and the log lines. The helpers build small
 * JSON documents around one version catalogue, and Versioned also runs stage 1, because reading or
 * setting an option needs the process's version. Most later stages are called directly; where one
 * depends on another, the test runs the earlier stages first in the driver's order. Passwords and
 * keys in the data often contain the word SENTINEL, so one substring search shows whether a secret
 * reached a log or an error.
 */
#include "config/expansion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/fixture_test.h"
#include "core/member.h"
#include "orvoctl/config_file_writer.h"
#include "state/processargs/arg_index.h"
#include "state/testing/fixtures.h"
#include "util/base/io.h"
#include "util/base/json.h"
#include "util/system.h"
#include "util/testing/log_capture.h"
#include "util/yaml.h"

namespace orvo::config {
namespace expansion_test {

namespace pa = state::processargs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The captured log lines as one text.
std::string All(const util::test_support::LogCapture& logs) {
  std::string out;
  // Lines are joined without a separator, which is enough for the substring checks made on the
  // result.
  for (const std::string& line : logs.Lines()) out += line;
  return out;
}

// A bare JSON member, without braces, that Doc puts at the head of each document. The versions lie
// on both sides of the limits the stages test, such as 3.0 for the added mechanism and 3.3 for the
// shard role. 3.2.8 has two builds with different gitVersion values, so a test can tell which one
// was picked.
constexpr const char* kCatalogue = R"("orvoDbVersions": [
    {"name": "2.4.14", "builds": [{"platform": "linux", "gitVersion": "g24", "modules": []}]},
    {"name": "2.6.12", "builds": [{"platform": "linux", "gitVersion": "g26", "modules": []}]},
    {"name": "3.0.12", "builds": [{"platform": "linux", "gitVersion": "g30", "modules": []}]},
    {"name": "3.2.8", "builds": [{"platform": "windows", "gitVersion": "g32", "modules": ["enterprise"]},
                                 {"platform": "linux", "gitVersion": "other", "modules": []}]},
    {"name": "3.4.2", "builds": [{"platform": "linux", "gitVersion": "g34", "modules": []}]}])";

// A document of the given processes (a JSON list body) and further top-level members.
std::shared_ptr<ClusterConfig> Doc(const std::string& processes, const std::string& rest = "") {
  // Both arguments are pasted in unescaped: processes is the body of the list, and rest holds
  // whole members without a leading comma.
  std::string json = std::string("{") + kCatalogue + R"(, "options": {}, "processes": [)" + processes + "]";
  if (!rest.empty()) json += ", " + rest;
  json += "}";
  return test_support::DecodeText(json);
}

// A decoded document with its full versions in place.
std::shared_ptr<ClusterConfig> Versioned(const std::string& processes, const std::string& rest = "") {
  auto doc = Doc(processes, rest);
  // A failure here marks the test as failed but still returns the document, so tests that expect
  // stage 1 to fail must use Doc.
  EXPECT_FALSE(ExpandStage1_1_fullVersion(*doc, nullptr));
  return doc;
}

// Builds one process entry; args goes inside the option tree after net.port, and more goes beside
// the tree at process level. Proc("a", "3.2.8", "h1", 1) gives a tree of {"net": {"port": 1}}. As
// "net" is already there, args should not bring a second one.
std::string Proc(const std::string& name, const std::string& version, const std::string& host, int port,
                 const std::string& args = "", const std::string& type = "orvod", const std::string& more = "") {
  std::string tree = R"({"net": {"port": )" + std::to_string(port) + "}" + (args.empty() ? "" : ", " + args) + "}";
  return R"({"name": ")" + name + R"(", "processType": ")" + type + R"(", "version": ")" + version +
         R"(", "hostname": ")" + host + R"(", "args2_6": )" + tree + (more.empty() ? "" : ", " + more) + "}";
}

// An option of a process as its own version names it: its value and whether it is missing.
util::Optional<util::Value> Opt(const ClusterConfig& doc, const std::string& name, pa::ArgIndex index) {
  auto p = doc.Process(name);
  // EXPECT does not stop the function and the next line dereferences the version, so the document
  // must come from Versioned or have run stage 1.
  EXPECT_TRUE(p->FullVersion) << name;
  return p->ProcArgs().Arg(index, *p->FullVersion, nullptr);
}

// Folds the outcomes into one string, so that a single comparison tells a missing option, a value
// of another kind and an empty text apart: "<missing>", "<not text: ...>" and "".
std::string Text(const ClusterConfig& doc, const std::string& name, pa::ArgIndex index) {
  auto [v, missing, err] = Opt(doc, name, index);
  EXPECT_FALSE(err) << err.Text();
  if (missing) return "<missing>";
  const std::string* s = v.AsString();
  return s ? *s : "<not text: " + util::ToText(v) + ">";
}

// A process's option tree as the server reads it: through the configuration-file writer
// and back through the YAML reader. An option without a name for the version would show as
// the key "", so none may be there.
util::Value WrittenFile(const ClusterConfig& doc, const std::string& name) {
  // Reading the tree back from the written file also checks the quoting: a parameter that looks
  // like a number must still come back as text.
  auto p = doc.Process(name);
  util::StringWriter out;
  util::Error err = orvoctl::WriteArgs(out, p->ProcArgs(), *p->FullVersion, false, nullptr);
  EXPECT_FALSE(err) << err.Text();
  auto [tree, parse_err] = util::ParseYaml(out.data());
  EXPECT_FALSE(parse_err) << parse_err.Text() << "\n" << out.data();
  EXPECT_TRUE(tree.AsTextMap()) << out.data();
  // An empty map instead of a null one, so that callers can go on to dereference AsTextMap() after
  // the failure was recorded.
  if (!tree.AsTextMap()) return util::Value(util::TextMap{});
  EXPECT_EQ(tree.AsTextMap()->count(""), 0u) << out.data();
  return tree;
}

// --- Stage 1 --------------------------------------------------------------------------------

TEST(ExpansionStage1Test, FullVersionFromTheFirstBuildOfTheKey) {
  // The catalogue lists the windows build of 3.2.8 before the linux one, so "g32" can only come
  // from the first entry.
  auto doc = Doc(Proc("a", "3.2.8", "h1", 1) + "," + Proc("b", "2.6.12", "h2", 2));
  ASSERT_FALSE(ExpandStage1_1_fullVersion(*doc, nullptr));
  // ASSERT, because the lines below dereference the version.
  ASSERT_TRUE(doc->Processes[0]->FullVersion);
  EXPECT_EQ(doc->Processes[0]->FullVersion->TrueName, "3.2.8");
  EXPECT_EQ(doc->Processes[0]->FullVersion->GitVersion, "g32");  // first build, whatever its platform
  EXPECT_EQ(doc->Processes[1]->FullVersion->TrueName, "2.6.12");
}

TEST(ExpansionStage1Test, UnknownKeyEndsTheStageKeepingEarlierVersions) {
  // The unknown key sits between two known ones: "a" is done before the failure, and "c" is never
  // reached.
  auto doc = Doc(Proc("a", "3.2.8", "h1", 1) + "," + Proc("b", "9.9.9", "h2", 2) + "," + Proc("c", "3.4.2", "h3", 3));
  util::Error err = ExpandStage1_1_fullVersion(*doc, nullptr);
  ASSERT_TRUE(err);
  // Only the stage's own words are compared; what follows the colon is the cause from the version
  // lookup.
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error finding full version for versionKey=9.9.9 : "));
  EXPECT_TRUE(doc->Processes[0]->FullVersion);
  EXPECT_FALSE(doc->Processes[2]->FullVersion);
}

// --- Stage 2 --------------------------------------------------------------------------------

TEST(ExpansionStage2Test, MemberGivenOnlyHostGetsHostPortAndAllNineDefaults) {
  // One member gives nothing but its host, so what it holds afterwards comes from the defaults.
  // The other gives some fields and an unknown one, to show that given values are not overwritten.
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 27017) + "," +
                           Proc("b", "3.2.8", "h2", 27018, "", "orvod", R"("alias": "b.example.com")"),
                       R"("replicaSets": [{"_id": "rs1", "members": [{"host": "a"},
                           {"_id": 1, "host": "b", "priority": 0.5, "hidden": true, "extra": "kept"}]}])");
  ASSERT_FALSE(expandStage1_2_hostNames(*doc, nullptr));
  const auto& first = *doc->ReplicaSets[0]->Members[0];
  // The host and the eight fields checked one by one below make nine.
  EXPECT_EQ(first.size(), 9u);
  core::Member m(doc->ReplicaSets[0]->Members[0]);
  EXPECT_EQ(m.HostPort().text(), "h1:27017");
  EXPECT_TRUE(first.at("_id") == util::Value(0));
  EXPECT_TRUE(first.at("arbiterOnly") == util::Value(false));
  EXPECT_TRUE(first.at("buildIndexes") == util::Value(true));
  EXPECT_TRUE(first.at("hidden") == util::Value(false));
  EXPECT_TRUE(first.at("priority") == util::Value(1.0));  // floating point
  EXPECT_TRUE(first.at("slaveDelay") == util::Value(util::I64{0}));
  EXPECT_TRUE(first.at("votes") == util::Value(1));
  ASSERT_TRUE(first.at("tags").TextMapPtr());
  EXPECT_TRUE(first.at("tags").TextMapPtr()->empty());

  core::Member second(doc->ReplicaSets[0]->Members[1]);
  EXPECT_EQ(second.HostPort().text(), "b.example.com:27018");  // the alias wins
  EXPECT_EQ(second.Priority(), 0.5);
  EXPECT_TRUE(second.Hidden());
  // The nine known fields and "extra".
  EXPECT_EQ(second.doc()->size(), 10u);  // unknown keys stay
}

TEST(ExpansionStage2Test, Failures) {
  struct Case {
    const char* name;
    std::string processes;
    std::string want;
  };
  // The same member fails in two ways: first no process is called "ghost", then there is one but
  // its options have no port, so HostPort fails.
  const Case cases[] = {
      {"member names no process", Proc("a", "3.2.8", "h1", 1),
       "Cannot expand hostPort of member 3 of rs=rs1 : config does not contain process with name=ghost"},
      {"process without port", R"({"name": "ghost", "processType": "orvod", "version": "3.2.8", "hostname": "h9",
                                   "args2_6": {"storage": {"dbPath": "/d"}}})",
       "Error getting HostPort for process ghost : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The replica set is the same for both cases; only the processes differ.
    auto doc = Versioned(c.processes, R"("replicaSets": [{"_id": "rs1", "members": [{"_id": 3, "host": "ghost"}]}])");
    util::Error err = expandStage1_2_hostNames(*doc, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.want));
  }
}

TEST(ExpansionStage2Test, FirstProcessOfANameAndFirstFaultInDocumentOrder) {
  // Two processes share the name "a". The member must get the first one's h1:1 and not h2:2.
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 1) + "," + Proc("a", "3.2.8", "h2", 2),
                       R"("replicaSets": [{"_id": "rs1", "members": [{"_id": 0, "host": "a"}]}])");
  ASSERT_FALSE(expandStage1_2_hostNames(*doc, nullptr));
  EXPECT_EQ(core::Member(doc->ReplicaSets[0]->Members[0]).HostPort().text(), "h1:1");

  // Both sets hold a member without a process. "rs1" comes first in the document although "rs0"
  // sorts first, so the error about "y" shows that the walk follows the document and not the ids.
  doc = Versioned(Proc("a", "3.2.8", "h1", 1), R"("replicaSets": [
      {"_id": "rs1", "members": [{"_id": 0, "host": "a"}, {"_id": 1, "host": "y"}]},
      {"_id": "rs0", "members": [{"_id": 0, "host": "x"}]}])");
  util::Error err = expandStage1_2_hostNames(*doc, nullptr);
  ASSERT_TRUE(err);
  // The whole text is compared: with no cause given, nothing follows the message.
  EXPECT_EQ(err.Text(), "Cannot expand hostPort of member 1 of rs=rs1 : config does not contain process with name=y");
}

// --- Stage 3 --------------------------------------------------------------------------------

constexpr const char* kShardedProcesses = R"(
  {"name": "d1", "processType": "orvod", "version": "3.2.8", "hostname": "h1", "args2_6": {"net": {"port": 27017}}},
  {"name": "d2", "processType": "orvod", "version": "3.2.8", "hostname": "h2", "args2_6": {"net": {"port": 27017}}},
  {"name": "d3", "processType": "orvod", "version": "3.2.8", "hostname": "h3", "args2_6": {"net": {"port": 27017}}},
  {"name": "d4", "processType": "orvod", "version": "3.2.8", "hostname": "h4", "args2_6": {"net": {"port": 27017}}},
  {"name": "d5", "processType": "orvod", "version": "3.2.8", "hostname": "h5", "args2_6": {"net": {"port": 27017}}},
  {"name": "c1", "processType": "orvod", "version": "3.2.8", "hostname": "k1", "args2_6": {"net": {"port": 27019}}},
  {"name": "c2", "processType": "orvod", "version": "3.2.8", "hostname": "k2", "args2_6": {"net": {"port": 27019}}})";

TEST(ExpansionStage3Test, ShardStringsKeepOnlyServingMembers) {
  // The members of "rs1" cover the reasons to be left out (arbiter, hidden, a delay of 3600) and
  // the two ways to be kept: no delay given, and a delay of 0. "rs2" has no serving member, and
  // "nope" is no replica set.
  auto doc = Versioned(kShardedProcesses, R"(
    "replicaSets": [
      {"_id": "rs1", "members": [{"_id": 0, "host": "d1", "arbiterOnly": true}, {"_id": 1, "host": "d2", "hidden": true},
                                 {"_id": 2, "host": "d3", "slaveDelay": 3600}, {"_id": 3, "host": "d4"},
                                 {"_id": 4, "host": "d5", "slaveDelay": 0}]},
      {"_id": "rs2", "members": [{"_id": 0, "host": "d1", "arbiterOnly": true}, {"_id": 1, "host": "d2", "hidden": true}]},
      {"_id": "csrs", "members": [{"_id": 0, "host": "c1"}, {"_id": 1, "host": "c2", "hidden": true}]}],
    "sharding": [
      {"name": "x", "configServer": ["c1", "c2"],
       "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "rs2"}, {"_id": "s3", "rs": "nope"}]},
      {"name": "y", "configServerReplica": "csrs", "shards": []}])");
  // Stage 2 must run first; without it the shard strings would hold "d4,d5" instead of host:port
  // texts.
  ASSERT_FALSE(expandStage1_2_hostNames(*doc, nullptr));
  ASSERT_FALSE(expandStage1_3_sharding(*doc, nullptr));
  const auto& x = *doc->Sharding[0];
  EXPECT_THAT(x.ConfigServer, ElementsAre("k1:27019", "k2:27019"));
  EXPECT_EQ(x.Shards[0]->Rs, "rs1/h4:27017,h5:27017");  // no arbiter, hidden or delayed member
  EXPECT_EQ(x.Shards[1]->Rs, "rs2/");                   // every member excluded
  EXPECT_EQ(x.Shards[2]->Rs, "nope/");                  // no such replica set
  // The flag is set because cluster "y" names this set as its config servers; "rs1" is only a
  // shard.
  EXPECT_TRUE(doc->ReplicaSet("csrs")->Configsvr);
  EXPECT_FALSE(doc->ReplicaSet("rs1")->Configsvr);
}

TEST(ExpansionStage3Test, ConfigServerWithoutProcessFails) {
  // No replica sets and no stage 2 are needed here, since config servers are looked up by process
  // name.
  auto doc = Versioned(kShardedProcesses,
                       R"("sharding": [{"name": "x", "configServer": ["c1", "gone"], "shards": []}])");
  util::Error err = expandStage1_3_sharding(*doc, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error getting host port for gone for configServers : "));
  EXPECT_EQ(doc->Sharding[0]->ConfigServer[0], "k1:27019");  // earlier entries stay changed
}

// --- Stage 4 --------------------------------------------------------------------------------

TEST(ExpansionStage4Test, RoutersGetTheirClustersConnectionString) {
  // The routers cover a cluster with a list of config servers, one with a config-server replica
  // set, an unknown cluster, and the first cluster again on an old version that keeps the option
  // under another key.
  const std::string processes = std::string(kShardedProcesses) + "," +
                                Proc("r1", "3.2.8", "m1", 27017, "", "orvos", R"("cluster": "x")") + "," +
                                Proc("r2", "3.2.8", "m2", 27017, "", "orvos", R"("cluster": "y")") + "," +
                                Proc("r3", "3.2.8", "m3", 27017, "", "orvos", R"("cluster": "none")") + "," +
                                Proc("r4", "2.4.14", "m4", 27017, "", "orvos", R"("cluster": "x")");
  // c2 is hidden and delayed, which would keep it out of a shard string but must not keep it out
  // of the connection string.
  auto doc = Versioned(processes, R"(
    "replicaSets": [{"_id": "csrs", "members": [{"_id": 0, "host": "c1"}, {"_id": 1, "host": "c2", "hidden": true,
                                                 "slaveDelay": 60}]}],
    "sharding": [{"name": "x", "configServer": ["c1", "c2"], "shards": []},
                 {"name": "y", "configServerReplica": "csrs", "shards": []}])");
  // Stages 2 and 3 turn c1 and c2 into host:port in the two places that the connection strings are
  // built from.
  ASSERT_FALSE(expandStage1_2_hostNames(*doc, nullptr));
  ASSERT_FALSE(expandStage1_3_sharding(*doc, nullptr));
  ASSERT_FALSE(expandStage1_4_configDb(*doc, nullptr));
  EXPECT_EQ(Text(*doc, "r1", pa::CONFIGDB), "k1:27019,k2:27019");
  EXPECT_EQ(Text(*doc, "r2", pa::CONFIGDB), "csrs/k1:27019,k2:27019");  // hidden and delayed included
  EXPECT_EQ(Text(*doc, "r3", pa::CONFIGDB), "");                        // unknown cluster
  auto r1 = doc->Process("r1");
  auto r4 = doc->Process("r4");
  // For 3.2.8 the option is nested under "sharding"; for 2.4.14 it is a flat key in lower case.
  // Text finds both because it looks the name up by version.
  EXPECT_TRUE(r1->Args->at("sharding").TextMapPtr()->count("configDB"));
  EXPECT_TRUE(r4->Args->count("configdb"));                   // before 2.6
  EXPECT_FALSE(doc->Process("c1")->Args->count("sharding"));  // data servers untouched
}

TEST(ExpansionStage4Test, Failures) {
  {
    SCOPED_TRACE("missing config-server replica set");
    // The cluster names a config-server set that the document does not have, so the connection
    // string cannot be built and no option is written.
    auto doc = Versioned(Proc("r", "3.2.8", "m", 1, "", "orvos", R"("cluster": "y")"),
                         R"("sharding": [{"name": "y", "configServerReplica": "gone", "shards": []}])");
    util::Error err = expandStage1_4_configDb(*doc, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), ::testing::StartsWith("Error determining configdb connection string : "));
    // The cause must survive behind the stage's own words, as it is what names the missing set.
    EXPECT_THAT(err.Text(), HasSubstr("Could not find config server replica gone in list of replica sets"));
  }
  {
    SCOPED_TRACE("option tree that cannot take the option; its password stays hidden");
    // "sharding" is a text where the option needs a map, so setting it fails. The cluster itself
    // is known and has an empty config server list, so the connection string is not what fails.
    auto doc = Versioned(Proc("r", "3.2.8", "m", 1, R"("sharding": "flat", "net2": 1)", "orvos", R"("cluster": "x")"),
                         R"("sharding": [{"name": "x", "configServer": [], "shards": []}])");
    // The password must be in the tree before the failure, since the error prints the whole tree.
    // SetField puts it under the key that belongs to the version.
    ASSERT_FALSE(doc->Process("r")->ProcArgs().SetField(pa::SSL_PEM_KEY_PASSWORD, "SENTINEL-PEM",
                                                        *doc->Process("r")->FullVersion, nullptr));
    util::test_support::LogCapture logs;
    util::Error err = expandStage1_4_configDb(*doc, nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), ::testing::StartsWith("Error setting CONFIGDB in args=map["));
    // The mask proves that the tree was printed with the password's place in it; the next check
    // alone would also pass if the tree were missing.
    EXPECT_THAT(err.Text(), HasSubstr("<password>"));
    EXPECT_THAT(err.Text(), Not(HasSubstr("SENTINEL")));
    EXPECT_THAT(All(logs), Not(HasSubstr("SENTINEL")));
  }
}

// --- Stages 5 to 7 --------------------------------------------------------------------------

TEST(ExpansionAuthTest, FactsPerProcessBySection) {
  // Two processes, so that the test can also check that they do not share one record.
  const std::string processes = Proc("a", "3.2.8", "h1", 1) + "," + Proc("b", "3.2.8", "h2", 2);
  // Computed with the library's own hash function, so the cases check where the hash ends up and
  // not how it is made.
  const std::string key_hash = util::Sha256Hash("SENTINEL-KEY");
  struct Case {
    const char* name;
    std::string auth;
    bool using_auth;
    std::string hash;
  };
  // In the disabled case the key still gives a hash while UsingAuth is false: the two facts are
  // independent.
  const Case cases[] = {
      {"no auth section", "", false, ""},
      {"enabled with key", R"("auth": {"key": "SENTINEL-KEY", "autoUser": "drovant", "autoPwd": "SENTINEL-PWD"})", true,
       key_hash},
      {"enabled without key", R"("auth": {"autoUser": "drovant"})", true, ""},
      {"disabled with key", R"("auth": {"key": "SENTINEL-KEY", "disabled": true})", false, key_hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Versioned(processes, c.auth);
    util::test_support::LogCapture logs;
    ASSERT_FALSE(expandStage1_5_auth(*doc, nullptr));
    ASSERT_FALSE(expandStage1_6_keyfileHash(*doc, nullptr));
    // Stage 6 marks the disabled section as using auth; it is this stage that puts the section's
    // own answer in place. The cases therefore check the result of the stages together.
    ASSERT_FALSE(ExpandStage1_7_fillInAuthConfigForEachProcess(*doc, nullptr));
    for (const auto& p : doc->Processes) {
      ASSERT_TRUE(p->ProcessAuthInfo);
      EXPECT_EQ(p->ProcessAuthInfo->UsingAuth, c.using_auth);
      EXPECT_EQ(p->ProcessAuthInfo->KeyfileHash, c.hash);
      // A formatted process must not show the key or the password either.
      EXPECT_THAT(util::Sprintf("%v", *p), Not(HasSubstr("SENTINEL")));
    }
    // The pointers are compared, not the contents, which are equal.
    EXPECT_NE(doc->Processes[0]->ProcessAuthInfo, doc->Processes[1]->ProcessAuthInfo);  // each its own
    if (doc->Auth) {
      EXPECT_EQ(doc->Auth->AutoAuthMechanism, "ORVODB-CR");
    }
    EXPECT_THAT(All(logs), Not(HasSubstr("SENTINEL")));
  }
  // SHA-256 has 256 bits, so 32 characters mean raw bytes; a hexadecimal text would have 64.
  EXPECT_EQ(key_hash.size(), 32u);
}

TEST(ExpansionAuthTest, KeyHashStageKeepsExistingFactsAndReplacesThemWithoutSection) {
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 1) + "," + Proc("b", "3.2.8", "h2", 2), R"("auth": {"key": "k"})");
  // The deleted user only serves as a mark to recognise the record by after the stage.
  auto existing = std::make_shared<authconfig::ProcessAuthInfo>();
  existing->UsersDeleted.resize(1);
  doc->Processes[0]->ProcessAuthInfo = existing;
  ASSERT_FALSE(expandStage1_6_keyfileHash(*doc, nullptr));
  EXPECT_EQ(doc->Processes[0]->ProcessAuthInfo, existing);  // the same facts, given the hash
  EXPECT_EQ(existing->KeyfileHash, util::Sha256Hash("k"));
  EXPECT_EQ(existing->UsersDeleted.size(), 1u);
  // The existing record got the hash and nothing else, so its default stays. The process without a
  // record got a new one, where UsingAuth follows from the section being there.
  EXPECT_FALSE(existing->UsingAuth);
  EXPECT_TRUE(doc->Processes[1]->ProcessAuthInfo->UsingAuth);
  EXPECT_FALSE(doc->Processes[1]->ProcessAuthInfo->UsersWanted);

  // The same stage again on the same document, now without a section: the record that was kept
  // above must be replaced.
  doc->Auth = nullptr;
  ASSERT_FALSE(expandStage1_6_keyfileHash(*doc, nullptr));
  // The test still holds the old record, so a new one cannot have the same address by chance.
  EXPECT_NE(doc->Processes[0]->ProcessAuthInfo, existing);
  EXPECT_TRUE(doc->Processes[0]->ProcessAuthInfo->UsersDeleted.empty());
  EXPECT_EQ(doc->Processes[0]->ProcessAuthInfo->KeyfileHash, "");
}

TEST(ExpansionAuthTest, CopiesShareNothingWithTheSection) {
  // The section has both wanted and deleted users, so each list has something to copy.
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 1),
                       R"("auth": {"usersWanted": [{"user": "u", "db": "admin", "roles": [{"role": "read", "db": "x"}],
                                                     "initPwd": "SENTINEL-INIT"}],
                                   "usersDeleted": [{"user": "old", "dbs": ["admin"]}]})");
  ASSERT_FALSE(expandStage1_5_auth(*doc, nullptr));
  ASSERT_FALSE(ExpandStage1_7_fillInAuthConfigForEachProcess(*doc, nullptr));
  const auto& facts = *doc->Processes[0]->ProcessAuthInfo;
  ASSERT_TRUE(facts.UsersWanted);
  ASSERT_EQ(facts.UsersWanted->size(), 1u);
  // The list and the user inside it are compared by address: a copy of the list alone would still
  // share the user objects with the section.
  EXPECT_NE(facts.UsersWanted, doc->Auth->UsersWanted);
  EXPECT_NE((*facts.UsersWanted)[0], (*doc->Auth->UsersWanted)[0]);
  EXPECT_EQ(facts.UsersDeleted.size(), 1u);
}

// --- Stage 8 --------------------------------------------------------------------------------

TEST(ExpansionStage8Test, DerivedFacts) {
  // The configurations are chosen so that each fact is true for one process and false for the
  // others; the router has none of them.
  auto doc = Versioned(Proc("cfg", "3.2.8", "h1", 1, R"("sharding": {"clusterRole": "configsvr"})") + "," +
                       Proc("member", "3.2.8", "h2", 2, R"("replication": {"replSetName": "rs"},
                                                           "storage": {"engine": "wiredTiger"})") +
                       "," + Proc("solo", "3.2.8", "h3", 3) + "," + Proc("router", "3.2.8", "h4", 4, "", "orvos"));
  // Wrong values are put in first, so a fact that ends up false or empty must have been written by
  // the stage.
  for (const auto& p : doc->Processes) {
    p->IsConfigServer = p->IsInReplSet = p->IsStandalone = true;
    p->StorageEngine = "stale";
  }
  ASSERT_FALSE(expandStage1_8_fillInProcessConfigInvariants(*doc, nullptr));
  struct Want {
    const char* name;
    bool config_server, in_repl_set, standalone;
  };
  // clang-format off
  for (const Want& w : {Want{"cfg",    true,  false, false},
                        Want{"member", false, true,  false},
                        Want{"solo",   false, false, true},
                        Want{"router", false, false, false}}) {
    // clang-format on
    SCOPED_TRACE(w.name);
    auto p = doc->Process(w.name);
    EXPECT_EQ(p->IsConfigServer, w.config_server);
    EXPECT_EQ(p->IsInReplSet, w.in_repl_set);
    EXPECT_EQ(p->IsStandalone, w.standalone);
  }
  EXPECT_EQ(doc->Process("member")->StorageEngine, "wiredTiger");
  // The "stale" text is gone: the stage writes the engine even when there is none.
  EXPECT_EQ(doc->Process("router")->StorageEngine, "");
}

TEST(ExpansionStage8Test, ProcessWithoutVersionFails) {
  // Doc and not Versioned, so no process has a full version when the facts are computed.
  auto doc = Doc(Proc("a", "3.2.8", "h1", 1));
  EXPECT_TRUE(expandStage1_8_fillInProcessConfigInvariants(*doc, nullptr));
}

// --- Stage 9 --------------------------------------------------------------------------------

TEST(ExpansionStage9Test, RemovesForkServiceAndConfigForEachVersionsKey) {
  // The new version keeps fork nested under "processManagement" and the old one as a flat key, so
  // the same ArgIndex has to remove two different places.
  auto doc = Versioned(Proc("new", "3.2.8", "h1", 1, R"("processManagement": {"fork": true}, "service": "s",
                                                       "config": "/c", "systemLog": {"path": "/l"})") +
                       "," + Proc("old", "2.4.14", "h2", 2, R"("fork": true, "service": "s", "config": "/c")"));
  ASSERT_FALSE(expandStage1_9_removeSuperfluousArgs(*doc, nullptr));
  for (const char* name : {"new", "old"}) {
    SCOPED_TRACE(name);
    for (pa::ArgIndex index : {pa::FORK, pa::SERVICE, pa::CONFIG}) {
      // Opt would report an option that is still there under the name this version uses.
      EXPECT_TRUE(Opt(*doc, name, index).missing) << index.String();
    }
  }
  // An option beside the removed ones must stay.
  EXPECT_TRUE(doc->Process("new")->Args->count("systemLog"));
  EXPECT_FALSE(doc->Process("old")->Args->count("fork"));
}

TEST(ExpansionStage9Test, FailuresAreOnlyLogged) {
  auto doc = Doc(Proc("a", "3.2.8", "h1", 1, R"("fork": true)"));  // no full version: every deletion fails
  util::test_support::LogCapture logs;
  EXPECT_FALSE(expandStage1_9_removeSuperfluousArgs(*doc, nullptr));
  const std::string all = All(logs);
  // Nothing stands between "version=" and the colon because a process without a version is logged
  // with an empty one.
  EXPECT_THAT(all, HasSubstr("Error deleting FORK from procArgs for version= : "));
  EXPECT_THAT(all, HasSubstr("Error deleting SERVICE from parsed args for version= : "));
  EXPECT_THAT(all, HasSubstr("Error deleting CONFIG from parsed args for version= : "));
}

// --- Stage 10 -------------------------------------------------------------------------------

TEST(ExpansionStage10Test, ServerParametersBecomeTextAServerReadsBack) {
  struct Case {
    const char* name;
    const char* json;  // the document's value
    const char* text;  // the text in the written file; null: left out
  };
  // The JSON texts are pasted into the document as they stand. The number beyond int64 comes back
  // as 12345678901234567168 because doubles of that size lie 2048 apart and this is the nearest
  // one. "1e6" in quotes must not be turned into a number, while the unquoted million must not get
  // an exponent.
  const Case cases[] = {
      {"true", "true", "true"},
      {"false", "false", "false"},
      {"small integer", "60", "60"},
      {"million", "1000000", "1000000"},
      {"beyond int64, as the float holds it", "12345678901234567890", "12345678901234567168"},
      {"negative", "-3", "-3"},
      {"whole float", "2.0", "2"},
      {"half", "0.5", "0.5"},
      {"fraction beyond a million", "1234567.25", "1234567.25"},
      {"small", "0.0001", "0.0001"},
      {"tiny", "0.00001", "1e-05"},
      {"text", R"("text")", "text"},
      {"text like a number", R"("1e6")", "1e6"},
      {"document", R"({"replication": {"verbosity": 2}, "verbosity": 1000000})",
       R"({"replication":{"verbosity":2},"verbosity":1000000})"},
      {"list", R"([1, "a", true, 0.5])", R"([1,"a",true,0.5])"},
      {"empty document", "{}", "{}"},
      {"null", "null", nullptr},
  };
  // The parameters are called p0, p1 and so on after the index of their case, so the loop below
  // finds each result by its number.
  std::string params;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The comma is left out for the first entry only: "p0": true, "p1": false.
    params += util::Sprintf(R"(%v"p%v": %v)", i ? ", " : "", i, cases[i].json);
  }
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 1, R"("setParameter": {)" + params + "}") + "," +
                       Proc("b", "3.2.8", "h2", 2));
  util::test_support::LogCapture logs;
  ASSERT_FALSE(expandStage1_10_normalizeSetParameters(*doc, nullptr));

  // The result is read from the written file, so the stage and the writer are checked together.
  const util::Value file = WrittenFile(*doc, "a");
  const util::TextMap* written = file.AsTextMap()->at("setParameter").AsTextMap();
  ASSERT_TRUE(written);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto it = written->find(util::Sprintf("p%v", i));
    // A case without a text must be gone from the file and named in the log; the index in the
    // expected warning ties it to this case.
    if (!cases[i].text) {
      EXPECT_EQ(it, written->end());
      EXPECT_THAT(All(logs),
                  HasSubstr(util::Sprintf(
                      "Server parameter p%v of process a is null; it is left out of the configuration file", i)));
      continue;
    }
    ASSERT_NE(it, written->end());
    ASSERT_TRUE(it->second.AsString()) << util::ToText(it->second);  // read back as text, not as a number
    EXPECT_EQ(*it->second.AsString(), cases[i].text);
  }
  EXPECT_FALSE(doc->Process("b")->Args->count("setParameter"));  // none is added
}

TEST(ExpansionStage10Test, ServerParametersThatAreNoMapFail) {
  // A text where a map belongs is an error, not the same as a missing option, which the stage
  // passes over.
  auto doc = Versioned(Proc("a", "3.2.8", "h1", 1, R"("setParameter": "x=1")"));
  util::Error err = expandStage1_10_normalizeSetParameters(*doc, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error getting set parameter field : "));
}

// --- Stage 11 -------------------------------------------------------------------------------

TEST(ExpansionStage11Test, WeakValidationOnlyWhereCertificatesAreOptional) {
  // Three processes for the three branches: "req" is given a TLS mode below, "off" is given
  // "disabled", and "none" has no mode at all.
  const std::string processes = Proc("req", "3.2.8", "h1", 1, R"("net2": {}, "net3": 0)") + "," +
                                Proc("off", "3.2.8", "h2", 2) + "," + Proc("none", "3.2.8", "h3", 3);
  struct Case {
    const char* name;
    std::string ssl;
    const char* req_weak;  // the "req" process's option after the stage
    const char* error;
  };
  // The bogus mode without a CA file passes because the stage returns before it looks at the mode.
  // With a CA file an empty mode and a wrong case are both refused.
  const Case cases[] = {
      {"optional with CA", R"("ssl": {"CAFilePath": "/ca.pem", "clientCertificateMode": "OPTIONAL"})", "true", nullptr},
      {"optional with Windows CA", R"("ssl": {"CAFilePathWindows": "C:\\ca.pem", "clientCertificateMode": "OPTIONAL"})",
       "true", nullptr},
      {"required", R"("ssl": {"CAFilePath": "/ca.pem", "clientCertificateMode": "REQUIRE"})", "<missing>", nullptr},
      {"no CA file, any mode", R"("ssl": {"clientCertificateMode": "bogus"})", "<missing>", nullptr},
      {"no section", "", "<missing>", nullptr},
      {"empty mode", R"("ssl": {"CAFilePath": "/ca.pem"})", "<missing>", "Unrecognized clientCertificateMode: "},
      {"unknown mode", R"("ssl": {"CAFilePath": "/ca.pem", "clientCertificateMode": "optional"})", "<missing>",
       "Unrecognized clientCertificateMode: optional"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Versioned(processes, c.ssl);
    // Set through SetField, so that the mode stands where the stage will look for it in this
    // version.
    ASSERT_FALSE(doc->Process("req")->ProcArgs().SetField(pa::SSL_MODE, "requireSSL", *doc->Process("req")->FullVersion,
                                                          nullptr));
    ASSERT_FALSE(
        doc->Process("off")->ProcArgs().SetField(pa::SSL_MODE, "disabled", *doc->Process("off")->FullVersion, nullptr));
    util::Error err = expandStage1_11_fillInSslConfigForEachProcess(*doc, nullptr);
    if (c.error) {
      ASSERT_TRUE(err);
      // Compared in full, as the stage gives no cause; for the empty mode the text ends right
      // after the colon and the space.
      EXPECT_EQ(err.Text(), c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    auto [weak, missing, read_err] = Opt(*doc, "req", pa::SSL_WEAK_CERTIFICATE_VALIDATION);
    EXPECT_EQ(missing ? std::string("<missing>") : util::ToText(weak), c.req_weak);
    if (!missing) {
      // The option must be a boolean, which the text comparison above cannot tell from the string
      // "true".
      EXPECT_TRUE(weak == util::Value(true));
    }
    // Checked in each case without an error, so the optional mode must leave these two alone as
    // well.
    EXPECT_TRUE(Opt(*doc, "off", pa::SSL_WEAK_CERTIFICATE_VALIDATION).missing);
    EXPECT_TRUE(Opt(*doc, "none", pa::SSL_WEAK_CERTIFICATE_VALIDATION).missing);
  }
}

// --- Stages 12 and 14 -----------------------------------------------------------------------

TEST(ExpansionStage12Test, ServiceNameForEveryProcessRoutersIncluded) {
  // The router runs 2.4.14, which keeps the option as a flat key; the direct look into Args below
  // relies on that.
  const std::string processes = Proc("d", "3.2.8", "h1", 1) + "," + Proc("r", "2.4.14", "h2", 2, "", "orvos");
  auto doc = Versioned(processes, R"("kerberos": {"serviceName": "svc"})");
  ASSERT_FALSE(expandStage1_12_fillInGssapiServiceNameForEachProcess(*doc, nullptr));
  EXPECT_EQ(Text(*doc, "d", pa::SASL_SERVICE_NAME), "svc");
  EXPECT_EQ(Text(*doc, "r", pa::SASL_SERVICE_NAME), "svc");
  EXPECT_TRUE(doc->Process("r")->Args->count("saslServiceName"));

  // An empty service name must do the same as no section at all: no option, not an empty one.
  for (const std::string& rest : std::vector<std::string>{R"("kerberos": {"serviceName": ""})", ""}) {
    auto plain = Versioned(processes, rest);
    ASSERT_FALSE(expandStage1_12_fillInGssapiServiceNameForEachProcess(*plain, nullptr));
    EXPECT_EQ(Text(*plain, "d", pa::SASL_SERVICE_NAME), "<missing>");
  }
}

TEST(ExpansionStage14Test, ConfigServerReplicaSetsGetProtocolVersionOne) {
  // One cluster names an existing set, one has no config-server set, and one names a set that is
  // not in the document.
  auto doc = Versioned("", R"("replicaSets": [{"_id": "csrs", "members": []}, {"_id": "rs", "members": []}],
                             "sharding": [{"name": "y", "configServerReplica": "csrs"}, {"name": "x", "configServer": []},
                                          {"name": "z", "configServerReplica": "missing"}])");
  ASSERT_FALSE(expandStage1_14_csrsReplSets(*doc, nullptr));
  EXPECT_EQ(doc->ReplicaSet("csrs")->ProtocolVersion, 1);
  EXPECT_EQ(doc->ReplicaSet("rs")->ProtocolVersion, 0);
  // Looking up the missing set must not have added it to the document.
  EXPECT_EQ(doc->ReplicaSets.size(), 2u);
}

// --- Stage 13 -------------------------------------------------------------------------------

TEST(ExpansionStage13Test, AuthenticationMechanismsParameter) {
  // v26 and v30 lie on either side of the version from which SCRAM-SHA-1 is added. v34 already has
  // a server parameter, to show that the new one joins it.
  const std::string processes = Proc("v26", "2.6.12", "h1", 1) + "," + Proc("v30", "3.0.12", "h2", 2) + "," +
                                Proc("v34", "3.4.2", "h3", 3, R"("setParameter": {"other": "1"})");
  struct Case {
    const char* name;
    std::string auth;
    // The expected parameter for each version; null means that none may be written.
    const char* v26;
    const char* v30;
  };
  // With "ORVODB-CR" in the list, v30 gets one mechanism more than v26. With only SCRAM in it,
  // both get the list as configured.
  const Case cases[] = {
      {"only challenge-response", R"({"deploymentAuthMechanisms": ["ORVODB-CR"]})", nullptr, nullptr},
      {"challenge-response and plain", R"({"deploymentAuthMechanisms": ["ORVODB-CR", "PLAIN"]})", "ORVODB-CR,PLAIN",
       "ORVODB-CR,PLAIN,SCRAM-SHA-1"},
      {"scram only", R"({"deploymentAuthMechanisms": ["SCRAM-SHA-1"]})", "SCRAM-SHA-1", "SCRAM-SHA-1"},
      {"disabled", R"({"deploymentAuthMechanisms": ["PLAIN"], "disabled": true})", nullptr, nullptr},
      {"empty list", R"({"deploymentAuthMechanisms": []})", nullptr, nullptr},
  };
  auto mechanisms = [](const ClusterConfig& doc, const std::string& name) -> std::string {
    auto p = doc.Process(name);
    auto it = p->Args->find("setParameter");
    if (it == p->Args->end()) return "<none>";
    auto m = it->second.TextMapPtr()->find("authenticationMechanisms");
    if (m == it->second.TextMapPtr()->end()) return "<none>";
    return *m->second.AsString();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Versioned(processes, std::string(R"("auth": )") + c.auth);
    ASSERT_FALSE(expandStage1_13_fillInAuthMechanismsForEachProcess(*doc, nullptr));
    EXPECT_EQ(mechanisms(*doc, "v26"), c.v26 ? c.v26 : "<none>");
    EXPECT_EQ(mechanisms(*doc, "v30"), c.v30 ? c.v30 : "<none>");
    // Shares v30's expectation, since both versions meet the same requirement.
    EXPECT_EQ(mechanisms(*doc, "v34"), c.v30 ? c.v30 : "<none>");
    // The parameter the document gave must survive in each case, also when nothing is added.
    EXPECT_EQ(*doc->Process("v34")->Args->at("setParameter").TextMapPtr()->at("other").AsString(), "1");
  }
  // No auth section at all, which the table cannot express because it writes the "auth" member in
  // front of each value.
  auto no_section = Versioned(processes);
  ASSERT_FALSE(expandStage1_13_fillInAuthMechanismsForEachProcess(*no_section, nullptr));
  EXPECT_EQ(mechanisms(*no_section, "v30"), "<none>");
}

// --- Stage 15 -------------------------------------------------------------------------------

TEST(ExpansionStage15Test, LdapOptionsFromTheSection) {
  const std::string processes = Proc("d", "3.4.2", "h1", 1) + "," + Proc("r", "3.4.2", "h2", 2, "", "orvos");
  // Each field of the section has a value, so no option can be missing merely because its field
  // was empty.
  auto doc = Versioned(processes, R"("ldap": {"servers": "ldap1,ldap2", "transportSecurity": "tls", "timeoutMS": 1500,
      "bindMethod": "simple", "bindSaslMechanisms": "PLAIN", "bindQueryUser": "cn=q", "bindQueryPassword": "SENTINEL-LDAP",
      "userCacheInvalidationInterval": 45, "authzQueryTemplate": "{USER}?memberOf", "userToDNMapping": "[]"})");
  util::test_support::LogCapture logs;
  ASSERT_FALSE(expandStage1_15_fillInLdapConfigForEachProcess(*doc, nullptr));
  // The options that data servers and routers share; those for data servers alone follow after the
  // loop.
  for (const char* name : {"d", "r"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Text(*doc, name, pa::LDAP_SERVERS), "ldap1,ldap2");
    EXPECT_EQ(Text(*doc, name, pa::LDAP_TRANSPORT_SECURITY), "tls");
    EXPECT_TRUE(Opt(*doc, name, pa::LDAP_TIMEOUT_MS).value == util::Value(util::I64{1500}));  // an integer
    EXPECT_EQ(Text(*doc, name, pa::LDAP_BIND_METHOD), "simple");
    EXPECT_EQ(Text(*doc, name, pa::LDAP_BIND_QUERY_USER), "cn=q");
    EXPECT_EQ(Text(*doc, name, pa::LDAP_BIND_QUERY_PASSWORD), "SENTINEL-LDAP");
    EXPECT_EQ(Text(*doc, name, pa::LDAP_BIND_SASL_MECHANISMS), "PLAIN");
    EXPECT_EQ(Text(*doc, name, pa::LDAP_USER_TO_DN_MAPPING), "[]");
  }
  EXPECT_TRUE(Opt(*doc, "d", pa::LDAP_USER_CACHE_INVALIDATION_INTERVAL).value == util::Value(util::I64{45}));
  EXPECT_EQ(Text(*doc, "d", pa::LDAP_AUTHZ_QUERY_TEMPLATE), "{USER}?memberOf");
  EXPECT_TRUE(Opt(*doc, "r", pa::LDAP_USER_CACHE_INVALIDATION_INTERVAL).missing);  // data servers only
  EXPECT_TRUE(Opt(*doc, "r", pa::LDAP_AUTHZ_QUERY_TEMPLATE).missing);
  // The bind password has to be in the options, as checked above, but must not appear in a log
  // line.
  EXPECT_THAT(All(logs), Not(HasSubstr("SENTINEL")));
}

TEST(ExpansionStage15Test, OnlyOptionsWithANameForTheVersionAreSet) {
  // One version with names for the LDAP options and two without, and for 2.6.12 also a router,
  // whose list of options is shorter.
  const std::string processes = Proc("d34", "3.4.2", "h1", 1) + "," + Proc("d26", "2.6.12", "h2", 2) + "," +
                                Proc("r26", "2.6.12", "h3", 3, "", "orvos") + "," + Proc("d24", "2.4.14", "h4", 4);
  auto doc = Versioned(processes, R"("ldap": {"servers": "ldap1", "timeoutMS": 1500, "bindMethod": "simple",
      "bindQueryUser": "cn=q", "bindQueryPassword": "SENTINEL-LDAP", "userCacheInvalidationInterval": 45})");
  util::test_support::LogCapture logs;
  ASSERT_FALSE(expandStage1_15_fillInLdapConfigForEachProcess(*doc, nullptr));
  struct Case {
    const char* name;
    // The port the document gave; for the old versions the written file must hold nothing else.
    int port;
    const char* left_out;  // the warning's list; null: every option set, no warning
  };
  // The lists follow the order in which the stage sets the options. The router's list lacks the
  // cache interval because the stage skips that row before it asks for a name. Transport security,
  // SASL mechanisms, user mapping and the query template are in no list because the document
  // leaves them empty.
  const Case cases[] = {
      {"d34", 1, nullptr},
      {"d26", 2,
       "LDAP_SERVERS, LDAP_TIMEOUT_MS, LDAP_BIND_METHOD, LDAP_BIND_QUERY_USER, LDAP_BIND_QUERY_PASSWORD, "
       "LDAP_USER_CACHE_INVALIDATION_INTERVAL"},
      {"r26", 3, "LDAP_SERVERS, LDAP_TIMEOUT_MS, LDAP_BIND_METHOD, LDAP_BIND_QUERY_USER, LDAP_BIND_QUERY_PASSWORD"},
      {"d24", 4,
       "LDAP_SERVERS, LDAP_TIMEOUT_MS, LDAP_BIND_METHOD, LDAP_BIND_QUERY_USER, LDAP_BIND_QUERY_PASSWORD, "
       "LDAP_USER_CACHE_INVALIDATION_INTERVAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // WrittenFile itself fails on an empty key, which is what an option without a name would leave
    // behind.
    const util::Value file = WrittenFile(*doc, c.name);  // no empty key
    const std::string version = doc->Process(c.name)->FullVersion->TrueName;
    // The beginning of the warning up to the list; with version and process in it, a warning about
    // another process cannot match.
    const std::string warning = util::Sprintf("Server version %v of process %v has no name for the LDAP options ",
                                              version, c.name);
    if (!c.left_out) {
      const util::TextMap& ldap = *file.AsTextMap()->at("security").AsTextMap()->at("ldap").AsTextMap();
      EXPECT_EQ(*ldap.at("servers").AsString(), "ldap1");
      // The full path is followed here, so the nesting of the written file is checked and not just
      // the value.
      EXPECT_EQ(*ldap.at("bind").AsTextMap()->at("queryPassword").AsString(), "SENTINEL-LDAP");
      EXPECT_THAT(All(logs), Not(HasSubstr(warning)));
      continue;
    }
    // Nothing but the port the document gave.
    EXPECT_EQ(file, util::Value(util::TextMap{{"net", util::TextMap{{"port", c.port}}}})) << util::ToText(file);
    // The text after the list is included, so a further name at the end of the list would fail the
    // match.
    EXPECT_THAT(All(logs), HasSubstr(warning + c.left_out + "; they are left out"));
  }
  EXPECT_THAT(All(logs), Not(HasSubstr("SENTINEL")));
  EXPECT_THAT(All(logs), Not(HasSubstr("empty key")));
}

TEST(ExpansionStage15Test, EmptyFieldsAndEmptyServers) {
  const std::string processes = Proc("d", "3.4.2", "h1", 1);
  // A zero and an empty text given in the document must do the same as fields that are not given.
  auto sparse = Versioned(processes, R"("ldap": {"servers": "ldap1", "timeoutMS": 0, "bindMethod": ""})");
  ASSERT_FALSE(expandStage1_15_fillInLdapConfigForEachProcess(*sparse, nullptr));
  EXPECT_EQ(Text(*sparse, "d", pa::LDAP_SERVERS), "ldap1");
  for (pa::ArgIndex index : {pa::LDAP_TIMEOUT_MS, pa::LDAP_BIND_METHOD, pa::LDAP_TRANSPORT_SECURITY,
                             pa::LDAP_BIND_QUERY_PASSWORD, pa::LDAP_USER_CACHE_INVALIDATION_INTERVAL}) {
    EXPECT_TRUE(Opt(*sparse, "d", index).missing) << index.String();
  }
  // Empty servers switch the whole section off, even though other fields have values.
  auto no_servers = Versioned(processes, R"("ldap": {"servers": "", "timeoutMS": 5, "bindQueryUser": "cn=q"})");
  ASSERT_FALSE(expandStage1_15_fillInLdapConfigForEachProcess(*no_servers, nullptr));
  EXPECT_EQ(no_servers->Process("d")->Args->count("security"), 0u);
}

// --- Stage 16 -------------------------------------------------------------------------------

TEST(ExpansionStage16Test, ShardServerRoleFromThreePointThree) {
  // The processes cover a shard member below 3.3, one above it, a config server, a member of a set
  // that is no shard, and a router.
  const std::string processes =
      Proc("m32", "3.2.8", "h1", 1, R"("replication": {"replSetName": "rs1"})") + "," +
      Proc("m34", "3.4.2", "h2", 2, R"("replication": {"replSetName": "rs1"})") + "," +
      Proc("cfg", "3.4.2", "h3", 3,
           R"("replication": {"replSetName": "csrs"}, "sharding": {"clusterRole": "configsvr"})") +
      "," + Proc("plain", "3.4.2", "h4", 4, R"("replication": {"replSetName": "other"})") + "," +
      Proc("r", "3.4.2", "h5", 5, "", "orvos", R"("cluster": "x")");
  auto doc = Versioned(processes, R"(
      "replicaSets": [{"_id": "rs1", "members": [{"_id": 0, "host": "m32"}, {"_id": 1, "host": "m34"}]},
                      {"_id": "csrs", "members": [{"_id": 0, "host": "cfg"}]},
                      {"_id": "other", "members": [{"_id": 0, "host": "plain"}]}],
      "sharding": [{"name": "x", "configServerReplica": "csrs", "shards": [{"_id": "s1", "rs": "rs1"}]}])");
  // Run as in the driver, since stage 16 reads the replica-set id from the shard string "rs1/..."
  // that stage 3 writes.
  ASSERT_FALSE(expandStage1_2_hostNames(*doc, nullptr));
  ASSERT_FALSE(expandStage1_3_sharding(*doc, nullptr));
  ASSERT_FALSE(expandStage1_8_fillInProcessConfigInvariants(*doc, nullptr));
  ASSERT_FALSE(expandStage1_16_addArgs(*doc, nullptr));
  EXPECT_EQ(Text(*doc, "m32", pa::SHARDSVR), "<missing>");
  EXPECT_EQ(Text(*doc, "m34", pa::SHARDSVR), "shardsvr");
  EXPECT_EQ(*doc->Process("m34")->Args->at("sharding").TextMapPtr()->at("clusterRole").AsString(), "shardsvr");
  // SHARDSVR and the config-server role share one place in the tree, so setting it for a config
  // server would overwrite its role.
  EXPECT_EQ(Text(*doc, "cfg", pa::SHARDSVR), "configsvr");  // the same key, left alone
  // Being in a replica set on 3.4.2 is not enough; the set must be one of a cluster's shards.
  EXPECT_EQ(Text(*doc, "plain", pa::SHARDSVR), "<missing>");
  EXPECT_EQ(Text(*doc, "r", pa::SHARDSVR), "<missing>");
}

// A shard whose text cannot give its replica set ends the walk only for processes whose own
// set is not met before it.
TEST(ExpansionStage16Test, UnreadableShardMetInShardOrder) {
  const std::string processes = Proc("m", "3.4.2", "h1", 1, R"("replication": {"replSetName": "rs1"})") + "," +
                                Proc("n", "3.4.2", "h2", 2, R"("replication": {"replSetName": "rs2"})");
  // The shard texts stand as stage 3 would leave them, except "bad", which has no slash. "rs1" is
  // met before it and "rs2" after it, so "m" is found in time while the walk for "n" fails.
  auto doc = Versioned(processes, R"("sharding": [{"name": "x", "configServerReplica": "csrs",
      "shards": [{"_id": "s1", "rs": "rs1/h1:1"}, {"_id": "s2", "rs": "bad"}, {"_id": "s3", "rs": "rs2/h2:2"}]}])");
  util::Error err = expandStage1_16_addArgs(*doc, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("Error checking if n is a shard : Error getting rs id from shard = "));
  EXPECT_THAT(err.Text(), HasSubstr("Expected Shard RS Id to have a '/', but instead have bad"));
  // "m" comes before "n" in the document, so its option was set before the error and stays.
  EXPECT_EQ(Text(*doc, "m", pa::SHARDSVR), "shardsvr");
}

// --- Stage 17 -------------------------------------------------------------------------------

class ExpansionStage17Test : public ::testing::Test {
 protected:
  // Gives this machine a fixed name for the tests that leave local_host empty, so they do not
  // depend on where they run.
  void SetUp() override { state::test_support::SetLocalHost(); }
  // db1 and its alias share an address, so the alias is recognised by resolving it and not by its
  // name. A name that is not listed here cannot be resolved.
  state::test_support::FakeResolver resolver_{{{"db1.example.com", {"10.0.0.1"}},
                                               {"db1-alias.example.com", {"10.0.0.1"}},
                                               {"remote.example.com", {"10.0.0.2"}}}};
};

TEST_F(ExpansionStage17Test, RemotePasswordsBecomePlaceholders) {
  // The LDAP query password is not among the options the stage masks; it is here to show that it
  // stays as it was.
  const std::string secrets = R"("net2": {}, "security": {"kmip": {"clientCertificatePassword": "SENTINEL-KMIP"},
                                  "ldap": {"bind": {"queryPassword": "SENTINEL-LDAPQ"}}})";
  // Two processes that count as remote, one of them with a name that does not resolve, and four
  // that count as local: no host, localhost, this machine's own name and its alias.
  const std::string processes = Proc("remote", "3.4.2", "remote.example.com", 1, secrets) + "," +
                                Proc("unresolved", "3.4.2", "nowhere.invalid", 2, secrets) + "," +
                                Proc("hostless", "3.4.2", "", 3, secrets) + "," +
                                Proc("localhost", "3.4.2", "localhost", 4, secrets) + "," +
                                Proc("fqdn", "3.4.2", "db1.example.com", 5, secrets) + "," +
                                Proc("alias", "3.4.2", "db1-alias.example.com", 6, secrets);
  auto doc = Versioned(processes);
  // The TLS passwords are set by index, so they stand under the keys of this version. The cluster
  // password is set but empty, unlike a missing option.
  for (const auto& p : doc->Processes) {
    ASSERT_FALSE(p->ProcArgs().SetField(pa::SSL_PEM_KEY_PASSWORD, "SENTINEL-PEM", *p->FullVersion, nullptr));
    ASSERT_FALSE(p->ProcArgs().SetField(pa::SSL_CLUSTER_PASSWORD, "", *p->FullVersion, nullptr));
  }
  util::test_support::LogCapture logs;
  ExpansionHost host;
  host.local_host = "db1.example.com";
  host.resolver = &resolver_;
  ASSERT_FALSE(expandStage1_17_redactPasswordsForRemoteProcesses(*doc, nullptr, host));
  for (const char* name : {"remote", "unresolved"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Text(*doc, name, pa::SSL_PEM_KEY_PASSWORD), "<password>");
    EXPECT_EQ(Text(*doc, name, pa::KMIP_CLIENT_CERTIFICATE_PASSWORD), "<password>");
    EXPECT_EQ(Text(*doc, name, pa::SSL_CLUSTER_PASSWORD), "");                    // empty stays empty
    EXPECT_EQ(Text(*doc, name, pa::LDAP_BIND_QUERY_PASSWORD), "SENTINEL-LDAPQ");  // not redacted
  }
  // A process on this machine keeps its real passwords.
  for (const char* name : {"hostless", "localhost", "fqdn", "alias"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Text(*doc, name, pa::SSL_PEM_KEY_PASSWORD), "SENTINEL-PEM");
    EXPECT_EQ(Text(*doc, name, pa::KMIP_CLIENT_CERTIFICATE_PASSWORD), "SENTINEL-KMIP");
  }
  const std::string all = All(logs);
  // The log names the option and the process but shows the mask in place of the value.
  EXPECT_THAT(all, HasSubstr("Setting value of redacted arg [SSL_PEM_KEY_PASSWORD] to [<password>] for [remote]"));
  EXPECT_THAT(all, HasSubstr("Setting value of redacted arg [KMIP_CLIENT_CERTIFICATE_PASSWORD] to [<password>] for "
                             "[unresolved]"));
  // The empty password was skipped before the log line, so nothing may claim that it was replaced.
  EXPECT_THAT(all, Not(HasSubstr("[SSL_CLUSTER_PASSWORD] to [<password>]")));
  EXPECT_THAT(all, Not(HasSubstr("SENTINEL")));
}

TEST_F(ExpansionStage17Test, DefaultsToThisMachinesName) {
  // The host of "fqdn" is the name that SetUp gives this machine, and the host of "other" does not
  // resolve.
  auto doc = Versioned(Proc("fqdn", "3.4.2", "db1.example.com", 5) + "," + Proc("other", "3.4.2", "other.invalid", 6));
  for (const auto& p : doc->Processes) {
    ASSERT_FALSE(p->ProcArgs().SetField(pa::SSL_PEM_KEY_PASSWORD, "pw", *p->FullVersion, nullptr));
  }
  // local_host stays empty here, so the stage has to ask hosts::LocalHost(); the resolver is still
  // the fake one.
  ExpansionHost host;
  host.resolver = &resolver_;
  ASSERT_FALSE(expandStage1_17_redactPasswordsForRemoteProcesses(*doc, nullptr, host));
  EXPECT_EQ(Text(*doc, "fqdn", pa::SSL_PEM_KEY_PASSWORD), "pw");
  EXPECT_EQ(Text(*doc, "other", pa::SSL_PEM_KEY_PASSWORD), "<password>");
}

// --- The driver -----------------------------------------------------------------------------

TEST(ExpansionDriverTest, FirstFailureEndsTheExpansionKeepingEarlierChanges) {
  // The replica-set member names no process, so stage 2 fails. The rest of the document would give
  // stages 3, 6 and 9 something to change, which makes it visible if they ran.
  auto doc = Doc(Proc("a", "3.2.8", "h1", 1, R"("processManagement": {"fork": true})") + "," +
                     Proc("r", "3.2.8", "h2", 2, "", "orvos", R"("cluster": "x")"),
                 R"("replicaSets": [{"_id": "rs", "members": [{"_id": 0, "host": "missing"}]}],
                    "sharding": [{"name": "x", "configServer": ["a"]}])");
  util::Error err = ExpandStage1(*doc, nullptr);
  ASSERT_TRUE(err);
  // The text is exactly that of stage 2: the driver adds no words of its own.
  EXPECT_EQ(err.Text(),
            "Cannot expand hostPort of member 0 of rs=rs : config does not contain process with "
            "name=missing");
  EXPECT_TRUE(doc->Process("a")->FullVersion);                       // stage 1 ran
  EXPECT_EQ(doc->Sharding[0]->ConfigServer[0], "a");                 // stage 3 did not
  EXPECT_FALSE(doc->Process("a")->ProcessAuthInfo);                  // nor stage 6
  EXPECT_TRUE(doc->Process("a")->Args->count("processManagement"));  // nor stage 9
}

// --- A whole document ----------------------------------------------------------------------

std::string ReadTestdata(const std::string& name) {
  // A file that cannot be opened gives an empty string here and no error, so a missing file shows
  // up only when its text is decoded.
  std::ifstream in(test_support::SourceDir() + "/src/config/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both sides of a comparison go through this one function, so two trees are compared in the same
// written form.
std::string Json(const util::Value& v) {
  auto [text, err] = util::ToJson(v);
  EXPECT_FALSE(err) << err.Text();
  return text;
}

TEST(ExpansionDocumentTest, RealisticDocumentExpandsAsExpected) {
  auto doc = test_support::DecodeText(ReadTestdata("expansion_input.json"));
  ASSERT_TRUE(doc);
  // Each name has its own address, so the processes on db2 and db3 are remote to the machine named
  // below.
  state::test_support::FakeResolver resolver(
      {{"db1.example.com", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}, {"db3.example.com", {"10.0.0.3"}}});
  ExpansionHost host;
  host.local_host = "db1.example.com";
  host.resolver = &resolver;
  util::test_support::LogCapture logs;
  // All seventeen stages run here, the last one with the fake resolver.
  ASSERT_FALSE(ExpandStage1(*doc, nullptr, host));

  // Option trees, process by process, against the expected document.
  auto [expected, parse_err] = util::ParseJson(ReadTestdata("expansion_expected.json"));
  ASSERT_FALSE(parse_err) << parse_err.Text();
  const auto want_trees = expected.TextMapPtr()->at("processes").TextMapPtr();
  // The sizes are compared first; together with the lookup by name below, this also catches a
  // process missing from either document.
  ASSERT_EQ(want_trees->size(), doc->Processes.size());
  for (const auto& p : doc->Processes) {
    SCOPED_TRACE(p->Name);
    // On a mismatch the actual tree is printed as well, which helps to bring the expected file up
    // to date after an intended change.
    EXPECT_EQ(Json(util::Value(p->Args)), Json(want_trees->at(p->Name))) << "actual: " << Json(util::Value(p->Args));
  }

  // Kinds the text comparison cannot see: integers stay integers, parameters became text.
  auto shard_a1 = doc->Process("shardA_1");
  // The timeout is compared as an integer value, since a float with the same digits could look the
  // same in JSON.
  EXPECT_TRUE(Opt(*doc, "shardA_1", pa::LDAP_TIMEOUT_MS).value == util::Value(util::I64{5000}));
  EXPECT_TRUE(shard_a1->Args->at("setParameter").TextMapPtr()->at("cursorTimeoutMillis") == util::Value("600000"));

  // Versions, derived facts and authentication facts.
  EXPECT_EQ(shard_a1->FullVersion->GitVersion, "3f76e40c105fc223b3e5aac3e20dcd026b83b38b");
  EXPECT_EQ(doc->Process("legacy")->FullVersion->TrueName, "3.2.8");
  struct Facts {
    const char* name;
    bool config_server, in_repl_set, standalone;
    const char* engine;
  };
  // clang-format off
  for (const Facts& f : {Facts{"shardA_1", false, true,  false, "wiredTiger"},
                         Facts{"cfg_2",    true,  true,  false, ""},
                         Facts{"router_1", false, false, false, ""},
                         Facts{"legacy",   false, false, true,  "mmapv1"}}) {
    // clang-format on
    SCOPED_TRACE(f.name);
    auto p = doc->Process(f.name);
    EXPECT_EQ(p->IsConfigServer, f.config_server);
    EXPECT_EQ(p->IsInReplSet, f.in_repl_set);
    EXPECT_EQ(p->IsStandalone, f.standalone);
    EXPECT_EQ(p->StorageEngine, f.engine);
  }
  EXPECT_EQ(doc->Process("router_1")->StorageEngine, "");
  // Each process must have the facts of the section, whatever its type.
  for (const auto& p : doc->Processes) {
    ASSERT_TRUE(p->ProcessAuthInfo) << p->Name;
    EXPECT_TRUE(p->ProcessAuthInfo->UsingAuth);
    EXPECT_EQ(p->ProcessAuthInfo->KeyfileHash, util::Sha256Hash("SENTINEL-SHARED-KEY"));
    // ASSERT, because the next line dereferences the list.
    ASSERT_TRUE(p->ProcessAuthInfo->UsersWanted);
    EXPECT_EQ(p->ProcessAuthInfo->UsersWanted->size(), 1u);
  }
  EXPECT_EQ(doc->Auth->AutoAuthMechanism, "ORVODB-CR");

  // Replica sets and sharding.
  std::vector<std::string> hosts;
  for (const auto& rs : doc->ReplicaSets) {
    for (const auto& m : rs->Members) {
      // Nine fields each, so stage 2 has filled in what the document left out and no unknown key
      // came along.
      EXPECT_EQ(m->size(), 9u);
      hosts.push_back(core::Member(m).HostPort().text());
    }
  }
  // The order is that of the sets in the document, and of the members within each set.
  EXPECT_THAT(hosts, ElementsAre("db1.example.com:27017", "db2.example.com:27017", "db3.example.com:27017",
                                 "db2.example.com:27018", "db3.example.com:27018", "db1.example.com:27018",
                                 "db1.example.com:27019", "db2.example.com:27019", "db3.example.com:27019"));
  core::Member delayed(doc->ReplicaSet("shardB")->Members[2]);
  EXPECT_EQ(delayed.SlaveDelay(), 3600);
  EXPECT_EQ(delayed.Tags()->size(), 1u);
  EXPECT_EQ(core::Member(doc->ReplicaSet("shardA")->Members[0]).Priority(), 2.0);
  const auto& main = *doc->Sharding[0];
  // Of the three members on port 27017 the string keeps two, and of the three on 27018 it keeps
  // one. The members left out still have their host:port in the list above, as only the shard
  // strings drop them.
  EXPECT_EQ(main.Shards[0]->Rs, "shardA/db1.example.com:27017,db2.example.com:27017");
  EXPECT_EQ(main.Shards[1]->Rs, "shardB/db2.example.com:27018");
  EXPECT_TRUE(doc->ReplicaSet("csrs")->Configsvr);
  EXPECT_EQ(doc->ReplicaSet("csrs")->ProtocolVersion, 1);
  // A shard's set keeps the protocol version it had; only config-server sets are changed.
  EXPECT_EQ(doc->ReplicaSet("shardA")->ProtocolVersion, 0);

  // No secret in any log line or in the document's text.
  EXPECT_THAT(All(logs), Not(HasSubstr("SENTINEL")));
  // Shows that stage 17 did find a remote password, so the search for SENTINEL above was made on a
  // log that had something to hide.
  EXPECT_THAT(All(logs), HasSubstr("Setting value of redacted arg [SSL_PEM_KEY_PASSWORD] to [<password>] for "
                                   "[shardA_2]"));
  // The document still holds real secrets, such as the shared key, so its text form has to leave
  // them out by itself.
  EXPECT_THAT(doc->String(), Not(HasSubstr("SENTINEL")));
}

}  // namespace expansion_test
}  // namespace orvo::config
