/*
 * Runs each validation check on small JSON documents and compares the flag, the message and the
 * error it answers with. Most tests are tables handed to RunCases, which decodes a case, derives
 * the expanded values when asked to, calls the check and judges the outcome by the case's Want.
 * Small builders such as ShardDoc, Proc and ConsistencyDoc join JSON text, so a case shows little
 * more than the part under test. Tests that reach the version-key check replace the host name, the
 * resolver and the build choice through ValidationSeams. Later tables pin down which of several
 * faults is reported, and the last test covers CheckSafeForThisHost.
 */
#include "config/validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/build_choice.h"
#include "config/fixture_test.h"
#include "config/validation_this_host.h"
#include "state/testing/fixtures.h"
#include "util/base/format.h"
#include "util/distros/version.h"

namespace orvo::config {
namespace validation_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The JSON texts below write this machine as db1.example.com by hand. The constant has to name the
// same host, or processes meant as local would be passed over and the version-key cases that
// expect a failure would pass.
constexpr const char* kHere = state::test_support::kLocalHost;

// How a case expects a check to answer. `text` is the whole message (or, with `prefix`, its
// start); for an error it is a part of the error's text.
enum class Want { kPass, kFail, kError };
// One row of a table. The text is compared only for kFail and kError; a kPass row leaves it empty,
// and RunCases then demands an empty message by itself.
struct Case {
  const char* name;
  // The whole document, outer braces included, since RunCases decodes it as it stands.
  std::string json;
  Want want;
  std::string text;
  // Looked at only for kFail. It lets a row stop before a long printed document or catalogue
  // instead of spelling that out.
  bool prefix = false;
};

using Check = std::function<CheckOutcome(const ClusterConfig&)>;

// The flag `derive` has to suit the check: the tables of the post-expansion checks pass true,
// those of the pre-expansion checks false. The function returns void because the ASSERT macros
// leave it with a plain return. A failed ASSERT therefore skips the remaining rows of this table,
// while the calling test goes on with its next statement.
void RunCases(const std::vector<Case>& cases, const Check& check, bool derive) {
  for (const auto& c : cases) {
    // The rows share the same EXPECT lines, so a failure could not be told apart by its place in
    // the source; the trace adds the name of the row.
    SCOPED_TRACE(c.name);
    auto doc = test_support::DecodeText(c.json);
    // Guards the dereferences below. A slip in JSON joined by hand shows up here.
    ASSERT_TRUE(doc);
    // Works on the document in place, so it has to come before the check reads it.
    if (derive) test_support::Derive(*doc);
    const CheckOutcome out = check(*doc);
    switch (c.want) {
      // A pass needs all three parts: the flag set, no message and no error. A check that returned
      // true with a leftover message would be caught here.
      case Want::kPass:
        EXPECT_TRUE(out.passed);
        EXPECT_EQ(out.message, "");
        EXPECT_FALSE(out.err) << out.err.Text();
        break;
      // The error is ruled out before the message is compared, so a check that could not be
      // evaluated shows its error text and not merely an unexpected empty message.
      case Want::kFail:
        EXPECT_FALSE(out.passed);
        EXPECT_FALSE(out.err) << out.err.Text();
        if (c.prefix) {
          EXPECT_THAT(out.message, StartsWith(c.text));
        } else {
          EXPECT_EQ(out.message, c.text);
        }
        break;
      // The message has to stay empty, because that is how a caller tells a check that was not
      // evaluated from one that found a fault.
      case Want::kError:
        EXPECT_FALSE(out.passed);
        EXPECT_EQ(out.message, "");
        // An ASSERT, as the next line reads the text of the error and has no meaning without one.
        ASSERT_TRUE(out.err);
        EXPECT_THAT(out.err.Text(), HasSubstr(c.text));
        break;
    }
  }
}

// A deleted user clashes only when the name and one of its databases match. In the clash case
// b@admin differs by name, and the entry for a matches through the second of its databases, x and
// admin. With x alone, a@admin is left untouched and the check passes.
TEST(ValidateUsers, Cases) {
  // The initial password occurs in no expected message. The failing rows compare the whole
  // message, so a message that printed the password would break them.
  const std::string wanted = R"("usersWanted": [{"user": "a", "db": "admin", "initPwd": "SECRET"}])";
  // The need for a drovant user hangs on a non-empty list, not on the presence of "auth" or
  // "usersWanted": an empty list without that user passes.
  RunCases(
      {
          {"no auth", R"({})", Want::kPass, ""},
          {"no usersWanted", R"({"auth": {"autoUser": ""}})", Want::kPass, ""},
          {"empty usersWanted without drovant user", R"({"auth": {"usersWanted": []}})", Want::kPass, ""},
          {"users without drovant user", "{\"auth\": {" + wanted + "}}", Want::kFail,
           "Drovant user needs to be specified if usersWanted is non-empty"},
          {"wanted and deleted",
           "{\"auth\": {\"autoUser\": \"drovant\", " + wanted +
               R"(, "usersDeleted": [{"user": "b", "dbs": ["admin"]}, {"user": "a", "dbs": ["x", "admin"]}]}})",
           Want::kFail, "User a@admin is in usersWanted and usersDeleted (AuthDeletedUser(user=a, dbs=[x admin]))"},
          {"deleted on another database",
           "{\"auth\": {\"autoUser\": \"drovant\", " + wanted + R"(, "usersDeleted": [{"user": "a", "dbs": ["x"]}]}})",
           Want::kPass, ""},
      },
      [](const ClusterConfig& d) { return ValidateUsers(d, nullptr); }, false);
}

// Roles are matched by name and database together. In the failing row r@x and r@d are wanted and
// r@d is deleted, so the message has to name r@d although r@x comes first in the list.
TEST(ValidateRoles, Cases) {
  RunCases(
      {
          {"no roles", R"({})", Want::kPass, ""},
          {"wanted and deleted",
           R"({"roles": [{"role": "r", "db": "x"}, {"role": "r", "db": "d"}], "rolesDeleted": [{"role": "r", "db": "d"}]})",
           Want::kFail, "Role r@d is in both roles and rolesDeleted"},
          {"same name other database",
           R"({"roles": [{"role": "r", "db": "x"}], "rolesDeleted": [{"role": "r", "db": "d"}]})", Want::kPass, ""},
      },
      [](const ClusterConfig& d) { return ValidateRoles(d, nullptr); }, false);
}

// Puts one cluster object into a document that has the process cfg1 and the replica sets rs1 and
// csrs. The sets have no members, which is enough here because the shard check asks only whether
// an id exists. Any other name in a row, such as rs9 or cfg9, is unknown on purpose.
std::string ShardDoc(const std::string& cluster) {
  return R"({"processes": [{"name": "cfg1", "processType": "orvod"}],
             "replicaSets": [{"_id": "rs1", "members": []}, {"_id": "csrs", "members": []}],
             "sharding": [)" +
         cluster + "]}";
}

// Config servers may be given as processes or as a replica set, and either form is enough. An
// empty list together with an empty set name counts as none. The row with shard set rs9 has no
// config servers either, yet expects the message about the shard, which fixes the order of the two
// rules.
TEST(ValidateShards, Cases) {
  RunCases(
      {
          {"config servers by process",
           ShardDoc(R"({"name": "c1", "configServer": ["cfg1"], "shards": [{"_id": "s1", "rs": "rs1"}]})"), Want::kPass,
           ""},
          {"config server replica set only", ShardDoc(R"({"name": "c1", "configServerReplica": "csrs"})"), Want::kPass,
           ""},
          {"unknown shard replica set before missing config servers",
           ShardDoc(R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs9"}]})"), Want::kFail,
           "Shard has rs id = rs9, which does not match any rs in this cluster config : config.ClusterConfig(", true},
          {"dropped collection",
           ShardDoc(
               R"({"name": "c1", "configServer": ["cfg1"], "collections": [{"_id": "db.a"}, {"_id": "db.b", "dropped": true}]})"),
           Want::kFail, "Sharding config = c1 contains collection ns = db.b with dropped equal to true"},
          {"unknown config server process", ShardDoc(R"({"name": "c1", "configServer": ["cfg1", "cfg9"]})"),
           Want::kFail, "Sharding config = c1 references config server process `cfg9` which does not exist"},
          {"unknown config server replica set", ShardDoc(R"({"name": "c1", "configServerReplica": "nope"})"),
           Want::kFail,
           "Sharding config = c1 has config server replica = nope, which does not match any rs in this cluster config : "
           "config.ClusterConfig(",
           true},
          {"no config servers", ShardDoc(R"({"name": "c1", "configServer": [], "configServerReplica": ""})"),
           Want::kFail, "Sharding config = c1 does not specify any config servers"},
      },
      [](const ClusterConfig& d) { return ValidateShards(d, nullptr); }, false);
}

// Before expansion a member's "host" holds a process name, so with the processes a and b fixed
// here a row passes or fails by the names it gives its members.
std::string RsDoc(const std::string& members) {
  return R"({"processes": [{"name": "a"}, {"name": "b"}], "replicaSets": [{"_id": "rs1", "members": [)" + members +
         "]}]}";
}

// Defaults matter in these rows. A member with 0 votes and no priority is reported with priority
// 1, so an absent priority does not count as 0. The value 0.5 has to be refused and printed as
// written; cut to an integer it would become 0 and pass. A numeric host is not an error in this
// check: 5 is printed and matches no process.
TEST(ValidateReplSets, Cases) {
  RunCases(
      {
          {"members name processes", RsDoc(R"({"_id": 0, "host": "a"}, {"_id": 1, "host": "b"})"), Want::kPass, ""},
          {"unknown process", RsDoc(R"({"_id": 0, "host": "a"}, {"_id": 3, "host": "c"})"), Want::kFail,
           "Rs 'rs1' has member '3' with proc name = c, which does not match any process in this cluster config : "
           "config.ClusterConfig(",
           true},
          {"host that is a number", RsDoc(R"({"_id": 2, "host": 5})"), Want::kFail,
           "Rs 'rs1' has member '2' with proc name = 5, which does not match", true},
          {"non-voting member without priority", RsDoc(R"({"_id": 1, "host": "a", "votes": 0})"), Want::kFail,
           "Rs 'rs1' has member '1' with 0 votes and priority 1. Non-voting members must have priority 0"},
          {"non-voting member with a fractional priority",
           RsDoc(R"({"_id": 1, "host": "a", "votes": 0, "priority": 0.5})"), Want::kFail,
           "Rs 'rs1' has member '1' with 0 votes and priority 0.5. Non-voting members must have priority 0"},
          {"non-voting member with priority 0", RsDoc(R"({"_id": 1, "host": "a", "votes": 0, "priority": 0})"),
           Want::kPass, ""},
      },
      [](const ClusterConfig& d) { return ValidateReplSets(d, nullptr); }, false);
}

// The three checks whose messages print the whole document, each with a document part that
// fails it.
std::vector<std::pair<std::string, Check>> DocumentPrintingChecks() {
  // Each text is a run of top-level keys without the outer braces, so that a caller can put it
  // beside its own keys. Callers add "processes" and must not add "replicaSets" or "sharding",
  // which the texts use. The second cluster has no shards, so the walk gets as far as its
  // config-server replica set.
  return {
      {R"("replicaSets": [], "sharding": [{"name": "c1", "shards": [{"_id": "s1", "rs": "rs9"}]}])",
       [](const ClusterConfig& d) { return ValidateShards(d, nullptr); }},
      {R"("replicaSets": [], "sharding": [{"name": "c1", "configServerReplica": "rs9"}])",
       [](const ClusterConfig& d) { return ValidateShards(d, nullptr); }},
      {R"("replicaSets": [{"_id": "rs1", "members": [{"host": "zz"}]}])",
       [](const ClusterConfig& d) { return ValidateReplSets(d, nullptr); }},
  };
}

// Three messages print the whole document, and the read echoes them on standard output.
TEST(ValidateShards, DocumentInMessagesHidesSecrets) {
  // Five secrets at different depths, from top-level sections down to an option nested in a
  // process. Their values share the start SENTINEL, so one search finds a leak of any of them. The
  // process is named a, which leaves the member zz of the third check unmatched.
  const std::string secrets = R"("auth": {"key": "SENTINEL-KEY", "autoUser": "d", "autoPwd": "SENTINEL-PWD"},
      "ssl": {"autoPEMKeyFilePwd": "SENTINEL-PEM"}, "ldap": {"bindQueryPassword": "SENTINEL-LDAP"},
      "processes": [{"name": "a", "processType": "orvod", "args2_6": {"net": {"ssl": {"PEMKeyPassword": "SENTINEL-ARG"}}}}])";
  for (const auto& [json, check] : DocumentPrintingChecks()) {
    SCOPED_TRACE(json);
    auto doc = test_support::DecodeText("{" + secrets + ", " + json + "}");
    const CheckOutcome out = check(*doc);
    EXPECT_FALSE(out.passed);
    // Shows that the document really was printed. Without this the next expectation would also
    // hold for a message that quotes nothing.
    EXPECT_THAT(out.message, HasSubstr("config.ClusterConfig("));
    EXPECT_THAT(out.message, ::testing::Not(HasSubstr("SENTINEL")));
  }
}

