/*
 * Checks how a process record is decoded from and encoded to JSON, how its option tree is read and
 * what is derived from it, and how records print, copy and compare. Most tests build a record
 * through Process, which attaches a full version and a parsed tree, then call a query with a null
 * context and check the value and the error separately. RecordWithSecrets supplies the masking and
 * deep-copy tests with a fully loaded record. Host tests fix the local host name first, so their
 * results do not depend on the machine running them.
 */
#include "state/process_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/processargs/arg_index.h"
#include "state/testing/fixtures.h"
#include "util/base/json.h"
#include "util/base/readable_json.h"
#include "util/base/struct_string.h"
#include "util/testing/log_capture.h"

namespace orvo::state {
namespace process_config_test {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::Decode;
using test_support::Version;

// A tree from JSON text (every number a float64).
std::shared_ptr<util::TextMap> Tree(const std::string& json) {
  // A parse failure is recorded with EXPECT because ASSERT needs a function returning void; the
  // test is marked failed, but the helper still returns.
  auto [v, err] = util::ParseJson(json);
  EXPECT_FALSE(err) << json;
  return v.TextMapPtr();
}

// A record of the given type and version holding the tree.
ProcessConfig Process(const std::string& type, const std::string& version, const std::string& args_json) {
  // FullVersion is what option reads use, so it is filled while the text field Version stays
  // empty. An empty args_json leaves Args null, which differs from "{}", an allocated map without
  // keys.
  ProcessConfig p;
  p.SetName("p1").SetProcessType(type);
  p.FullVersion = Version(version);
  if (!args_json.empty()) p.Args = Tree(args_json);
  return p;
}

// Keys match their declared names in any letter case: "NAME" fills Name and "hostName" fills
// Hostname. Keys that name no field, such as "logLevel" and "manual", do not make the decoding
// fail.
TEST(ProcessConfigDecodeTest, EntryWithCaseFoldedKeysFillsEveryField) {
  auto p = Decode(R"({
    "NAME": "shard0", "processtype": "orvod", "Version": "3.0.7", "disabled": true, "manualMode": true,
    "numCores": 2, "cpuAffinity": [0, 3], "hostName": "db1.example.com", "alias": "a1",
    "logRotate": {"sizeThresholdMB": 1000.5, "timeThresholdHrs": 24, "numUncompressed": 5,
                  "percentOfDiskspace": 0.4},
    "lastRestart": "2017-03-04T05:06:07.25+02:00", "kerberos": {"keytab": "/etc/k.keytab"},
    "authSchemaVersion": 5, "featureCompatibilityVersion": "3.4", "cluster": "c1",
    "args2_6": {"net": {"port": 27017}, "replication": {"replSetName": "rs0"}},
    "repair": {"r1": {"preserveClonedFilesOnFailure": true, "lastRepair": "2016-01-02T03:04:05Z"}},
    "backupRestoreOplog": {"h": 7, "ts": {"time": 100, "inc": 2}},
    "realtimeConfig": {"active": true, "collectTop": true, "intervalMillis": 500},
    "dataExplorerConfig": {"active": false, "intervalMillis": 900},
    "logLevel": 2, "manual": true, "IsConfigServer": true, "ConfigPath": "/x"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "shard0");
  EXPECT_EQ(p->ProcessType, "orvod");
  EXPECT_EQ(p->Version, "3.0.7");
  // Decoding "version" does not look up the full version. Until something else sets FullVersion,
  // the options of a freshly decoded record cannot be read.
  EXPECT_EQ(p->FullVersion, nullptr);
  EXPECT_TRUE(p->Disabled);
  EXPECT_TRUE(p->ManualMode);
  EXPECT_EQ(p->NumCores, 2);
  EXPECT_EQ(p->CpuAffinity, (std::vector<std::int64_t>{0, 3}));
  EXPECT_EQ(p->Hostname, "db1.example.com");
  EXPECT_EQ(p->Alias, "a1");
  ASSERT_TRUE(p->LogRotate);
  EXPECT_EQ(p->LogRotate->SizeThresholdMB, 1000.5);
  EXPECT_EQ(p->LogRotate->TimeThresholdHrs, 24);
  EXPECT_EQ(p->LogRotate->NumUncompressed, 5);
  EXPECT_EQ(p->LogRotate->PercentOfDiskspace, 0.4);
  // The time keeps its own offset and its fraction as written; it is not converted to UTC.
  EXPECT_EQ(p->LastRestart.Rfc3339(), "2017-03-04T05:06:07.25+02:00");
  // A time whose key is absent from the entry stays at its zero value, so IsZero tells "never
  // given" from a real time.
  EXPECT_TRUE(p->LastCompact.IsZero());
  EXPECT_TRUE(p->IsKerberosEnabled());
  EXPECT_EQ(p->KerberosKeytab(), "/etc/k.keytab");
  EXPECT_EQ(p->AuthSchemaVersion, 5);
  EXPECT_EQ(p->FeatureCompatibilityVersion, "3.4");
  EXPECT_EQ(p->Cluster, "c1");
  ASSERT_TRUE(p->Args);
  EXPECT_EQ(util::ReadableJson(util::Value(p->Args)), R"({"net":{"port":27017},"replication":{"replSetName":"rs0"}})");
  ASSERT_TRUE(p->Repair);
  ASSERT_TRUE(p->Repair->at("r1"));
  EXPECT_TRUE(p->Repair->at("r1")->PreserveClonedFilesOnFailure);
  EXPECT_EQ(p->Repair->at("r1")->LastRepair.Rfc3339(), "2016-01-02T03:04:05Z");
  ASSERT_TRUE(p->BackupRestoreOplog);
  EXPECT_EQ(p->BackupRestoreOplog->Ts.Inc, 2);
  EXPECT_TRUE(p->RealtimeConfig && p->RealtimeConfig->CollectTop);
  EXPECT_FALSE(p->IsDataExplorerActive());
  EXPECT_EQ(p->DataExplorerInterval(), 900);
  // Derived fields are never read from the document.
  EXPECT_FALSE(p->IsConfigServer);
  EXPECT_EQ(p->ConfigPath, "");
}

TEST(ProcessConfigDecodeTest, EncodingUsesTheDeclaredKeysAndLeavesOutEmptyOnes) {
  auto p = Decode(R"({"processType": "orvos", "hostname": "", "logRotate": {"numUncompressed": 5}})");
  ASSERT_TRUE(p);
  auto [json, err] = util::EncodeJson(*p);
  ASSERT_FALSE(err);
  // The key is written as "NumUncompressed" although the input spelled it "numUncompressed". The
  // round trip below still works because decoding ignores letter case. The three unset sub-fields
  // are written as zeros, not left out.
  EXPECT_THAT(json, HasSubstr(R"("logRotate":{"sizeThresholdMB":0,"timeThresholdHrs":0,"NumUncompressed":5,)"
                              R"("PercentOfDiskspace":0})"));
  // The time fields are declared without kOmitEmpty, so an unset one is written as year 1 and has
  // to decode back to the zero time.
  EXPECT_THAT(json, HasSubstr(R"("lastResync":"0001-01-01T00:00:00Z")"));
  // A null pointer declared without kOmitEmpty is written as null, unlike the kOmitEmpty fields
  // checked below.
  EXPECT_THAT(json, HasSubstr(R"("fullVersion":null)"));
  EXPECT_THAT(json, HasSubstr(R"("kerberos":null)"));
  // Two rules meet in this list. The first eight keys are kOmitEmpty fields holding nothing; the
  // last three are derived fields marked kNoJson, which have no place in the document whatever
  // they hold.
  for (const char* left_out :
       {"\"name\"", "\"version\"", "\"alias\"", "\"cluster\"", "\"args2_6\"", "\"backupRestoreUrl\"",
        "\"temporaryPort\"", "\"backupRestoreOplog\"", "ConfigPath", "IsStandalone", "ProcessAuthInfo"}) {
    EXPECT_THAT(json, Not(HasSubstr(left_out))) << left_out;
  }
  auto again = Decode(json);
  ASSERT_TRUE(again);
  // Equality after the round trip shows that omitted keys, nulls and year-1 times all decode to
  // the same state as the original record.
  EXPECT_TRUE(util::DeepEqual(*p, *again));
}

// kOmitEmpty looks at the content, not only at the pointer: an option map that is present but has
// no keys is written exactly like an absent one. After writing, the two can no longer be told
// apart.
TEST(ProcessConfigDecodeTest, EmptyOptionMapAndCoreListAreLeftOut) {
  struct Case {
    const char* json;
    const char* key;
    const char* written;  // the key with its value, or null when it is left out
  };
  const Case cases[] = {
      {R"({"args2_6": {}})", "\"args2_6\"", nullptr},
      {R"({"args2_6": {"net": {"port": 1}}})", "\"args2_6\"", R"("args2_6":{"net":{"port":1}})"},
      {R"({})", "\"cpuAffinity\"", nullptr},
      {R"({"cpuAffinity": []})", "\"cpuAffinity\"", nullptr},
      {R"({"cpuAffinity": [0, 3]})", "\"cpuAffinity\"", R"("cpuAffinity":[0,3])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto p = Decode(c.json);
    ASSERT_TRUE(p);
    auto [json, err] = util::EncodeJson(*p);
    ASSERT_FALSE(err);
    if (c.written) {
      EXPECT_THAT(json, HasSubstr(c.written));
    } else {
      EXPECT_THAT(json, Not(HasSubstr(c.key)));
    }
  }
}

TEST(ProcessConfigDecodeTest, WrongKindsAreRefused) {
  // Values are not coerced between kinds: a fraction does not fit a whole-number field, a time
  // must be RFC 3339 text, options must be an object and a quoted "true" is not a boolean.
  for (const char* json : {R"({"numCores": 1.5})", R"({"lastRestart": "yesterday"})", R"({"lastRestart": 5})",
                           R"({"args2_6": [1]})", R"({"disabled": "true"})"}) {
    auto [p, err] = util::DecodeJson<std::shared_ptr<ProcessConfig>>(json);
    EXPECT_TRUE(err) << json;
  }
}

TEST(ProcArgsViewTest, ProcessWithoutOptionsGetsANewUnstoredTreeEachTime) {
  // The two inputs cover both forms of "no options": a null Args and an allocated map without
  // keys. ProcArgs treats them alike.
  for (const char* args : {"", "{}"}) {
    ProcessConfig p = Process("orvod", "3.0.7", args);
    processargs::ProcArgs view = p.ProcArgs();
    ASSERT_FALSE(view.IsNull());
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the write
    // succeeded. It did, but only into the tree held by this view.
    ASSERT_FALSE(view.SetField(processargs::PORT, util::Value(27017), *p.FullVersion, nullptr));
    // An absent option is reported through its own flag and not as an error, so callers must check
    // both before they use the value.
    auto [port, missing, err] = p.ProcArgs().Port(*p.FullVersion, nullptr);
    EXPECT_FALSE(err);
    EXPECT_TRUE(missing) << "a write into the unstored tree is lost (args " << args << ")";
    // Each call built its own tree, so the two views hold different maps.
    EXPECT_NE(p.ProcArgs().ToMap(), view.ToMap());
  }
}

TEST(ProcArgsViewTest, ProcessWithOptionsSharesItsTreeAndSetProcArgsStoresTheTreeItself) {
  ProcessConfig p = Process("orvod", "3.0.7", R"({"net": {"port": 27017}})");
  // The view is a temporary, yet the write lasts because the record's tree already has a key and
  // the view refers to that same map. The next line reads it back through a second view.
  ASSERT_FALSE(p.ProcArgs().SetField(processargs::DBPATH, util::Value("/data/a"), *p.FullVersion, nullptr));
  EXPECT_EQ(p.ProcArgs().Dbpath(*p.FullVersion, nullptr).value, "/data/a");

  // This tree has no replica set but does have a cluster role, which alone is enough to make the
  // data server not standalone.
  processargs::ProcArgs tree(Tree(R"({"sharding": {"clusterRole": "configsvr"}, "storage": {"engine": "tv"}})"));
  ASSERT_FALSE(p.SetProcArgs(tree, nullptr));
  // This compares pointers: the record holds the very map that was given, which is why the later
  // write through the tree reaches it.
  EXPECT_EQ(p.Args, tree.ToMap());
  EXPECT_TRUE(p.IsConfigServer);
  EXPECT_FALSE(p.IsInReplSet);
  EXPECT_FALSE(p.IsStandalone);
  EXPECT_EQ(p.StorageEngine, "tv");
  // The facts are computed once, inside SetProcArgs. Whoever edits a shared tree afterwards must
  // call SetProcArgs again, or IsInReplSet stays false although ReplSetId already finds "rs0".
  ASSERT_FALSE(tree.SetField(processargs::REPL_SET, util::Value("rs0"), *p.FullVersion, nullptr));
  EXPECT_EQ(p.ReplSetId(nullptr).value, "rs0") << "the record sees writes into the given tree";
  EXPECT_FALSE(p.IsInReplSet) << "changing the tree in place does not update the facts";
}

TEST(DerivedFactsTest, Table) {
  struct Case {
    std::string type, version, args;
    bool config_server, in_repl_set, standalone;
    std::string engine;
  };
  // Membership of a replica set depends on the option being there, not on its value: replSetName
  // "" gives in_repl_set true and standalone false. The version decides how an option is spelled:
  // 3.4.2 reads sharding.clusterRole, while 2.4.14 reads a top-level configsvr. The last row sets
  // an engine on a router and still expects "", because routers have no storage engine.
  const Case kCases[] = {
      {"orvod", "3.0.7", "", false, false, true, ""},
      {"orvos", "3.0.7", "", false, false, false, ""},
      {"orvod", "3.0.7", R"({"replication": {"replSetName": ""}})", false, true, false, ""},
      {"orvod", "3.0.7", R"({"replication": {"replSet": "old"}})", false, true, false, ""},
      {"orvod", "2.6.12", R"({"sharding": {"clusterRole": "shardsvr"}})", false, false, false, ""},
      {"orvod", "3.4.2", R"({"sharding": {"clusterRole": "configsvr"}})", true, false, false, ""},
      {"orvod", "2.4.14", R"({"configsvr": true})", true, false, false, ""},
      {"orvod", "2.4.14", R"({"shardsvr": true})", false, false, true, ""},
      {"orvod", "3.2.8", R"({"storage": {"engine": "tinderVole"}})", false, false, true, "tinderVole"},
      {"orvos", "3.2.8", R"({"storage": {"engine": "tinderVole"}})", false, false, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type + " " + c.version + " " + c.args);
    ProcessConfig p = Process(c.type, c.version, c.args);
    auto [config_server, e1] = p.ComputeIsConfigServer(nullptr);
    auto [in_repl_set, e2] = p.ComputeIsInReplSet(nullptr);
    auto [standalone, e3] = p.ComputeIsStandalone(nullptr);
    auto [engine, e4] = p.ComputeStorageEngine(nullptr);
    ASSERT_FALSE(e1 || e2 || e3 || e4);
    EXPECT_EQ(config_server, c.config_server);
    EXPECT_EQ(in_repl_set, c.in_repl_set);
    EXPECT_EQ(standalone, c.standalone);
    EXPECT_EQ(engine, c.engine);
  }
}

TEST(DerivedFactsTest, ReplSetIdGivesEmptyTextOrNoReplSetIdFound) {
  util::test_support::LogCapture logs;
  // An empty name counts as found, so callers must use the error, not the emptiness of the text,
  // to detect a missing replica set.
  auto [empty, err] = Process("orvod", "3.0.7", R"({"replication": {"replSetName": ""}})").ReplSetId(nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(empty, "");
  auto [none, none_err] = Process("orvod", "3.0.7", R"({"net": {"port": 1}})").ReplSetId(nullptr);
  EXPECT_EQ(none_err.Text(), "No replSetId found");
}

TEST(DerivedFactsTest, IsAuthEnabledMatrix) {
  struct Case {
    std::string version, args;
    bool enabled;
  };
  // A key file or cluster auth mode counts by being present, even as "". The authorization option
  // counts only as the text "enabled": neither the boolean true nor the text "true" switches it
  // on.
  const Case kCases[] = {
      {"3.0.7", "", false},
      {"3.0.7", R"({"security": {"authorization": "enabled"}})", true},
      {"3.0.7", R"({"security": {"authorization": "disabled"}})", false},
      {"3.0.7", R"({"security": {"authorization": true}})", false},
      {"3.0.7", R"({"security": {"authorization": "true"}})", false},
      {"3.0.7", R"({"security": {"keyFile": ""}})", true},
      {"3.0.7", R"({"security": {"clusterAuthMode": "x509"}})", true},
      {"2.4.14", R"({"auth": "true"})", false},
      {"2.4.14", R"({"keyFile": "/k"})", true},
  };
  for (const Case& c : kCases) {
    auto [enabled, err] = Process("orvod", c.version, c.args).IsAuthEnabled(nullptr);
    EXPECT_FALSE(err) << c.args;
    EXPECT_EQ(enabled, c.enabled) << c.version << " " << c.args;
  }
}

TEST(DerivedFactsTest, DoesOrvoUpgradeExitByType) {
  util::test_support::LogCapture logs;
  // For a router the answer depends on the version: 3.0.7 gives true and 2.4.14 gives false. A
  // type that is neither server kind is an error, not a default.
  EXPECT_TRUE(Process("orvod", "2.4.14", "").DoesOrvoUpgradeExit(nullptr).value);
  EXPECT_TRUE(Process("orvos", "3.0.7", "").DoesOrvoUpgradeExit(nullptr).value);
  EXPECT_FALSE(Process("orvos", "2.4.14", "").DoesOrvoUpgradeExit(nullptr).value);
  auto [exits, err] = Process("orvox", "3.0.7", "").DoesOrvoUpgradeExit(nullptr);
  EXPECT_EQ(err.Text(), "Unknown process type: orvox");
}

TEST(DerivedFactsTest, WithoutFullVersionOptionsCannotBeReadAndNothingCrashes) {
  util::test_support::LogCapture logs;
  ProcessConfig p;
  p.SetName("p9").SetProcessType("orvod");
  // The tree has a key on purpose, so the failures below come from the missing version and not
  // from an absent tree.
  p.Args = Tree(R"({"net": {"port": 1}})");
  EXPECT_EQ(p.ComputeIsInReplSet(nullptr).err.Text(), "Process p9 has no full version");
  EXPECT_TRUE(p.IsAuthEnabled(nullptr).err);
  // The record is given its own tree, so storing it changes nothing. IsConfigServer is computed
  // first, which is why the message names that fact.
  auto err = p.SetProcArgs(p.ProcArgs(), nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("Error computing IsConfigServer. args={\"net\":{\"port\":1}} : Process p9"));
  EXPECT_TRUE(p.HostPort(nullptr).err);
  EXPECT_TRUE(p.AuthModeEqual(p, nullptr).err);
  // A router needs no option to be known standalone or engine-less.
  p.SetProcessType("orvos");
  EXPECT_FALSE(p.ComputeIsStandalone(nullptr).err);
  EXPECT_FALSE(p.ComputeStorageEngine(nullptr).err);
}

TEST(ModeEqualityTest, EachSideIsReadWithItsOwnVersion) {
  util::test_support::LogCapture logs;
  // The two servers spell the same setting differently: 2.4.14 has a top-level boolean and 3.0.7
  // has a nested text. Each is resolved to a mode first, here authOn on both sides, and only the
  // modes are compared.
  ProcessConfig old_server = Process("orvod", "2.4.14", R"({"auth": true})");
  old_server.SetName("old");
  ProcessConfig new_server = Process("orvod", "3.0.7", R"({"security": {"authorization": "enabled"}})");
  new_server.SetName("new");
  auto [equal, err] = old_server.AuthModeEqual(new_server, nullptr);
  ASSERT_FALSE(err);
  EXPECT_TRUE(equal);
  EXPECT_THAT(logs.Messages(), ::testing::Contains("Auth mode for old = authOn, auth mode for new = authOn."));

  ProcessConfig off = Process("orvod", "3.0.7", R"({"security": {"authorization": "disabled"}})");
  EXPECT_FALSE(off.AuthModeEqual(new_server, nullptr).value);
  // Neither tree sets a cluster auth mode or an SSL mode, so both sides resolve alike even though
  // their auth modes differ.
  EXPECT_TRUE(off.ClusterAuthModeEqual(new_server, nullptr).value);
  EXPECT_TRUE(off.SslModeEqual(new_server, nullptr).value);
}

TEST(IsOnHostTest, TableWithFakeResolver) {
  test_support::SetLocalHost();
  test_support::FakeResolver resolver(
      {{"db1.example.com", {"10.0.0.1"}}, {"db1-alias", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}});
  struct Case {
    std::string hostname, host;
    hosts::HostEquivs equivs;
    bool on_host;
  };
  // A name that does not resolve gives false without an error, yet "unknown" still matches itself
  // by text. In the h1/h2 row the pair stands in the second group, so every equivalence group has
  // to be searched; h3 is in none and does not match.
  const Case kCases[] = {
      {"", "anything", {}, true},
      {"localhost", test_support::kLocalHost, {}, true},
      {test_support::kLocalHost, "localhost", {}, true},
      {"db1-alias", test_support::kLocalHost, {}, true},
      {"db2.example.com", test_support::kLocalHost, {}, false},
      {"unknown", test_support::kLocalHost, {}, false},
      {"unknown", "unknown", {}, true},
      {"h1", "h2", {{"h0"}, {"h1", "h2"}}, true},
      {"h1", "h3", {{"h1", "h2"}}, false},
  };
  for (const Case& c : kCases) {
    ProcessConfig p;
    p.Hostname = c.hostname;
    auto [on_host, err] = p.IsOnHost(c.host, c.equivs, nullptr, resolver);
    EXPECT_FALSE(err);
    EXPECT_EQ(on_host, c.on_host) << "'" << c.hostname << "' on '" << c.host << "'";
  }
}

TEST(QueriesTest, DefaultsOfOptionalSubRecords) {
  test_support::SetLocalHost();
  ProcessConfig p;
  EXPECT_FALSE(p.IsKerberosEnabled());
  EXPECT_EQ(p.KerberosKeytab(), "");
  EXPECT_EQ(p.DataExplorerInterval(), -1);
  EXPECT_FALSE(p.IsDataExplorerActive());
  // With neither name set, this machine's name is used. The assignments below climb the order of
  // preference: "h1" replaces it, then the alias "a1" wins over "h1".
  EXPECT_EQ(p.PreferredHostname(), test_support::kLocalHost);
  p.Hostname = "h1";
  EXPECT_EQ(p.PreferredHostname(), "h1");
  p.Alias = "a1";
  EXPECT_EQ(p.PreferredHostname(), "a1");

  // Presence of the record enables Kerberos, so an empty keytab must not be read as "off".
  auto k = Decode(R"({"kerberos": {"keytab": ""}})");
  EXPECT_TRUE(k->IsKerberosEnabled());
  EXPECT_EQ(k->KerberosKeytab(), "");

  EXPECT_EQ(NumUncompressedWithDefault(nullptr, 7), 7);
  LogRotateConfig rotate;
  // A stored zero means "not set" to these helpers, so the default 7 is returned just as for a
  // null record. A real zero therefore cannot be configured through them.
  EXPECT_EQ(NumUncompressedWithDefault(&rotate, 7), 7);
  EXPECT_EQ(PercentOfDiskspaceWithDefault(&rotate, 0.02), 0.02);
  rotate.NumUncompressed = 5;
  rotate.PercentOfDiskspace = 0.5;
  EXPECT_EQ(NumUncompressedWithDefault(&rotate, 7), 5);
  EXPECT_EQ(PercentOfDiskspaceWithDefault(&rotate, 0.02), 0.5);

  RepairConfig repair;
  // The setter returns the record itself, so calls can be chained. Time(0, 1) is one nanosecond
  // after the 1970 epoch, which prints with nine decimals.
  EXPECT_EQ(&repair.SetLastRepair(state::Time(0, 1)), &repair);
  EXPECT_EQ(repair.LastRepair.Rfc3339(), "1970-01-01T00:00:00.000000001Z");
}

// A record holding every kind of secret: the four password options and the credentials of
// its authentication facts.
ProcessConfig RecordWithSecrets() {
  // Every secret shares one prefix, so a single search finds any leak, and its number tells which
  // one leaked: 1 to 4 are options in the tree, 5 to 10 sit in the authentication facts.
  ProcessConfig p = Process("orvod", "3.0.7",
                            R"({"net": {"port": 27017, "ssl": {"PEMKeyPassword": "SENTINEL-1",
                                                               "clusterPassword": "SENTINEL-2"}},
                                "security": {"kmip": {"clientCertificatePassword": "SENTINEL-3"},
                                             "ldap": {"bind": {"queryPassword": "SENTINEL-4"}}}})");
  auto user = std::make_shared<config::authconfig::AuthUser>();
  user->User = "u";
  user->DB = "admin";
  user->ConfInitPwd = "SENTINEL-5";
  user->ConfPwdHash = "SENTINEL-6";
  user->ConfScramSha1Creds = std::make_shared<config::authconfig::ScramSha1Creds>(
      config::authconfig::ScramSha1Creds{10000, "SENTINEL-7", "SENTINEL-8", "SENTINEL-9"});
  auto auth = std::make_shared<config::authconfig::ProcessAuthInfo>();
  auth->UsersWanted = std::make_shared<config::authconfig::AuthUsers>(config::authconfig::AuthUsers{user});
  auth->KeyfileHash = "SENTINEL-10";
  auth->UsingAuth = true;
  p.SetProcessAuthInfo(auth);
  return p;
}

TEST(SecretsTest, NoTextOfARecordShowsASecret) {
  ProcessConfig p = RecordWithSecrets();
  // Each entry takes another route to text: the method, the format verbs, a pointer to the record,
  // the generic struct printer and JSON. A new way of printing a record belongs in this list.
  const std::string texts[] = {
      p.String(),
      util::Sprintf("%v", p),
      util::Sprintf("%#v", p),
      util::Sprintf("%+v", p),
      util::Sprintf("%v", std::make_shared<ProcessConfig>(p)),
      util::StructString(&p),
      util::ReadableJson(p),
      p.HostPort(nullptr).err.Text(),
  };
  for (const std::string& text : texts) EXPECT_THAT(text, Not(HasSubstr("SENTINEL"))) << text;
  // The option tree shows as JSON, which escapes the mask's angle brackets.
  EXPECT_THAT(p.String(), HasSubstr("\\u003cpassword\\u003e"));
  EXPECT_THAT(p.String(), HasSubstr("state.ProcessConfig(Name=p1, ProcessType=orvod, "));
}

TEST(SecretsTest, MessagesThatShowTheTreeMaskThePasswordOptions) {
  util::test_support::LogCapture logs;
  ProcessConfig p = RecordWithSecrets();
  // Removing "net" takes the port away, so HostPort must fail and show the tree. Secrets 3 and 4
  // remain under "security" to prove the masking.
  p.Args->erase("net");
  std::vector<std::string> texts;
  texts.push_back(p.HostPort(nullptr).err.Text());  // port missing: shows the tree and the record
  p.ProcessType = "orvod";
  (*p.Args)["storage"] = util::Value(util::TextMap{});
  texts.push_back(p.AssignOrvoConfig("/w", false, nullptr).Text());  // no dbpath
  // Without a version the first derived fact fails, which yields a message quoting the whole
  // option tree.
  p.FullVersion = nullptr;
  texts.push_back(p.SetProcArgs(p.ProcArgs(), nullptr).Text());
  for (const auto& line : logs.Lines()) texts.push_back(line);
  // Three texts were pushed by hand, so a count of at least four proves that something was logged
  // and that the loop checks log lines too.
  ASSERT_GE(texts.size(), 4u);
  for (const std::string& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr("SENTINEL"))) << text;
  }
  EXPECT_THAT(texts[0], HasSubstr("field does not exist"));
  EXPECT_THAT(texts[1], HasSubstr("Orvod needs a dbpath (args="));
}

