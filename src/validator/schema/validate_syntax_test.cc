/*
 * Checks the embedded cluster schema rule by rule, through the text ValidateSyntax returns. Nearly
 * every case patches a small valid document and names the one failure line expected, so that a
 * case tests a single rule. RunCases hands the document to Check, which validates the nlohmann
 * tree and, unless it nests too deeply, also the generic tree of its dumped text, and demands
 * equal answers. The expected lines hold paths, patterns and enum lists word for word, so changing
 * one of those in the schema means changing it here too.
 */
#include "validator/schema/validate_syntax.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/base/json.h"
#include "util/testing/temp_dir.h"
#include "validator/json_parse.h"
#include "validator/schema/schema_store.h"

namespace orvo::validator::schema {
namespace validate_syntax_test {

using json = nlohmann::json;

// Prepares the embedded schema on first use; the function-local static makes that happen once for
// the whole run. The object is never deleted, so no destructor runs for it at exit.
const Schema& ClusterSchema() {
  static const Schema& schema = *[] {
    auto [s, err] = [] {
      // The scratch directory lives only as long as this inner lambda. The schema can outlive it
      // because it was compiled from the files before they were removed.
      const util::test_support::TempDir root("validate_syntax_test_");
      return PrepareClusterConfigSchema(NewSchemaAssets(), root.path());
    }();
    // ASSERT would need a void function, so a failure is only recorded here. The tests then run
    // against the empty Schema returned with the error, which accepts every document, so cases
    // that expect a failure fail as well.
    EXPECT_FALSE(err) << err.Text();
    return new Schema(std::move(s));
  }();
  return schema;
}

json Parse(const std::string& text) {
  auto [value, err] = ParseJson(text);
  // The text in the message points to the faulty literal; the run goes on with whatever value came
  // back.
  EXPECT_FALSE(err) << err.Text() << " in " << text;
  return value;
}

// Holds the four required root members, with both lists empty and one of the two download bases.
// The string is raw, so both backslashes reach the JSON parser, which reads them as one.
constexpr const char* kMinimal =
    R"({"version": 1, "processes": [], "options": {"downloadBaseWindows": "C:\\orvo"}, "orvoDbVersions": []})";

// The minimal document with patch merged into it (RFC 7386: null removes a key).
json Doc(const std::string& patch) {
  json doc = Parse(kMinimal);
  // Objects merge key by key, while a patch value of another kind replaces the old one whole. With
  // {"options": {"downloadBase": ""}} the options keep downloadBaseWindows and gain an empty
  // downloadBase; with {"processes": {}} the list gives way to an empty object. As null removes a
  // key, a patch cannot set a member to null.
  doc.merge_patch(Parse(patch));
  return doc;
}

// A document with one process: a valid one with patch merged into it.
json WithProcess(const std::string& patch) {
  // Holds just the three members a process must have, so removing one with null yields exactly one
  // failure of the required rule.
  json process = Parse(R"({"name": "db1", "processType": "orvod", "version": "3.4.2"})");
  process.merge_patch(Parse(patch));
  json doc = Parse(kMinimal);
  // The only process sits at index 0, which is why failures inside it have paths starting with
  // (root).processes.0.
  doc["processes"] = json::array({process});
  return doc;
}

// The answer for the document's nlohmann tree; the generic tree of its text, which the read
// checks, must get the same.
std::string Check(const json& doc) {
  util::Error err = ValidateSyntax(ClusterSchema(), doc);
  const std::string text = err ? err.Text() : "";
  // dump() calls itself once per level, so a tree beyond the limit is checked in its nlohmann form
  // only and never turned into text.
  if (!NestingExceeds(doc, util::kMaxJsonDepth)) {
    // Going through text keeps the way numbers are written: the float 27017.0 is dumped with its
    // fraction, and the generic tree must still count it as an integer.
    auto [tree, perr] = util::ParseJson(doc.dump());
    EXPECT_FALSE(perr) << perr.Text();
    util::Error generic = ValidateSyntax(ClusterSchema(), tree);
    EXPECT_EQ(generic ? generic.Text() : "", text) << "the generic tree of " << doc.dump();
  }
  return text;
}

std::string Failed(const std::string& line) { return "clusterConfig failed to validate:\n" + line; }

// want leaves out the common first line, which Failed adds in RunCases; what only labels the case
// when it fails.
struct Case {
  const char* what;
  json doc;
  std::string want;  // one failure line, or empty for a document that passes
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch. The whole text is compared, so an
    // extra failure line breaks a case just as a missing one does.
    EXPECT_EQ(Check(c.doc), c.want.empty() ? "" : Failed(c.want)) << c.what << ": " << c.doc.dump();
  }
}

// A missing member is reported at its parent, a wrong value at its own path. The anyOf on options
// asks only that a download base is present, not that it is good: downloadBaseWindows set to 5
// gives the type line alone, whereas options holding just "other" give the anyOf line, which names
// neither key. An empty downloadBase fails ".+", which needs at least one character. A version of
// 3.5 is a number but not an integer, so the message says "found number".
TEST(ValidateSyntax, RootRules) {
  RunCases({
      {"minimal document", Doc("{}"), ""},
      {"both download bases, uiBaseUrl of any type",
       Doc(R"({"options": {"downloadBase": "/opt/orvo"}, "uiBaseUrl": 7})"), ""},
      {"version missing", Doc(R"({"version": null})"), R"((root) : property "version" is required)"},
      {"processes missing", Doc(R"({"processes": null})"), R"((root) : property "processes" is required)"},
      {"options missing", Doc(R"({"options": null})"), R"((root) : property "options" is required)"},
      {"catalogue missing", Doc(R"({"orvoDbVersions": null})"), R"((root) : property "orvoDbVersions" is required)"},
      {"version not integer", Doc(R"({"version": 3.5})"),
       "(root).version : invalid type: expected integer, found number"},
      {"root not an object", Parse("[]"), "(root) : invalid type: expected object, found array"},
      {"no download base", Doc(R"({"options": {"downloadBaseWindows": null, "other": 1}})"),
       "(root).options : value does not satisfy any of the schemas in anyOf"},
      {"empty download base", Doc(R"({"options": {"downloadBase": ""}})"),
       R"((root).options.downloadBase : string does not match the pattern ".+")"},
      {"download base not text", Doc(R"({"options": {"downloadBaseWindows": 5}})"),
       "(root).options.downloadBaseWindows : invalid type: expected string, found integer"},
      {"processes not a list", Doc(R"({"processes": {}})"),
       "(root).processes : invalid type: expected array, found object"},
      {"catalogue not a list", Doc(R"({"orvoDbVersions": "x"})"),
       "(root).orvoDbVersions : invalid type: expected array, found string"},
      {"agentVersion without directoryUrl", Doc(R"({"agentVersion": {"name": "3.8.0.2108-1"}})"),
       R"((root).agentVersion : property "directoryUrl" is required)"},
      {"agentVersion name not text", Doc(R"({"agentVersion": {"name": 3, "directoryUrl": "u"}})"),
       "(root).agentVersion.name : invalid type: expected string, found integer"},
      {"balancer value not an object", Doc(R"({"balancer": {"c1": 1}})"),
       "(root).balancer.c1 : invalid type: expected object, found integer"},
      {"kerberos serviceName not text", Doc(R"({"kerberos": {"serviceName": 1}})"),
       "(root).kerberos.serviceName : invalid type: expected string, found integer"},
  });
}

// Members the schema does not declare pass with any value, as manualMode does. Under
// args2_6.storage two keys differ only in case: dbPath must be present but may hold any type,
// while dbpath may be absent but must be a string when given. The processType pattern is anchored
// at both ends and minds case, so "orvod " and "ORVOD" both fail. A port of 27017.0 counts as an
// integer, but "27017" is a string. For a list only the item at fault is named: cpuAffinity [0,
// 1.5] fails at index 1.
TEST(ValidateSyntax, ProcessRules) {
  RunCases({
      {"orvos", WithProcess(R"({"processType": "orvos"})"), ""},
      {"storage with dbPath of any type", WithProcess(R"({"args2_6": {"net": {}, "storage": {"dbPath": 5}}})"), ""},
      {"integral float port", WithProcess(R"({"args2_6": {"net": {"port": 27017.0}}})"), ""},
      {"manualMode is not declared", WithProcess(R"({"manualMode": "x"})"), ""},
      {"name missing", WithProcess(R"({"name": null})"), R"((root).processes.0 : property "name" is required)"},
      {"processType missing", WithProcess(R"({"processType": null})"),
       R"((root).processes.0 : property "processType" is required)"},
      {"version missing", WithProcess(R"({"version": null})"),
       R"((root).processes.0 : property "version" is required)"},
      {"empty name", WithProcess(R"({"name": ""})"),
       R"((root).processes.0.name : string does not match the pattern ".+")"},
      {"capital type", WithProcess(R"({"processType": "ORVOD"})"),
       R"((root).processes.0.processType : string does not match the pattern "^orvo[ds]$")"},
      {"type with a blank", WithProcess(R"({"processType": "orvod "})"),
       R"((root).processes.0.processType : string does not match the pattern "^orvo[ds]$")"},
      {"version not text", WithProcess(R"({"version": 3.4})"),
       "(root).processes.0.version : invalid type: expected string, found number"},
      {"cluster", WithProcess(R"({"cluster": 1})"),
       "(root).processes.0.cluster : invalid type: expected string, found integer"},
      {"numCores", WithProcess(R"({"numCores": "2"})"),
       "(root).processes.0.numCores : invalid type: expected integer, found string"},
      {"cpuAffinity", WithProcess(R"({"cpuAffinity": [0, 1.5]})"),
       "(root).processes.0.cpuAffinity.1 : invalid type: expected integer, found number"},
      {"logLevel", WithProcess(R"({"logLevel": 0.5})"),
       "(root).processes.0.logLevel : invalid type: expected integer, found number"},
      {"logRotate", WithProcess(R"({"logRotate": {"sizeThresholdMB": 10}})"),
       R"((root).processes.0.logRotate : property "timeThresholdHrs" is required)"},
      {"authSchemaVersion", WithProcess(R"({"authSchemaVersion": 2})"),
       "(root).processes.0.authSchemaVersion : value must be one of: 1, 3, 5"},
      {"repair entry not an object", WithProcess(R"({"repair": {"x": 1}})"),
       "(root).processes.0.repair.x : invalid type: expected object, found integer"},
      {"repair flag", WithProcess(R"({"repair": {"x": {"backupOriginalFiles": "yes"}}})"),
       "(root).processes.0.repair.x.backupOriginalFiles : invalid type: expected boolean, found string"},
      {"args2_6 without net", WithProcess(R"({"args2_6": {}})"),
       R"((root).processes.0.args2_6 : property "net" is required)"},
      {"storage with only dbpath", WithProcess(R"({"args2_6": {"net": {}, "storage": {"dbpath": "/data"}}})"),
       R"((root).processes.0.args2_6.storage : property "dbPath" is required)"},
      {"storage dbpath not text", WithProcess(R"({"args2_6": {"net": {}, "storage": {"dbPath": "/d", "dbpath": 1}}})"),
       "(root).processes.0.args2_6.storage.dbpath : invalid type: expected string, found integer"},
      {"port not integer", WithProcess(R"({"args2_6": {"net": {"port": "27017"}}})"),
       "(root).processes.0.args2_6.net.port : invalid type: expected integer, found string"},
      {"systemLog path", WithProcess(R"({"args2_6": {"net": {}, "systemLog": {"path": 1}}})"),
       "(root).processes.0.args2_6.systemLog.path : invalid type: expected string, found integer"},
      {"replSetName", WithProcess(R"({"args2_6": {"net": {}, "replication": {"replSetName": true}}})"),
       "(root).processes.0.args2_6.replication.replSetName : invalid type: expected string, found boolean"},
      {"disabled", WithProcess(R"({"disabled": "true"})"),
       "(root).processes.0.disabled : invalid type: expected boolean, found string"},
      {"manual", WithProcess(R"({"manual": 1})"),
       "(root).processes.0.manual : invalid type: expected boolean, found integer"},
      {"hostname", WithProcess(R"({"hostname": 1})"),
       "(root).processes.0.hostname : invalid type: expected string, found integer"},
      {"alias", WithProcess(R"({"alias": 1})"),
       "(root).processes.0.alias : invalid type: expected string, found integer"},
      {"lastKmipMasterKeyRotation", WithProcess(R"({"lastKmipMasterKeyRotation": 1})"),
       "(root).processes.0.lastKmipMasterKeyRotation : invalid type: expected string, found integer"},
      {"lastRestart", WithProcess(R"({"lastRestart": 1})"),
       "(root).processes.0.lastRestart : invalid type: expected string, found integer"},
      {"kerberos keytab", WithProcess(R"({"kerberos": {}})"),
       R"((root).processes.0.kerberos : property "keytab" is required)"},
      {"temporaryPort", WithProcess(R"({"temporaryPort": "1"})"),
       "(root).processes.0.temporaryPort : invalid type: expected integer, found string"},
      {"realtimeConfig active", WithProcess(R"({"realtimeConfig": {"collectTop": true}})"),
       R"((root).processes.0.realtimeConfig : property "active" is required)"},
      {"realtimeConfig interval", WithProcess(R"({"realtimeConfig": {"active": true, "intervalMillis": "5"}})"),
       "(root).processes.0.realtimeConfig.intervalMillis : invalid type: expected integer, found string"},
      {"dataExplorerConfig active", WithProcess(R"({"dataExplorerConfig": {"intervalMillis": 5}})"),
       R"((root).processes.0.dataExplorerConfig : property "active" is required)"},
  });
}

// Paths step through lists by index, so a bad module in the first build of the first version is at
// orvoDbVersions.0.builds.0.modules.0. An architecture of 7 passes because its type is left open.
// An empty _id is present, so it fails the pattern and not the required rule, while an empty
// members list is accepted. writeConcernMajorityJournalDefault takes the strings "true" and
// "false", so "yes" is refused by the enum.
TEST(ValidateSyntax, CatalogueAndReplicaSetRules) {
  // Has no closing brace: the cases append it, after further members where they need them.
  const std::string build = R"({"platform": "linux", "url": "u", "gitVersion": "g")";
  RunCases({
      {"catalogue entry",
       Doc(R"({"orvoDbVersions": [{"name": "3.4.2", "builds": [)" + build +
           R"(, "architecture": 7, "modules": ["enterprise"]}]}]})"),
       ""},
      {"catalogue builds missing", Doc(R"({"orvoDbVersions": [{"name": "3.4.2"}]})"),
       R"((root).orvoDbVersions.0 : property "builds" is required)"},
      {"build gitVersion missing",
       Doc(R"({"orvoDbVersions": [{"name": "3.4.2", "builds": [{"platform": "linux", "url": "u"}]}]})"),
       R"((root).orvoDbVersions.0.builds.0 : property "gitVersion" is required)"},
      {"build modules",
       Doc(R"({"orvoDbVersions": [{"name": "3.4.2", "builds": [)" + build + R"(, "modules": [1]}]}]})"),
       "(root).orvoDbVersions.0.builds.0.modules.0 : invalid type: expected string, found integer"},
      {"build win2008plus",
       Doc(R"({"orvoDbVersions": [{"name": "3.4.2", "builds": [)" + build + R"(, "win2008plus": "y"}]}]})"),
       "(root).orvoDbVersions.0.builds.0.win2008plus : invalid type: expected boolean, found string"},
      {"replica set", Doc(R"({"replicaSets": [{"_id": "rs0", "members": [{"_id": 0, "host": "db1"}],
                                              "writeConcernMajorityJournalDefault": "false"}]})"),
       ""},
      {"replica set empty id", Doc(R"({"replicaSets": [{"_id": "", "members": []}]})"),
       R"((root).replicaSets.0._id : string does not match the pattern ".+")"},
      {"replica set members missing", Doc(R"({"replicaSets": [{"_id": "rs0"}]})"),
       R"((root).replicaSets.0 : property "members" is required)"},
      {"member host missing", Doc(R"({"replicaSets": [{"_id": "rs0", "members": [{"_id": 0}]}]})"),
       R"((root).replicaSets.0.members.0 : property "host" is required)"},
      {"member id not integer", Doc(R"({"replicaSets": [{"_id": "rs0", "members": [{"_id": "0", "host": "h"}]}]})"),
       "(root).replicaSets.0.members.0._id : invalid type: expected integer, found string"},
      {"force without currentVersion", Doc(R"({"replicaSets": [{"_id": "rs0", "members": [], "force": {}}]})"),
       R"((root).replicaSets.0.force : property "currentVersion" is required)"},
      {"journal default boolean", Doc(R"({"replicaSets": [{"_id": "rs0", "members": [],
                                                         "writeConcernMajorityJournalDefault": "yes"}]})"),
       R"((root).replicaSets.0.writeConcernMajorityJournalDefault : value must be one of: "true", "false")"},
  });
}