// The same messages quote a document of many processes in a readable line: its lists are
// cut, saying how many items were left out.
TEST(ValidateShards, DocumentInMessagesIsCutToAReadableLength) {
  // Thirty processes, p0 to p29, are far more than the message may show. The count is tied to the
  // "29 more" expected below, so the two have to change together.
  std::string processes;
  for (int i = 0; i < 30; ++i) {
    // The separator goes before each item but the first, which keeps the list valid JSON without a
    // trailing comma.
    processes += (i ? ", " : "") + util::Sprintf(R"({"name": "p%v", "processType": "orvod", "hostname": "h%v.example",
        "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/data/p%v"}}})",
                                                 i, i, i);
  }
  for (const auto& [json, check] : DocumentPrintingChecks()) {
    SCOPED_TRACE(json);
    auto doc = test_support::DecodeText(R"({"processes": [)" + processes + "], " + json + "}");
    ASSERT_TRUE(doc);
    const CheckOutcome out = check(*doc);
    EXPECT_FALSE(out.passed);
    EXPECT_THAT(out.message, HasSubstr("Processes=[state.ProcessConfig(Name=p0, "));
    // One process is printed and the rest are counted: 1 + 29 = 30.
    EXPECT_THAT(out.message, HasSubstr(" ... and 29 more]"));
    // The limit covers the whole message, with its lead-in and the other parts of the document, so
    // a second list that was printed uncut could break it too.
    EXPECT_LT(out.message.size(), 2000u);
  }
}