TEST(DeepCopyTest, CopySharesNothing) {
  ProcessConfig p = RecordWithSecrets();
  p.LogRotate = std::make_shared<LogRotateConfig>();
  p.Repair = std::make_shared<RepairMap>(RepairMap{{"r", std::make_shared<RepairConfig>()}});
  p.CpuAffinity = {1, 2};
  (*p.Args)["gone"] = util::Value();
  std::shared_ptr<ProcessConfig> copy = p.DeepCopy(nullptr);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Args->count("gone"), 0u) << "null options are dropped";
  (*p.Args).erase("gone");
  // The null entry was erased from the original just before, because the copy never received it
  // and the comparison would fail on that key.
  EXPECT_TRUE(util::DeepEqual(p, *copy));

  // Each write goes through a different nested pointer or list of the copy. If one were still
  // shared, the original would show it below, for example port 1 instead of 27017 or Major 9
  // instead of 3.
  ASSERT_FALSE(copy->ProcArgs().SetField(processargs::PORT, util::Value(1), *copy->FullVersion, nullptr));
  copy->FullVersion->Major = 9;
  copy->LogRotate->NumUncompressed = 3;
  copy->Repair->at("r")->BackupOriginalFiles = true;
  copy->ProcessAuthInfo->UsersWanted->at(0)->User = "other";
  copy->ProcessAuthInfo->KeyfileHash = "x";
  copy->CpuAffinity.push_back(3);
  EXPECT_EQ(p.ProcArgs().Port(*p.FullVersion, nullptr).value, 27017);
  EXPECT_EQ(p.FullVersion->Major, 3);
  EXPECT_EQ(p.LogRotate->NumUncompressed, 0);
  EXPECT_FALSE(p.Repair->at("r")->BackupOriginalFiles);
  EXPECT_EQ(p.ProcessAuthInfo->UsersWanted->at(0)->User, "u");
  EXPECT_EQ(p.ProcessAuthInfo->KeyfileHash, "SENTINEL-10");
  EXPECT_EQ(p.CpuAffinity.size(), 2u);
}