// Index options are a closed list, so hidden is refused by name, whereas an undeclared ldap key
// passes even with "x" as its value. Enums compare exactly: "optional" is not "OPTIONAL". A pwd
// must be exactly 32 hexadecimal digits, and "secret" has only 6 characters. ssl needs a mode and
// one of the two CA paths: with the mode alone the anyOf fails, with the path alone the required
// rule does. In deploymentAuthMechanisms the good first item is passed over and index 1 is named.
TEST(ValidateSyntax, IndexAuthSslLdapRules) {
  RunCases({
      {"empty index object", Doc(R"({"indexConfigs": [{}]})"), ""},
      {"index options key outside the list",
       Doc(R"({"indexConfigs": [{"options": {"unique": true, "hidden": true}}]})"),
       R"((root).indexConfigs.0.options : property "hidden" is not allowed)"},
      {"index option type", Doc(R"({"indexConfigs": [{"options": {"min": "0"}}]})"),
       "(root).indexConfigs.0.options.min : invalid type: expected number, found string"},
      {"index key not list of lists", Doc(R"({"indexConfigs": [{"key": ["a"]}]})"),
       "(root).indexConfigs.0.key.0 : invalid type: expected array, found string"},
      {"collation locale", Doc(R"({"indexConfigs": [{"collation": {"strength": 2}}]})"),
       R"((root).indexConfigs.0.collation : property "locale" is required)"},
      {"roles", Doc(R"({"roles": [{"role": "r", "db": "d", "roles": [{"role": "x"}]}]})"),
       R"((root).roles.0.roles.0 : property "db" is required)"},
      {"rolesDeleted privileges", Doc(R"({"rolesDeleted": [{"privileges": [1]}]})"),
       "(root).rolesDeleted.0.privileges.0 : invalid type: expected object, found integer"},
      {"auth mechanism", Doc(R"({"auth": {"autoAuthMechanism": "SCRAM-SHA-1"}})"),
       R"((root).auth.autoAuthMechanism : value must be one of: "ORVODB-CR", "ORVODB-X509", "PLAIN", "GSSAPI")"},
      {"deployment mechanisms", Doc(R"({"auth": {"deploymentAuthMechanisms": ["PLAIN", "X"]}})"),
       R"((root).auth.deploymentAuthMechanisms.1 : value must be one of: "ORVODB-CR", "ORVODB-X509", "PLAIN", "GSSAPI")"},
      {"auth disabled", Doc(R"({"auth": {"disabled": "no"}})"),
       "(root).auth.disabled : invalid type: expected boolean, found string"},
      {"auth key", Doc(R"({"auth": {"key": 1}})"), "(root).auth.key : invalid type: expected string, found integer"},
      {"usersWanted roles", Doc(R"({"auth": {"usersWanted": [{"db": "admin", "user": "u"}]}})"),
       R"((root).auth.usersWanted.0 : property "roles" is required)"},
      {"usersWanted pwd",
       Doc(R"({"auth": {"usersWanted": [{"db": "admin", "user": "u", "roles": [], "pwd": "secret"}]}})"),
       R"((root).auth.usersWanted.0.pwd : string does not match the pattern "^[0-9a-fA-F]{32}$")"},
      {"scram creds", Doc(R"({"auth": {"usersWanted": [{"db": "a", "user": "u", "roles": [],
                                                      "scramSha1Creds": {"iterationCount": "10000"}}]}})"),
       "(root).auth.usersWanted.0.scramSha1Creds.iterationCount : invalid type: expected integer, found string"},
      {"usersDeleted user", Doc(R"({"auth": {"usersDeleted": [{"dbs": ["a"]}]}})"),
       R"((root).auth.usersDeleted.0 : property "user" is required)"},
      {"authoritativeSet", Doc(R"({"auth": {"authoritativeSet": 1}})"),
       "(root).auth.authoritativeSet : invalid type: expected boolean, found integer"},
      {"ssl with the Windows path only",
       Doc(R"({"ssl": {"clientCertificateMode": "OPTIONAL", "CAFilePathWindows": "c"}})"), ""},
      {"ssl without a path", Doc(R"({"ssl": {"clientCertificateMode": "OPTIONAL"}})"),
       "(root).ssl : value does not satisfy any of the schemas in anyOf"},
      {"ssl without a mode", Doc(R"({"ssl": {"CAFilePath": "/ca.pem"}})"),
       R"((root).ssl : property "clientCertificateMode" is required)"},
      {"ssl mode", Doc(R"({"ssl": {"clientCertificateMode": "optional", "CAFilePath": "/ca.pem"}})"),
       R"((root).ssl.clientCertificateMode : value must be one of: "OPTIONAL", "REQUIRE")"},
      {"ldap interval under the record's key", Doc(R"({"ldap": {"userCacheInvalidationInterval": "x"}})"), ""},
      {"ldap interval under the schema's key", Doc(R"({"ldap": {"userCacheInvalidationPeriod": "x"}})"),
       "(root).ldap.userCacheInvalidationPeriod : invalid type: expected integer, found string"},
      {"ldap timeout", Doc(R"({"ldap": {"timeoutMS": "1"}})"),
       "(root).ldap.timeoutMS : invalid type: expected integer, found string"},
  });
}