// Makes the version-key check independent of the machine that runs the tests: the host name, the
// resolver and the platform are all given. A test takes its seams from Seams() and may replace
// single parts. SetUp has to run before the check, since part of the local test reads the
// process-wide name and not the seams.
class ValidateOrvoDbVersionKeyTest : public ::testing::Test {
 protected:
  // The same-machine test knows this machine by its process-wide name.
  void SetUp() override { state::test_support::SetLocalHost(); }

  // Every host but this one is unknown to the resolver, so no process there counts as local.
  state::test_support::FakeResolver resolver_{{}};

  // The result points into the fixture, so it may be used within the test body but must not
  // outlive the fixture object.
  ValidationSeams Seams(BuildHost host) {
    ValidationSeams seams;
    seams.local_host = kHere;
    seams.resolver = &resolver_;
    // Calls the real build choice with a given host, so the rules for matching builds are
    // exercised and only the machine is replaced. The host is captured by value because the
    // function object is used after this call has returned and its parameter is gone.
    seams.build_for_version_key = [host](const ClusterConfig& doc, const std::string& key,
                                         const util::DvtContext* ctx) {
      return BuildConfigForVersionKey(doc, key, ctx, host);
    };
    return seams;
  }
  // Describes a Linux host of flavour rhel at version 7.2. The flavour is supplied by a function
  // and not as a value, and an error in reading the version is handed on inside its answer.
  static BuildHost Rhel7() {
    return {"linux", [](const util::DvtContext*) {
              auto [v, err] = util::distros::NewVersionFromStr("7.2", nullptr);
              return util::distros::FlavorAndVersion{"rhel", v, err};
            }};
  }
};

// The catalogue is built around a rhel host: 3.2.8 has only an ubuntu build, which does not suit
// it, while 3.4.2 has a build with an empty flavour, which does. Any other key, such as 9.9.9, is
// not in the catalogue.
std::string KeyDoc(const std::string& processes) {
  return R"({"orvoDbVersions": [
      {"name": "3.2.8", "builds": [{"platform": "linux", "architecture": "amd64", "flavor": "ubuntu", "gitVersion": "g1"}]},
      {"name": "3.4.2", "builds": [{"platform": "linux", "architecture": "amd64", "flavor": "", "gitVersion": "g2"}]}],
    "processes": [)" +
         processes + "]}";
}

// A process is local when its host name is this machine's, is localhost or is absent; a process on
// db9 passes even with an unknown key or none. In the flavour row process a finds the generic
// build of 3.4.2, so the walk goes on to b, whose key 3.2.8 is listed but has no fitting build.
// That gives the same message as a key that is not listed at all.
TEST_F(ValidateOrvoDbVersionKeyTest, Cases) {
  const auto seams = Seams(Rhel7());
  RunCases(
      {
          {"other machines are not looked at",
           KeyDoc(R"({"name": "x", "hostname": "db9.example.com", "version": "nope"},
                                                        {"name": "y", "hostname": "db9.example.com"})"),
           Want::kPass, ""},
          {"generic build", KeyDoc(R"({"name": "a", "hostname": "db1.example.com", "version": "3.4.2"})"), Want::kPass,
           ""},
          {"no version key", KeyDoc(R"({"name": "a", "hostname": "localhost", "version": ""})"), Want::kFail,
           "Process = a does not have a OrvoDb version specified"},
          {"a process without host name is local", KeyDoc(R"({"name": "a", "version": ""})"), Want::kFail,
           "Process = a does not have a OrvoDb version specified"},
          {"only another flavour's build", KeyDoc(R"({"name": "a", "hostname": "db1.example.com", "version": "3.4.2"},
                     {"name": "b", "hostname": "db1.example.com", "version": "3.2.8"})"),
           Want::kFail,
           "OrvoDB version 3.2.8 for process = b was not found in the list of available versions : [ 3.2.8 : ", true},
          {"unknown key", KeyDoc(R"({"name": "a", "hostname": "db1.example.com", "version": "9.9.9"})"), Want::kFail,
           "OrvoDB version 9.9.9 for process = a was not found in the list of available versions : [ 3.2.8 : ", true},
      },
      [&](const ClusterConfig& d) { return ValidateOrvoDbVersionKey(d, nullptr, seams); }, false);
}

// Separates two outcomes of the build choice. No build and no error is a failed check with a
// message; an error from the choice means that the check was not evaluated. The first half also
// compares the whole message, which the table only compares by its start.
TEST_F(ValidateOrvoDbVersionKeyTest, CatalogueListedInFullAndFailedChoiceIsAnError) {
  auto doc = test_support::DecodeText(KeyDoc(R"({"name": "a", "hostname": "db1.example.com", "version": "9.9.9"})"));
  const auto seams = Seams(Rhel7());
  const CheckOutcome out = ValidateOrvoDbVersionKey(*doc, nullptr, seams);
  // The entries' own String() supplies the long parts, so this fixes just the frame and the
  // separator: both versions are listed in document order, with a comma and no space between them.
  EXPECT_EQ(out.message, "OrvoDB version 9.9.9 for process = a was not found in the list of available versions : [ " +
                             doc->OrvoDbVersions[0]->String() + "," + doc->OrvoDbVersions[1]->String() + " ]");

  // A copy with one part replaced. The host name and resolver stay, so process a is still local
  // and the choice is really asked.
  ValidationSeams failing = seams;
  failing.build_for_version_key = [](const ClusterConfig&, const std::string&, const util::DvtContext*) {
    return util::Result<std::shared_ptr<BuildConfig>>{nullptr, util::NewError("boom")};
  };
  const CheckOutcome err = ValidateOrvoDbVersionKey(*doc, nullptr, failing);
  EXPECT_FALSE(err.passed);
  EXPECT_EQ(err.message, "");
  // The cause is kept at the end, after the version key and the process that were being looked at.
  EXPECT_EQ(err.err.Text(), "Error getting build config for version key = 9.9.9, for p = a : boom");
}

// Three replica sets for the consistency checks; `a`..`f` carry the per-process values.
std::string ConsistencyDoc(const std::string& processes, const std::string& rs1_members, const std::string& sharding) {
  // Members refer to processes by name. A value given to d reaches rs2 and one given to e reaches
  // csrs, while the caller decides who belongs to rs1. The set `empty` is in every document built
  // here, so a set without members must pass by itself as long as no shard refers to it.
  return R"({"processes": [)" + processes + R"(],
    "replicaSets": [{"_id": "rs1", "members": [)" +
         rs1_members + R"(]},
                    {"_id": "rs2", "members": [{"host": "d"}]},
                    {"_id": "csrs", "members": [{"host": "e"}]},
                    {"_id": "empty", "members": []}],
    "sharding": [)" +
         sharding + "]}";
}

// The arguments follow the process names. With the usual members of rs1, the first three are that
// set, the fourth is rs2 and the fifth is csrs.
std::string AuthProcs(int a, int b, int c, int d, int e) {
  return util::Sprintf(
      R"({"name": "a", "authSchemaVersion": %d}, {"name": "b", "authSchemaVersion": %d},
         {"name": "c", "authSchemaVersion": %d}, {"name": "d", "authSchemaVersion": %d},
         {"name": "e", "authSchemaVersion": %d})",
      a, b, c, d, e);
}