TEST(SafeFileNamesTest, TypeAndNameMustFormAFileName) {
  // The type must match exactly, so a capital letter or a trailing space fails. A name must start
  // with an ASCII letter or digit, which excludes "-a", ".a" and ".."; separators, spaces, line
  // breaks and non-ASCII letters fail anywhere in it.
  struct Case {
    std::string type, name;
    bool ok;
  };
  // clang-format off
  const Case kCases[] = {
      {"orvod",  "shard0_a-1.x", true},
      {"orvos",  "R2",           true},
      {"orvoD",  "a",            false},
      {"orvod ", "a",            false},
      {"",       "a",            false},
      {"orvod",  "",             false},
      {"orvod",  "-a",           false},
      {"orvod",  ".a",           false},
      {"orvod",  "a/b",          false},
      {"orvod",  "..",           false},
      {"orvod",  "a b",          false},
      {"orvod",  "a\nb",         false},
      {"orvod",  "ä",            false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    ProcessConfig p;
    p.SetProcessType(c.type).SetName(c.name);
    EXPECT_EQ(!p.CheckSafeForFileNames(nullptr), c.ok) << "'" << c.type << "' '" << c.name << "'";
  }
  ProcessConfig bad;
  bad.SetProcessType("orvod").SetName("a\nb");
  // The line break in the name appears escaped in the message, so a hostile or mistyped name
  // cannot split the text over two lines.
  EXPECT_THAT(bad.CheckSafeForFileNames(nullptr).Text(),
              HasSubstr("Process name \"a\\nb\" cannot form a file name: it must match"));
}

}  // namespace process_config_test
}  // namespace orvo::state