// A shard key is a list of pairs, and the anyOf over it admits [["a", "hashed"]] and [["a", 1],
// ["b", 1]]. Two hashed pairs, a pair of one or three items, the direction -1 and an empty list
// match no branch; such a miss gives one line at the key itself, without the reasons of the single
// branches. configServer may be absent, but an empty list breaks the minimum of 1 item. Agent urls
// may be empty, yet a platform listed there needs a default, so {"linux": {"rhel7": "x"}} fails at
// urls.linux.
TEST(ValidateSyntax, AgentAndShardingRules) {
  // Left without its closing brace so that cases can add members before it.
  const std::string agent = R"({"hostname": "h", "name": "n", "baseUrl": "b", "urls": {"linux": {"default": "d"}})";
  // fields starts with its own comma and may repeat a member set before it. The cases need the
  // later duplicate to win: with , "name": "" the text holds name twice, first "c1" and then "",
  // and the failure expected is the one for the empty name.
  const auto sharded = [](const std::string& fields) {
    return Doc(R"({"sharding": [{"name": "c1", "collections": [], "shards": [])" + fields + "}]}");
  };
  // Replaces the empty collections list by one collection with the key k, again through a repeated
  // member, so its failures appear at (root).sharding.0.collections.0.key.
  const auto key = [&](const std::string& k) {
    return sharded(R"(, "collections": [{"_id": "db.c", "key": )" + k + "}]");
  };
  RunCases({
      {"agent", Doc(R"({"monitoringVersions": [)" + agent + "}]}"), ""},
      {"agent baseUrl missing", Doc(R"({"backupVersions": [{"hostname": "h", "name": "n", "urls": {}}]})"),
       R"((root).backupVersions.0 : property "baseUrl" is required)"},
      {"agent urls without default", Doc(R"({"monitoringVersions": [{"hostname": "h", "name": "n", "baseUrl": "b",
                                                                   "urls": {"linux": {"rhel7": "x"}}}]})"),
       R"((root).monitoringVersions.0.urls.linux : property "default" is required)"},
      {"agent logRotate",
       Doc(R"({"monitoringVersions": [)" + agent +
           R"(, "logRotate": {"sizeThresholdMB": 1, "timeThresholdHrs": 1.5}}]})"),
       "(root).monitoringVersions.0.logRotate.timeThresholdHrs : invalid type: expected integer, found number"},
      {"agent additionalParams", Doc(R"({"monitoringVersions": [)" + agent + R"(, "additionalParams": []}]})"),
       "(root).monitoringVersions.0.additionalParams : invalid type: expected object, found array"},
      {"sharded cluster",
       sharded(R"(, "configServer": ["cfg1"], "shards": [{"_id": "s0", "rs": "rs0", "tags": ["t"]}])"), ""},
      {"sharded name empty", sharded(R"(, "name": "")"),
       R"((root).sharding.0.name : string does not match the pattern ".+")"},
      {"sharded shards missing", Doc(R"({"sharding": [{"name": "c1", "collections": []}]})"),
       R"((root).sharding.0 : property "shards" is required)"},
      {"configServer empty", sharded(R"(, "configServer": [])"),
       "(root).sharding.0.configServer : array must have at least 1 items"},
      {"managedSharding", sharded(R"(, "managedSharding": "true")"),
       "(root).sharding.0.managedSharding : invalid type: expected boolean, found string"},
      {"shard rs missing", sharded(R"(, "shards": [{"_id": "s0"}])"),
       R"((root).sharding.0.shards.0 : property "rs" is required)"},
      {"shard tags", sharded(R"(, "shards": [{"_id": "s0", "rs": "r", "tags": [1]}])"),
       "(root).sharding.0.shards.0.tags.0 : invalid type: expected string, found integer"},
      {"collection key missing", sharded(R"(, "collections": [{"_id": "db.c"}])"),
       R"((root).sharding.0.collections.0 : property "key" is required)"},
      {"hashed key", key(R"([["a", "hashed"]])"), ""},
      {"two ranged pairs", key(R"([["a", 1], ["b", 1]])"), ""},
      {"two pairs with hashed", key(R"([["a", "hashed"], ["b", "hashed"]])"),
       "(root).sharding.0.collections.0.key : value does not satisfy any of the schemas in anyOf"},
      {"pair of three", key(R"([["a", 1, 1]])"),
       "(root).sharding.0.collections.0.key : value does not satisfy any of the schemas in anyOf"},
      {"pair of one", key(R"([["a"]])"),
       "(root).sharding.0.collections.0.key : value does not satisfy any of the schemas in anyOf"},
      {"descending", key(R"([["a", -1]])"),
       "(root).sharding.0.collections.0.key : value does not satisfy any of the schemas in anyOf"},
      {"empty key", key("[]"),
       "(root).sharding.0.collections.0.key : value does not satisfy any of the schemas in anyOf"},
      {"tag range field type", sharded(R"(, "tags": [{"ns": "db.c", "tag": "t",
                                        "min": [{"field": "a", "fieldType": "bool", "value": "1"}]}])"),
       R"((root).sharding.0.tags.0.min.0.fieldType : value must be one of: "string", "integer", "long", "double", "decimal", "date", "timestamp", "oid", "minKey", "maxKey")"},
      {"tag range value missing", sharded(R"(, "tags": [{"max": [{"field": "a", "fieldType": "oid"}]}])"),
       R"((root).sharding.0.tags.0.max.0 : property "value" is required)"},
  });
}