// The first non-arbiter member gives the reference value of a set. With a=1 as arbiter, b=5 and
// c=3, the message compares c with b and never mentions a. Sets are compared with each other only
// through the shards of a cluster. The row where the shards agree has e=3 against 5 elsewhere and
// still passes, so the config-server set takes no part in this check.
TEST(ValidateConsistentAuthSchemaVersions, Cases) {
  // Here process a comes first and is no arbiter, so a is the process the others are compared
  // with.
  const std::string abc = R"({"host": "a"}, {"host": "b"}, {"host": "c"})";
  // The same three members, but the reference moves from a to b because a is an arbiter.
  const std::string arbiter_first = R"({"host": "a", "arbiterOnly": true}, {"host": "b"}, {"host": "c"})";
  // Three answers lie close together here. Members that are all arbiters are an error, as no
  // reference can be found. A host that is not text is an error too, with a different wording for
  // the first member and for a later one. A shard that names an unknown set, or one without
  // members, is a failed check, and both get the same message.
  RunCases(
      {
          {"one version", ConsistencyDoc(AuthProcs(5, 5, 5, 5, 3), abc, ""), Want::kPass, ""},
          {"differing member", ConsistencyDoc(AuthProcs(5, 5, 3, 5, 5), abc, ""), Want::kFail,
           "Inconsistent auth schema versions in replica set `rs1` .  Process `c` has auth schema version 3 but process "
           "`a` has auth schema version 5"},
          {"arbiters are not compared",
           ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5),
                          R"({"host": "a"}, {"host": "b", "arbiterOnly": true}, {"host": "c"})", ""),
           Want::kPass, ""},
          {"reference from the first non-arbiter", ConsistencyDoc(AuthProcs(1, 5, 3, 5, 5), arbiter_first, ""),
           Want::kFail,
           "Inconsistent auth schema versions in replica set `rs1` .  Process `c` has auth schema version 3 but process "
           "`b` has auth schema version 5"},
          {"arbiters only",
           ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5),
                          R"({"host": "a", "arbiterOnly": true}, {"host": "b", "arbiterOnly": true})", ""),
           Want::kError,
           "Error getting first non-arbiter process name : Unable to find non-arbiter member of repl set : "},
          {"first member's host not text", ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5), R"({"host": 7})", ""), Want::kError,
           "Error getting first non-arbiter process name : Expected host field of first member of replSet rs1 to have a "
           "string value but was instead 7 (float64)"},
          {"later member's host not text",
           ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5), R"({"host": "a"}, {"host": "b"}, {"host": true})", ""),
           Want::kError,
           "Expected host field of member 1 of replSet rs1 to have a string value but was instead true (bool)"},
          {"shards agree",
           ConsistencyDoc(
               AuthProcs(5, 5, 5, 5, 3), abc,
               R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "rs2"}], "configServerReplica": "csrs"})"),
           Want::kPass, ""},
          {"shards differ",
           ConsistencyDoc(AuthProcs(5, 5, 5, 3, 5), abc,
                          R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "rs2"}]})"),
           Want::kFail,
           "Inconsistent auth schema versions in cluster `c1`.  Replica set `rs1` has auth schema version 5 but replica "
           "set `rs2` has auth schema version 3"},
          {"shard of a replica set without members",
           ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5), abc,
                          R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "empty"}]})"),
           Want::kFail, "Shard `s2` in cluster `c1` refers to replica set `empty` that does not exist"},
          {"first shard unknown",
           ConsistencyDoc(AuthProcs(5, 5, 5, 5, 5), abc, R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs9"}]})"),
           Want::kFail, "Shard `s1` in cluster `c1` refers to replica set `rs9` that does not exist"},
      },
      [](const ClusterConfig& d) { return ValidateConsistentAuthSchemaVersions(d, nullptr); }, false);
}

// A null pointer leaves the key out, while "" writes an empty value; the rows use both. There is
// no argument for c, so the members given to rs1 have to be a and b.
std::string FcvProcs(const char* a, const char* b, const char* d, const char* e) {
  auto one = [](const char* name, const char* v) {
    // The two forms differ by the whole key and not just by its value, which is why there are two
    // templates.
    return v ? util::Sprintf(R"({"name": "%v", "featureCompatibilityVersion": "%v"})", name, v)
             : util::Sprintf(R"({"name": "%v"})", name);
  };
  return one("a", a) + "," + one("b", b) + "," + one("d", d) + "," + one("e", e);
}

// An absent value is compared as 3.2 but printed as it is, so the message against 3.4 shows an
// empty pair of backquotes. Unlike the auth schema check, this one includes the config-server set:
// with 3.4 on both shards and nothing on e, the cluster fails. A cluster without shards has no
// reference set and is left alone, even when its config-server set does not exist.
TEST(ValidateConsistentFeatureCompatibilityVersions, Cases) {
  const std::string ab = R"({"host": "a"}, {"host": "b"})";
  // Shard s1 comes first, so rs1 is the set that the messages compare the others with.
  const std::string cluster =
      R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "rs2"}], "configServerReplica": "csrs"})";
  RunCases(
      {
          {"absent equals 3.2", ConsistencyDoc(FcvProcs(nullptr, "3.2", nullptr, nullptr), ab, ""), Want::kPass, ""},
          {"absent differs from 3.4", ConsistencyDoc(FcvProcs(nullptr, "3.4", nullptr, nullptr), ab, ""), Want::kFail,
           "Inconsistent featureCompatibilityVersions in replica set `rs1` .  Process `b` has featureCompatibilityVersion "
           "`3.4` but process `a` has featureCompatibilityVersion ``"},
          {"cluster with its config servers agreeing",
           ConsistencyDoc(FcvProcs("3.4", "3.4", "3.4", "3.4"), ab, cluster), Want::kPass, ""},
          {"config servers without a value", ConsistencyDoc(FcvProcs("3.4", "3.4", "3.4", nullptr), ab, cluster),
           Want::kFail,
           "Inconsistent featureCompatibilityVersions in cluster `c1`.  Replica set `rs1` has featureCompatibilityVersion "
           "`3.4` but replica set `csrs` has featureCompatibilityVersion ``"},
          {"shards differ", ConsistencyDoc(FcvProcs("3.4", "3.4", "", "3.4"), ab, cluster), Want::kFail,
           "Inconsistent featureCompatibilityVersions in cluster `c1`.  Replica set `rs1` has featureCompatibilityVersion "
           "`3.4` but replica set `rs2` has featureCompatibilityVersion ``"},
          {"unknown config-server replica set",
           ConsistencyDoc(FcvProcs(nullptr, nullptr, nullptr, nullptr), ab,
                          R"({"name": "c1", "shards": [{"_id": "s1", "rs": "rs1"}], "configServerReplica": "nope"})"),
           Want::kFail, "CSRS in cluster `c1` refers to replica set `nope` that does not exist"},
          {"cluster without shards is passed over",
           ConsistencyDoc(FcvProcs(nullptr, nullptr, nullptr, nullptr), ab,
                          R"({"name": "c1", "configServerReplica": "nope"})"),
           Want::kPass, ""},
      },
      [](const ClusterConfig& d) { return ValidateConsistentFeatureCompatibilityVersions(d, nullptr); }, false);
}

// The text in `extra` lands inside "args2_6" right after "net", so it has to bring its own leading
// comma. The version matters as well: for 3.2.8 the port is read from net.port, where this
// template puts it.
std::string Proc(const std::string& name, const std::string& host, int port, const std::string& extra = "") {
  return util::Sprintf(R"({"name": "%v", "processType": "orvod", "version": "3.2.8", "hostname": "%v",
                           "args2_6": {"net": {"port": %d}%v}})",
                       name, host, port, extra);
}

// Host names are compared byte for byte, so db1 and DB1 do not clash on the same port. An empty
// host name and an absent one are equal, and both print as (1, ). Disabled processes take part.
// The wording of the error tells whether the port was not found on the first process (p) or on a
// later one (otherP).
TEST(ValidateHostPorts, Cases) {
  RunCases(
      {
          {"host names differ in case only",
           "{\"processes\": [" + Proc("a", "db1", 27017) + "," + Proc("b", "DB1", 27017) + "]}", Want::kPass, ""},
          {"same host and port",
           "{\"processes\": [" + Proc("a", "db1", 27017) + "," + Proc("b", "db2", 27017) + "," +
               Proc("c", "db1", 27017) + "]}",
           Want::kFail,
           "Should not have multiple processes with same host port. Process a has host port = (27017, db1), Process c "
           "has host port = (27017, db1)"},
          {"disabled processes count too",
           R"({"processes": [{"name": "a", "disabled": true, "processType": "orvod", "version": "3.2.8", "hostname": "", "args2_6": {"net": {"port": 1}}},
                             {"name": "b", "processType": "orvod", "version": "3.2.8", "args2_6": {"net": {"port": 1}}}]})",
           Want::kFail,
           "Should not have multiple processes with same host port. Process a has host port = (1, ), Process b has host "
           "port = (1, )"},
          {"first without port",
           R"({"processes": [{"name": "a", "processType": "orvod", "version": "3.2.8", "args2_6": {"net": {"bindIp": "x"}}}]})",
           Want::kError, "Error getting port for p = a : port not found in args = "},
          {"later without port",
           "{\"processes\": [" + Proc("a", "db1", 27017) +
               R"(, {"name": "b", "processType": "orvod", "version": "3.2.8", "args2_6": {"net": {"bindIp": "x"}}}]})",
           Want::kError, "Error getting port for otherP = b : port not found in args = "},
      },
      [](const ClusterConfig& d) { return ValidateHostPorts(d, nullptr); }, true);
}

// The error for a process without a port prints its option tree, and this tree holds a password.
TEST(ValidateHostPorts, OptionTreeInMessageHidesPasswords) {
  auto doc = test_support::DecodeText(
      R"({"processes": [{"name": "a", "processType": "orvod", "version": "3.2.8",
          "args2_6": {"net": {"ssl": {"PEMKeyPassword": "SENTINEL-PW"}}}}]})");
  test_support::Derive(*doc);
  const CheckOutcome out = ValidateHostPorts(*doc, nullptr);
  ASSERT_TRUE(out.err);
  // The name of the option has to be there, which proves that the tree was printed and gives the
  // next expectation something to test.
  EXPECT_THAT(out.err.Text(), HasSubstr("PEMKeyPassword"));
  EXPECT_THAT(out.err.Text(), ::testing::Not(HasSubstr("SENTINEL-PW")));
}

// Membership is looked up as host:port without regard to case, so db1 matches the member
// DB1:27017, in contrast to the port check, which keeps db1 and DB1 apart. The port has to match
// as well: 27017 is not found in a set that holds only db1:27018. A disabled process is skipped
// before its set is looked up, so its unknown rs9 does no harm.
TEST(ValidateDesiredReplSets, Cases) {
  // Meant for the last argument of Proc, hence the leading comma.
  const std::string rs = R"(, "replication": {"replSetName": "rs1"})";
  RunCases(
      {
          {"member by host:port in another case",
           "{\"processes\": [" + Proc("a", "db1", 27017, rs) +
               R"(], "replicaSets": [{"_id": "rs1", "members": [{"host": "DB1:27017"}]}]})",
           Want::kPass, ""},
          {"unknown replica set", "{\"processes\": [" + Proc("a", "db1", 27017, rs) + R"(], "replicaSets": []})",
           Want::kFail, "ReplSetId \"rs1\" is not in ClusterConfig for process p = a"},
          {"not a member",
           "{\"processes\": [" + Proc("a", "db1", 27017, rs) +
               R"(], "replicaSets": [{"_id": "rs1", "members": [{"host": "db1:27018"}]}]})",
           Want::kFail, "ReplConfig for ReplSetId \"rs1\" does not contain process p = a"},
          {"disabled process skipped",
           R"({"processes": [{"name": "a", "disabled": true, "processType": "orvod", "version": "3.2.8", "hostname": "db1",
                              "args2_6": {"net": {"port": 1}, "replication": {"replSetName": "rs9"}}}]})",
           Want::kPass, ""},
          {"no port",
           R"({"processes": [{"name": "a", "processType": "orvod", "version": "3.2.8", "hostname": "db1",
                              "args2_6": {"replication": {"replSetName": "rs1"}}}],
               "replicaSets": [{"_id": "rs1", "members": [{"host": "db1:27017"}]}]})",
           Want::kError, "Error getting port for process p = a : "},
      },
      [](const ClusterConfig& d) { return ValidateDesiredReplSets(d, nullptr); }, true);
}

// These processes have no host name and all use port 1. That is fine for a check which never
// compares ports, but two of them in one document would fail ValidateHostPorts, so they cannot be
// used for the whole post-expansion sequence.
std::string UrlProc(const std::string& name, const std::string& rs, const std::string& url) {
  return util::Sprintf(R"({"name": "%v", "processType": "orvod", "version": "3.2.8", "backupRestoreUrl": "%v",
                           "args2_6": {"net": {"port": 1}, "replication": {"replSetName": "%v"}}})",
                       name, url, rs);
}

// The first process of a set gives the expected URL, even an empty one: with a empty and b at u,
// it is b that is reported and the expected URL prints as nothing. Different sets may have
// different URLs, as rs1 at u1 and rs2 at u2 show.
TEST(ValidateBackupRestoreUrls, Cases) {
  // The sets are listed without members. The processes are still grouped, so the grouping goes by
  // each process's own replSetName option and not by the member lists.
  const std::string sets = R"("replicaSets": [{"_id": "rs0", "members": []}, {"_id": "rs1", "members": []}])";
  RunCases(
      {
          {"one url per set",
           "{" + sets + ", \"processes\": [" + UrlProc("a", "rs1", "u1") + "," + UrlProc("b", "rs2", "u2") + "," +
               UrlProc("c", "rs1", "u1") + "]}",
           Want::kPass, ""},
          {"differing url",
           "{" + sets + ", \"processes\": [" + UrlProc("a", "rs1", "u1") + "," + UrlProc("b", "rs1", "u2") + "]}",
           Want::kFail,
           "Backup restore urls must match for all processes in a ReplSet backup restore url :u2 for process :b does not "
           "match expected url :u1"},
          {"first without url",
           "{" + sets + ", \"processes\": [" + UrlProc("a", "rs1", "") + "," + UrlProc("b", "rs1", "u") + "]}",
           Want::kFail,
           "Backup restore urls must match for all processes in a ReplSet backup restore url :u for process :b does not "
           "match expected url :"},
      },
      [](const ClusterConfig& d) { return ValidateBackupRestoreUrls(d, nullptr); }, true);
}

// Here `repair` is a complete JSON object and goes in unquoted, so "{}" means no repair settings.
// No host name is written; two processes from this helper clash in the port check unless they are
// given different ports.
std::string VersionProc(const std::string& name, const std::string& type, const std::string& version,
                        const std::string& engine, const std::string& repair, int port = 1) {
  // An empty engine leaves the storage section out altogether instead of writing an empty name.
  // The leading comma is needed because the text follows the port option.
  const std::string storage = engine.empty() ? "" : ", \"storage\": {\"engine\": \"" + engine + "\"}";
  // Before 2.6 the port option is a top-level key.
  const std::string port_option = version.starts_with("2.4") ? util::Sprintf(R"("port": %d)", port)
                                                             : util::Sprintf(R"("net": {"port": %d})", port);
  return util::Sprintf(R"({"name": "%v", "processType": "%v", "version": "%v", "repair": %v,
                           "args2_6": {%v%v}})",
                       name, type, version, repair, port_option, storage);
}