// The three lines are the heading and one line per fault. name comes before processType because
// nlohmann::json keeps object members sorted by key, not because of their order in the patch.
// Check compares the whole text, so the generic tree must give the same order.
TEST(ValidateSyntax, TwoFaultsGiveThreeLines) {
  json doc = WithProcess(R"({"name": "", "processType": "orvox"})");
  EXPECT_EQ(Check(doc),
            "clusterConfig failed to validate:\n"
            "(root).processes.0.name : string does not match the pattern \".+\"\n"
            "(root).processes.0.processType : string does not match the pattern \"^orvo[ds]$\"");
}

TEST(ValidateSyntax, LongValuesAndDeepDocuments) {
  json doc = WithProcess("{}");
  // This value and the process name below are both matched against ".+", and 200000 characters
  // must pass as one would.
  doc["options"]["downloadBase"] = std::string(200000, 'x');
  doc["processes"][0]["name"] = std::string(200000, 'n');
  EXPECT_EQ(Check(doc), "");

  json deep = json::array();
  // Wraps the array 100000 times, a hundred times the limit of 1000. Moving deep keeps each round
  // at constant cost; a copy would walk the whole nest built so far, recursively.
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  // Moved for the same reason. The schema does not forbid further members in options, so the depth
  // is the only thing wrong with this document.
  doc["options"]["nested"] = std::move(deep);
  // The check could not run, so the heading is followed by the validator's own error, with no path
  // and no failure lines.
  EXPECT_EQ(Check(doc), "clusterConfig failed to validate:\nJSON nesting exceeds 1000 levels");
}

}  // namespace validate_syntax_test
}  // namespace orvo::validator::schema