// 2.6.0 is the lowest version that the rows accept. Process b is disabled and still refused,
// unlike in the replica-set membership check, which skips disabled processes.
TEST(ValidateSupportedOrvoVersion, Cases) {
  RunCases(
      {
          {"2.6 and later",
           "{\"processes\": [" + VersionProc("a", "orvod", "2.6.0", "", "{}") + "," +
               VersionProc("b", "orvos", "3.4.2", "", "{}") + "]}",
           Want::kPass, ""},
          {"2.4, disabled too",
           "{\"processes\": [" + VersionProc("a", "orvod", "2.6.0", "", "{}") +
               R"(, {"name": "b", "disabled": true, "processType": "orvod", "version": "2.4.9"}]})",
           Want::kFail, "Process `b` is an unsupported version orvodb (2.4.9-abc())"},
      },
      [](const ClusterConfig& d) { return ValidateSupportedOrvoVersion(d, nullptr); }, true);
}

// The rule needs three things at once: version 3.0 or later, an engine other than mmapv1, and a
// database entry that keeps files. Each passing row takes away one of them. An empty engine is not
// mmapv1, so the router row errs and its message has two spaces where the name would be. A
// violation is an error here, hence kError and not kFail.
TEST(ValidateRepairConfigs, Cases) {
  // Either of the two settings is enough to trigger the rule; the router row below uses the other
  // one.
  const std::string keep = R"({"db1": {"backupOriginalFiles": true}})";
  RunCases(
      {
          {"2.6 data server", "{\"processes\": [" + VersionProc("a", "orvod", "2.6.0", "", keep) + "]}", Want::kPass,
           ""},
          {"3.0 on mmapv1", "{\"processes\": [" + VersionProc("a", "orvod", "3.0.12", "mmapv1", keep) + "]}",
           Want::kPass, ""},
          {"nothing kept",
           "{\"processes\": [" + VersionProc("a", "orvod", "3.0.12", "tinderVole", R"({"db1": {}})") + "]}",
           Want::kPass, ""},
          {"3.0 on another engine",
           "{\"processes\": [" + VersionProc("a", "orvod", "3.0.12", "tinderVole", keep) + "]}", Want::kError,
           "Process with name a uses tinderVole as the storage engine and has repair config "},
          {"router at 3.0",
           "{\"processes\": [" +
               VersionProc("r", "orvos", "3.0.12", "", R"({"x": {"preserveClonedFilesOnFailure": true}})") + "]}",
           Want::kError, "Process with name r uses  as the storage engine and has repair config "},
      },
      [](const ClusterConfig& d) { return ValidateRepairConfigs(d, nullptr); }, true);
}

// The table compares the beginning of this message and this test its end, which names the
// database. The printed repair settings between them are left open.
TEST(ValidateRepairConfigs, MessageEnds) {
  auto doc = test_support::DecodeText(
      "{\"processes\": [" +
      VersionProc("a", "orvod", "3.0.12", "tinderVole", R"({"db1": {"backupOriginalFiles": true}})") + "]}");
  test_support::Derive(*doc);
  const CheckOutcome out = ValidateRepairConfigs(*doc, nullptr);
  ASSERT_TRUE(out.err);
  EXPECT_THAT(
      out.err.Text(),
      ::testing::EndsWith(" for database with name db1. To have preserveClonedFilesOnFailure and/or "
                          "backupOriginalFiles set to true with OrvoDB 3.0+ you must use the mmapv1 storage engine."));
}

// Each failing row holds more than one fault, so the expected answer shows which check ran first.
// In the last row the only member of rs1 is an arbiter, which the auth schema check would answer
// with its own error; the version-key error appears instead, so the sequence stopped there.
TEST(PreExpansionValidateSemantics, FirstFailingCheckDecides) {
  state::test_support::SetLocalHost();
  state::test_support::FakeResolver resolver({});
  ValidationSeams seams;
  seams.local_host = kHere;
  seams.resolver = &resolver;
  // Counts the calls of the build choice over all rows of the table.
  int choices = 0;
  // Always errs, so a row in which a local process gets this far cannot pass. Captures by
  // reference to reach the counter, which outlives the table run.
  seams.build_for_version_key = [&](const ClusterConfig&, const std::string&, const util::DvtContext*) {
    ++choices;
    return util::Result<std::shared_ptr<BuildConfig>>{nullptr, util::NewError("boom")};
  };
  const std::string local = R"({"name": "a", "hostname": "db1.example.com", "version": "3.2.8"})";
  RunCases(
      {
          {"all pass", R"({"processes": [{"name": "x", "hostname": "db9.example.com", "version": "k"}]})", Want::kPass,
           ""},
          {"roles before replica sets and version keys",
           "{\"processes\": [" + local +
               R"(], "roles": [{"role": "r", "db": "d"}], "rolesDeleted": [{"role": "r", "db": "d"}],
                  "replicaSets": [{"_id": "rs1", "members": [{"host": "zz"}]}]})",
           Want::kFail, "Role r@d is in both roles and rolesDeleted"},
          {"replica sets before version keys",
           "{\"processes\": [" + local + R"(], "replicaSets": [{"_id": "rs1", "members": [{"host": "zz"}]}]})",
           Want::kFail, "Rs 'rs1' has member '0' with proc name = zz", true},
          {"version-key error ends the sequence",
           "{\"processes\": [" + local +
               R"(], "replicaSets": [{"_id": "rs1", "members": [{"host": "a", "arbiterOnly": true}]}]})",
           Want::kError, "Error getting build config for version key = 3.2.8, for p = a : boom"},
      },
      [&](const ClusterConfig& d) { return PreExpansionValidateSemantics(d, nullptr, seams); }, false);
  // Only the last row gets as far as the choice. The first has no local process, and the two
  // between fail in an earlier check. A higher count would mean that the version-key check ran
  // although the answer was already settled.
  EXPECT_EQ(choices, 1);
}

// The order shows by giving documents a later fault as well. Two 2.4.9 processes without host name
// on port 1 are both unsupported and in conflict, and the conflict is reported. In the next row
// port 2 for b removes the conflict, so the version of a is reported before the repair settings of
// b. The last row checks that the error passes through the sequence with an empty message.
TEST(PostExpansionValidateSemantics, FirstFailingCheckDecides) {
  const std::string keep = R"({"db1": {"backupOriginalFiles": true}})";
  RunCases(
      {
          {"all pass", "{\"processes\": [" + Proc("a", "db1", 1) + "," + Proc("b", "db1", 2) + "]}", Want::kPass, ""},
          {"host ports before versions",
           "{\"processes\": [" + VersionProc("a", "orvod", "2.4.9", "", "{}") + "," +
               VersionProc("b", "orvod", "2.4.9", "", "{}") + "]}",
           Want::kFail, "Should not have multiple processes with same host port.", true},
          {"unsupported version before repair settings",
           "{\"processes\": [" + VersionProc("a", "orvod", "2.4.9", "", "{}") + "," +
               VersionProc("b", "orvod", "3.0.12", "tinderVole", keep, 2) + "]}",
           Want::kFail, "Process `a` is an unsupported version orvodb (2.4.9-abc())"},
          {"repair settings give flag false, no message and the error",
           "{\"processes\": [" + VersionProc("a", "orvod", "3.0.12", "tinderVole", keep) + "]}", Want::kError,
           "Process with name a uses tinderVole as the storage engine"},
      },
      [](const ClusterConfig& d) { return PostExpansionValidateSemantics(d, nullptr); }, true);
}

// Documents with several faults: each check reports the one its document-order walk meets
// first (pairs by their first process, replica sets in their own order, the first process
// of a name), whatever structures it keeps on the way.
TEST(SeveralFaults, FirstFailureMetInDocumentOrder) {
  const std::string rs = R"(, "replication": {"replSetName": "rs1"})";
  // Its options hold no port, so asking for it gives an error. Where this process stands in the
  // list decides whether the error or a conflict is met first.
  const std::string no_port = R"({"name": "np", "processType": "orvod", "version": "3.2.8", "hostname": "h1",
                                  "args2_6": {"net": {"bindIp": "x"}}})";
  // The answers are those of comparing each process with all later ones. In the first row c and d
  // complete a pair before e is reached, yet b and e are expected, because b comes before c. In
  // the fourth row x has no twin, but comparing x with the rest reads every port, so np errs
  // before b is compared with c. A single pass that stops at the first repeated host and port
  // would get both rows wrong.
  RunCases(
      {
          {"host ports: the earliest process with a later twin",
           "{\"processes\": [" + Proc("a", "h1", 1) + "," + Proc("b", "h2", 1) + "," + Proc("c", "h2", 2) + "," +
               Proc("d", "h2", 2) + "," + Proc("e", "h2", 1) + "]}",
           Want::kFail,
           "Should not have multiple processes with same host port. Process b has host port = (1, h2), Process e has "
           "host port = (1, h2)"},
          {"host ports: a twin of the first process before a later process without port",
           "{\"processes\": [" + Proc("a", "h1", 1) + "," + Proc("b", "h1", 1) + "," + no_port + "]}", Want::kFail,
           "Should not have multiple processes with same host port. Process a has host port = (1, h1), Process b has "
           "host port = (1, h1)"},
          {"host ports: a process without port before the first process's twin",
           "{\"processes\": [" + Proc("a", "h1", 1) + "," + no_port + "," + Proc("b", "h1", 1) + "]}", Want::kError,
           "Error getting port for otherP = np : port not found in args = "},
          {"host ports: a process without port anywhere before twins of later processes",
           "{\"processes\": [" + Proc("x", "h9", 5) + "," + Proc("b", "h1", 1) + "," + Proc("c", "h1", 1) + "," +
               no_port + "]}",
           Want::kError, "Error getting port for otherP = np : port not found in args = "},
          {"host ports: the first process without port",
           "{\"processes\": [" + no_port + "," + Proc("b", "h1", 1) + "," + Proc("c", "h1", 1) + "]}", Want::kError,
           "Error getting port for p = np : port not found in args = "},
      },
      [](const ClusterConfig& d) { return ValidateHostPorts(d, nullptr); }, true);

  const std::string sets = R"("replicaSets": [{"_id": "rs0", "members": []}, {"_id": "rs1", "members": []}])";
  // In the first row the mismatch in rs1 comes earlier among the processes, but rs0 is listed
  // first and so decides. In the second, nv has no version and its set name cannot be read; that
  // error wins over the mismatch of a and b, so the names are read before URLs are compared.
  // Without replica sets nothing is read, and the same kind of process passes.
  RunCases(
      {
          {"urls: replica sets in their own order",
           "{" + sets + ", \"processes\": [" + UrlProc("a", "rs1", "u1") + "," + UrlProc("b", "rs1", "u2") + "," +
               UrlProc("c", "rs0", "v1") + "," + UrlProc("d", "rs0", "v2") + "]}",
           Want::kFail,
           "Backup restore urls must match for all processes in a ReplSet backup restore url :v2 for process :d does not "
           "match expected url :v1"},
          {"urls: an unreadable replica-set name anywhere before any mismatch",
           "{" + sets + ", \"processes\": [" + UrlProc("a", "rs0", "u1") + "," + UrlProc("b", "rs0", "u2") +
               R"(, {"name": "nv", "processType": "orvod", "args2_6": {"replication": {"replSetName": "rs0"}}}]})",
           Want::kError, "Error retrieving processes for ReplSet :rs0 : "},
          {"urls: no replica sets, nothing read",
           R"({"replicaSets": [], "processes": [{"name": "nv", "processType": "orvod"}]})", Want::kPass, ""},
      },
      [](const ClusterConfig& d) { return ValidateBackupRestoreUrls(d, nullptr); }, true);

  // When an id occurs twice, the first set counts. The second rs1 does hold h1:1, the address of
  // a, so a lookup that kept the last set of an id would let this document pass.
  RunCases(
      {
          {"replica-set membership: processes in document order",
           "{\"processes\": [" + Proc("a", "h1", 1, R"(, "replication": {"replSetName": "rs9"})") + "," +
               Proc("b", "h2", 1, R"(, "replication": {"replSetName": "rs8"})") + R"(], "replicaSets": []})",
           Want::kFail, "ReplSetId \"rs9\" is not in ClusterConfig for process p = a"},
          {"replica-set membership: the first set of an id",
           "{\"processes\": [" + Proc("a", "h1", 1, rs) +
               R"(], "replicaSets": [{"_id": "rs1", "members": [{"host": "h1:2"}]}, {"_id": "rs1", "members": [{"host": "h1:1"}]}]})",
           Want::kFail, "ReplConfig for ReplSetId \"rs1\" does not contain process p = a"},
      },
      [](const ClusterConfig& d) { return ValidateDesiredReplSets(d, nullptr); }, true);

  // Both sets are faulty: rs1 has the member zz, which no process carries, and the values of c and
  // d in rs2 differ.
  const std::string two_sets =
      R"("replicaSets": [{"_id": "rs1", "members": [{"host": "a"}, {"host": "b"}, {"host": "zz"}]},
                                                  {"_id": "rs2", "members": [{"host": "c"}, {"host": "d"}]}])";
  // The name b occurs twice, with 5 and then 3. The first one counts; with the second the message
  // would name b. The walk then reaches zz, which has no process and is taken as version 0, and 0
  // against the 5 of a is the reported fault. The mismatch of 5 and 1 in rs2 comes too late.
  RunCases(
      {
          {"auth schema: the first process of a name, replica sets in order",
           R"({"processes": [{"name": "a", "authSchemaVersion": 5}, {"name": "b", "authSchemaVersion": 5},
                             {"name": "b", "authSchemaVersion": 3}, {"name": "c", "authSchemaVersion": 5},
                             {"name": "d", "authSchemaVersion": 1}], )" +
               two_sets + "}",
           Want::kFail,
           "Inconsistent auth schema versions in replica set `rs1` .  Process `zz` has auth schema version 0 but process "
           "`a` has auth schema version 5"},
      },
      [](const ClusterConfig& d) { return ValidateConsistentAuthSchemaVersions(d, nullptr); }, false);

  // The ids are chosen against alphabetical order: rs1 stands before rs0 and c1 before c0. A walk
  // over sorted names would report x or rs9 and not y or rs8.
  RunCases(
      {
          {"members: sets and members in document order",
           R"({"processes": [{"name": "a"}, {"name": "a"}],
               "replicaSets": [{"_id": "rs1", "members": [{"_id": 0, "host": "a"}, {"_id": 1, "host": "y"}]},
                               {"_id": "rs0", "members": [{"_id": 0, "host": "x"}]}]})",
           Want::kFail, "Rs 'rs1' has member '1' with proc name = y, which does not match any process", true},
          {"shards: clusters and shards in document order",
           R"({"replicaSets": [{"_id": "rs1", "members": []}],
               "sharding": [{"name": "c1", "configServerReplica": "rs1", "shards": [{"_id": "s1", "rs": "rs1"}, {"_id": "s2", "rs": "rs8"}]},
                            {"name": "c0", "configServerReplica": "rs1", "shards": [{"_id": "s3", "rs": "rs9"}]}]})",
           Want::kFail, "Shard has rs id = rs8, which does not match any rs in this cluster config", true},
      },
      [](const ClusterConfig& d) {
        // One table serves two checks. The document with faulty members is answered by the first;
        // the sharding document has a set without members, so it passes that one and reaches
        // ValidateShards.
        CheckOutcome out = ValidateReplSets(d, nullptr);
        return out.passed ? ValidateShards(d, nullptr) : out;
      },
      false);
}

// The answer has to be b, which rules out both the first entry and the last.
TEST(FirstNonArbiterProcess, SkipsArbiters) {
  auto doc = test_support::DecodeText(
      R"({"replicaSets": [{"_id": "rs1", "members": [{"host": "a", "arbiterOnly": true}, {"host": "b"}, {"host": "c"}]}]})");
  auto [name, err] = firstNonArbiterProcess(*doc->ReplicaSets[0], nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(name, "b");
}

// The safe forms a command needs before it writes this host's files.
TEST(CheckSafeForThisHost, Cases) {
  // RunCases cannot serve here because this function returns a bare error and not a CheckOutcome.
  // An empty `error` is therefore the sign for an accepted document.
  struct SafeCase {
    const char* name;
    std::string json;
    std::string error;  // "" for a safe document
  };
  auto procs = [](const std::string& list) { return "{\"processes\": [" + list + "]}"; };
  auto proc = [](const std::string& name, const std::string& type, const std::string& host) {
    // The name goes through JsonQuote, which brings its own quotes, because some rows put a line
    // feed into it. The type and the host are inserted as they are and have to be plain text.
    return util::Sprintf(R"({"name": %v, "processType": "%v", "hostname": "%v"})", util::JsonQuote(name), type, host);
  };
  // The longest name follows from the file name: "orvos-" has 6 bytes and ".conf" 5, so 244 gives
  // 255 and fits, while 245 gives 256 and is refused. One name may be used once for each type, as
  // the type is part of the file name. Processes of other hosts are not looked at, and host names
  // are compared with case, so DB1.example.com is another host. In uiBaseUrl a tab is accepted
  // while other control characters are refused.
  const std::vector<SafeCase> cases = {
      {"safe names", procs(proc("rs1_a-0.b", "orvod", kHere) + "," + proc("rs1_a-0.b", "orvos", kHere)), ""},
      {"another host's names are not ours",
       procs(proc("x;reboot", "orvox", "db2.example.com") + "," + proc("a", "orvod", "db2.example.com") + "," +
             proc("a", "orvod", "db2.example.com")),
       ""},
      {"a host name in another case is another host", procs(proc("../x", "orvod", "DB1.example.com")), ""},
      {"unknown type", procs(proc("a", "orvox", kHere)),
       "Process \"a\" has the type \"orvox\"; only \"orvod\" and \"orvos\" are known"},
      {"shell in the name", procs(proc("x$(reboot)", "orvod", kHere)),
       "Process name \"x$(reboot)\" cannot form a file name: it must match [A-Za-z0-9][A-Za-z0-9._-]*"},
      {"path in the name", procs(proc("../x", "orvod", kHere)), "Process name \"../x\" cannot form a file name"},
      {"slash in the name", procs(proc("a/b", "orvod", kHere)), "Process name \"a/b\" cannot form a file name"},
      {"leading dot", procs(proc(".a", "orvod", kHere)), "Process name \".a\" cannot form a file name"},
      {"newline in the name", procs(proc("a\nb", "orvod", kHere)), "Process name \"a\\nb\" cannot form a file name"},
      {"empty name", procs(proc("", "orvod", kHere)), "Process name \"\" cannot form a file name"},
      {"longest name whose files fit", procs(proc(std::string(244, 'n'), "orvod", kHere)), ""},
      {"name one byte too long for its files", procs(proc(std::string(245, 'n'), "orvos", kHere)),
       "Process name \"" + std::string(245, 'n') +
           "\" is too long: the name of its configuration file (orvos-<name>.conf) would have 256 bytes, more than "
           "the 255 a file name may have"},
      {"same type and name twice",
       procs(proc("a", "orvod", kHere) + "," + proc("b", "orvod", kHere) + "," + proc("a", "orvod", kHere)),
       "Two processes of this host have the type orvod and the name \"a\"; their files would overwrite each other"},
      {"line feed in uiBaseUrl", R"({"uiBaseUrl": "https://ui\n# x: y"})",
       "uiBaseUrl \"https://ui\\n# x: y\" holds a line break; it cannot go into the header of a configuration file"},
      {"carriage return in uiBaseUrl", R"({"uiBaseUrl": "https://ui\rx"})", "holds a line break"},
      {"line separator in uiBaseUrl", "{\"uiBaseUrl\": \"https://ui\xE2\x80\xA8x\"}", "holds a line break"},
      {"plain uiBaseUrl", R"({"uiBaseUrl": "https://ui.example.com/a?b=c"})", ""},
      {"tab and text beyond ASCII in uiBaseUrl", R"({"uiBaseUrl": "https://ui/\t\u00e4\u20ac"})", ""},
      {"vertical tab in uiBaseUrl", R"({"uiBaseUrl": "https://ui\u000bx"})",
       "uiBaseUrl \"https://ui\\vx\" holds a control character; it cannot go into the header of a configuration "
       "file"},
      {"NUL in uiBaseUrl", R"({"uiBaseUrl": "https://ui\u0000x"})", "holds a control character"},
      {"escape in uiBaseUrl", R"({"uiBaseUrl": "https://ui\u001b[2Jx"})", "holds a control character"},
      {"DEL in uiBaseUrl", R"({"uiBaseUrl": "https://ui\u007fx"})", "holds a control character"},
      {"C1 control in uiBaseUrl", R"({"uiBaseUrl": "https://ui\u0090x"})", "holds a control character"},
      {"U+FFFE in uiBaseUrl", R"({"uiBaseUrl": "https://ui\ufffex"})", "holds a character that YAML does not allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = test_support::DecodeText(c.json);
    ASSERT_TRUE(doc);
    const util::Error err = CheckSafeForThisHost(*doc, kHere, nullptr);
    // Judges by the row's own text: empty means no error may come back, and the error's text is
    // shown if one does.
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      // Looks for a part of the text, so that several rows can give just the reason, such as
      // "holds a line break", without repeating the quoted value.
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
    }
  }
  // No JSON parser lets text that is not UTF-8 through; a document built otherwise is refused.
  auto doc = test_support::DecodeText(R"({"uiBaseUrl": "https://ui"})");
  ASSERT_TRUE(doc);
  // Set on the decoded document directly. The byte FF occurs nowhere in valid UTF-8, and the x
  // after it is not a hexadecimal digit, so it ends the escape and stays a letter of its own.
  doc->UiBaseUrl = "https://ui\xFFx";
  EXPECT_THAT(CheckSafeForThisHost(*doc, kHere, nullptr).Text(), HasSubstr("is not valid UTF-8"));
}

}  // namespace validation_test
}  // namespace orvo::config
