// The expansion's driver and its stages: first the names resolved (versions, hosts, sharding
// strings, the routers' config servers, authentication facts, derived process flags), then
// the option trees brought to the form a server configuration file holds.
#include "config/expansion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "config/build_choice.h"
#include "config/lookup_index.h"
#include "core/member.h"
#include "hosts/local_host.h"
#include "orvoversion/orvo_version.h"
#include "state/processargs/arg_defs.h"
#include "state/processargs/arg_index.h"
#include "util/base/format.h"
#include "util/base/json.h"
#include "util/convert.h"
#include "util/list_helpers.h"

namespace orvo::config {

using util::DvtContext;
using util::Error;
using util::Errorf;

namespace processargs = state::processargs;

namespace {

// The process's full version, or the cause of a failed option access when it has none.
util::Result<const orvoversion::OrvoVersion*> VersionOf(const state::ProcessConfig& p) {
  // The process name goes into the message because a caller such as stage 4 adds the option and
  // its tree, but not which process it was working on.
  if (!p.FullVersion) return {nullptr, util::NewError(util::Sprintf("Process %v has no full version", p.Name))};
  // A borrowed pointer: it is good only while the process keeps this FullVersion.
  return {p.FullVersion.get(), nullptr};
}

// An option's place in the tree depends on the server version, so an ArgIndex is of no use without
// one. SetArg, DeleteArg and StringArg fetch it through VersionOf first, and fail on a process
// that stage 1 has not reached. The process is const here, yet its option tree does change through
// ProcArgs().
Error SetArg(const state::ProcessConfig& p, processargs::ArgIndex index, const util::Value& value,
             const DvtContext* ctx) {
  auto [version, err] = VersionOf(p);
  if (err) return err;
  return p.ProcArgs().SetField(index, value, *version, ctx);
}

Error DeleteArg(const state::ProcessConfig& p, processargs::ArgIndex index, const DvtContext* ctx) {
  auto [version, err] = VersionOf(p);
  if (err) return err;
  return p.ProcArgs().DeleteField(index, *version, ctx);
}

// A process without a version comes back as an error with missing=false, so callers must test err
// before they look at missing or the text.
util::Optional<std::string> StringArg(const state::ProcessConfig& p, processargs::ArgIndex index,
                                      const DvtContext* ctx) {
  auto [version, err] = VersionOf(p);
  if (err) return {"", false, err};
  return p.ProcArgs().StringArg(index, *version, ctx);
}

}  // namespace

// The order carries data from stage to stage. Stage 1 gives the versions that option access needs;
// stage 2 turns member hosts into host:port, which stage 3 joins into shard strings; stage 4
// builds on the config servers stage 3 rewrote; stage 7 replaces facts made by stage 6; stage 16
// takes replica-set ids out of stage 3's strings. Stage 10 turns server parameters into text
// before stage 13 adds one that is text already. A moved stage can change the result without
// raising an error.
Error ExpandStage1(ClusterConfig& cc, const DvtContext* ctx, const ExpansionHost& host) {
  using Stage = Error (*)(ClusterConfig&, const DvtContext*);
  static constexpr Stage kStages[] = {
      ExpandStage1_1_fullVersion,
      expandStage1_2_hostNames,
      expandStage1_3_sharding,
      expandStage1_4_configDb,
      expandStage1_5_auth,
      expandStage1_6_keyfileHash,
      ExpandStage1_7_fillInAuthConfigForEachProcess,
      expandStage1_8_fillInProcessConfigInvariants,
      expandStage1_9_removeSuperfluousArgs,
      expandStage1_10_normalizeSetParameters,
      expandStage1_11_fillInSslConfigForEachProcess,
      expandStage1_12_fillInGssapiServiceNameForEachProcess,
      expandStage1_13_fillInAuthMechanismsForEachProcess,
      expandStage1_14_csrsReplSets,
      expandStage1_15_fillInLdapConfigForEachProcess,
      expandStage1_16_addArgs,
  };
  for (Stage stage : kStages) {
    if (Error err = stage(cc, ctx)) return err;
  }
  // Stage 17 stands outside the table because it also takes the host. Being last, it leaves the
  // earlier stages the unmasked options to work on.
  return expandStage1_17_redactPasswordsForRemoteProcesses(cc, ctx, host);
}

Error ExpandStage1_1_fullVersion(ClusterConfig& cc, const DvtContext* ctx) {
  for (const auto& p : cc.Processes) {
    // A null entry in the process list is skipped, here and in the later stages that walk
    // cc.Processes.
    if (!p) continue;
    auto [version, err] = FullVersionForVersionKey(cc, p->Version, ctx);
    if (err) return Errorf(ctx, err, "Error finding full version for versionKey=%v", p->Version);
    p->FullVersion = version;
  }
  return nullptr;
}

// The member's "host" is a process name before this stage and host:port after it. A second run
// would look up "h1:27017" as a process name and normally fail, so the stage is meant to run once
// per document.
Error expandStage1_2_hostNames(ClusterConfig& cc, const DvtContext* ctx) {
  // The index is built once for the whole stage; where two processes share a name, the first in
  // the document is found.
  const ProcessesByName processes(cc);
  for (const auto& rs : cc.ReplicaSets) {
    if (!rs) continue;
    for (const auto& doc : rs->Members) {
      // Member works on the document's own map, so the setters below change the replica set
      // itself.
      core::Member member(doc);
      const std::string name = member.HostPort().text();
      if (!processes.Contains(name)) {
        return Errorf(ctx, nullptr,
                      "Cannot expand hostPort of member %v of rs=%v : config does not contain process with name=%v",
                      member.Id(), rs->Id, name);
      }
      auto [host_port, err] = processes.Find(name)->HostPort(ctx);
      if (err) return Errorf(ctx, err, "Error getting HostPort for process %v", name);
      member.SetHostPort(host_port.text());
      // Fills in the fields the document left out; a value it gave, such as a priority of 0.5,
      // stays.
      member.NormalizeWithDefaults();
    }
  }
  return nullptr;
}

namespace {

// A member that may serve reads of a shard: no arbiter, not hidden, not delayed.
bool ServesShard(const core::Member& member) {
  const auto& doc = *member.doc();
  auto delay = doc.find("slaveDelay");
  const util::Value zero(0);
  // A missing or null delay counts as none. The rest are compared as numbers, so a 0 read from the
  // document as a float and the integer 0 filled in by stage 2 both count as undelayed, while 3600
  // does not.
  const bool undelayed = delay == doc.end() || delay->second.IsNull() || util::CompareNum(delay->second, zero);
  return !member.ArbiterOnly() && !member.Hidden() && undelayed;
}

}  // namespace

// Config server entries are still process names here and are looked up, while the shard strings
// take the members' hosts as they stand. Without stage 2 before it, a shard string would therefore
// list process names instead of host:port.
Error expandStage1_3_sharding(ClusterConfig& cc, const DvtContext* ctx) {
  const ProcessesByName processes(cc);
  const ReplicaSetsById repl_sets(cc);
  for (const auto& sh : cc.Sharding) {
    if (!sh) continue;
    for (std::string& entry : sh->ConfigServer) {
      // There is no Contains test as in stage 2: a name without a process shows up as the error of
      // HostPort.
      auto [host_port, err] = processes.Find(entry)->HostPort(ctx);
      if (err) return Errorf(ctx, err, "Error getting host port for %v for configServers", entry);
      // The entry is a reference into the document, so entries before a failing one stay
      // rewritten.
      entry = host_port.text();
    }
    for (const auto& shard : sh->Shards) {
      if (!shard) continue;
      std::vector<std::string> hosts;
      const auto rs = repl_sets.Find(shard->Rs);  // held: a missing id gives a record nobody else owns
      for (const auto& doc : rs->Members) {
        core::Member member(doc);
        if (ServesShard(member)) hosts.push_back(member.HostPort().text());
      }
      // For example "rs1" with serving members h4:27017 and h5:27017 becomes
      // "rs1/h4:27017,h5:27017". With no serving member, or no such replica set, the slash stays
      // ("rs2/"), and stage 16 needs it to find the id again.
      shard->Rs = shard->Rs + "/" + util::JoinSlice(hosts, ",");
    }
    if (!sh->ConfigServerReplica.empty()) repl_sets.Find(sh->ConfigServerReplica)->Configsvr = true;
  }
  return nullptr;
}

Error expandStage1_4_configDb(ClusterConfig& cc, const DvtContext* ctx) {
  for (const auto& p : cc.Processes) {
    if (!p || p->ProcessType != "orvos") continue;
    // Unlike the shard strings, this text also names hidden and delayed config servers. A router
    // whose cluster is unknown gets an empty string, which is still written to its options.
    auto [conn, conn_err] = cc.ShConf(p->Cluster)->ConnectionString(cc.ReplicaSets, ctx);
    if (conn_err) return Errorf(ctx, conn_err, "Error determining configdb connection string");
    if (Error err = SetArg(*p, processargs::CONFIGDB, conn, ctx)) {
      // The error carries the whole option tree. String() shows passwords as "<password>", so the
      // tree must not be printed here in another way.
      return Errorf(ctx, err, "Error setting %v in args=%v", processargs::CONFIGDB, p->ProcArgs().String());
    }
  }
  return nullptr;
}

Error expandStage1_5_auth(ClusterConfig& cc, const DvtContext* ctx) {
  if (!cc.Auth) return nullptr;
  // Must come before stage 7, so that the per-process copies are taken from the expanded section.
  return cc.Auth->ExpandNewlyReadConfig(ctx);
}

Error expandStage1_6_keyfileHash(ClusterConfig& cc, const DvtContext*) {
  const std::string hash = cc.Auth ? cc.Auth->KeyfileHash() : "";
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    // With an auth section, existing facts get the hash and keep their other fields. Without one
    // they are replaced by a fresh record, so no users of an earlier section remain.
    if (cc.Auth && p->ProcessAuthInfo) {
      p->ProcessAuthInfo->KeyfileHash = hash;
      continue;
    }
    auto facts = std::make_shared<authconfig::ProcessAuthInfo>();
    facts->KeyfileHash = hash;
    // True even for a disabled section; stage 7 then replaces the record with the section's own
    // facts, where a disabled section gives false.
    facts->UsingAuth = cc.Auth != nullptr;
    p->ProcessAuthInfo = std::move(facts);
  }
  return nullptr;
}

Error ExpandStage1_7_fillInAuthConfigForEachProcess(ClusterConfig& cc, const DvtContext* ctx) {
  // Without a section the records of stage 6 stay in force, with UsingAuth false.
  if (!cc.Auth) return nullptr;
  const authconfig::ProcessAuthInfo facts = cc.Auth->ProcessAuthInfo();
  for (const auto& p : cc.Processes) {
    // One deep copy per process, so a later change to one process's facts reaches neither the
    // others nor the section.
    if (p) p->ProcessAuthInfo = std::make_shared<authconfig::ProcessAuthInfo>(facts.DeepCopy(ctx));
  }
  return nullptr;
}

// Each fact is stored as soon as it is computed, so a failure leaves this process with some facts
// new and others old, and the processes after it untouched.
Error expandStage1_8_fillInProcessConfigInvariants(ClusterConfig& cc, const DvtContext* ctx) {
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    auto [config_server, err1] = p->ComputeIsConfigServer(ctx);
    if (err1) return err1;
    p->IsConfigServer = config_server;
    auto [in_repl_set, err2] = p->ComputeIsInReplSet(ctx);
    if (err2) return err2;
    p->IsInReplSet = in_repl_set;
    auto [standalone, err3] = p->ComputeIsStandalone(ctx);
    if (err3) return err3;
    p->IsStandalone = standalone;
    auto [engine, err4] = p->ComputeStorageEngine(ctx);
    if (err4) return err4;
    p->StorageEngine = engine;
  }
  return nullptr;
}

Error expandStage1_9_removeSuperfluousArgs(ClusterConfig& cc, const DvtContext* ctx) {
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    // Only for the log text; it is empty for a process without a version, whose deletions all fail
    // below.
    const std::string version = p->FullVersion ? p->FullVersion->String() : "";
    if (Error err = DeleteArg(*p, processargs::FORK, ctx)) {
      // Errorf is called for the log line it writes; its result is dropped on purpose, so that the
      // remaining options are still tried.
      Errorf(ctx, err, "Error deleting %v from procArgs for version=%v", processargs::FORK, version);
    }
    for (processargs::ArgIndex index : {processargs::SERVICE, processargs::CONFIG}) {
      if (Error err = DeleteArg(*p, index, ctx)) {
        Errorf(ctx, err, "Error deleting %v from parsed args for version=%v", index, version);
      }
    }
  }
  return nullptr;
}

namespace {

// A float in the form a server reads back as the same number: a whole value in plain
// decimal (the document's integers arrive as float64, and 1e+06 is no integer to a
// server), any other in its shortest round-trip form, with an exponent only below 1e-4.
template <class F>
std::string ParameterFloatText(F f) {
  std::array<char, 512> buf;  // the widest fixed form of a double has 309 integer digits
  // Only a tiny fraction takes the exponent form; whole numbers are never tiny.
  const bool tiny = std::isfinite(f) && f != 0 && std::fabs(f) < F(1e-4);
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // number: 1e6 becomes "1000000", 0.5 stays "0.5" and 0.00001 becomes "1e-05".
  const std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), f,
                                               tiny ? std::chars_format::scientific : std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end comes from r.ptr.
  return std::string(buf.data(), r.ptr);
}

// A server parameter's text in the configuration file: texts as they are, booleans and
// integers in decimal, floats as above, documents (maps and lists) as compact JSON, since
// parameters such as component verbosities take one.
util::Result<std::string> ServerParameterText(const util::Value& value) {
  if (value.AsTextMap() || value.AsList() || value.AsAnyMap()) return util::ToJson(value);
  // Floats must be caught before the general ToString, which may use an exponent for whole
  // numbers.
  if (const auto* f = value.Get<util::F64>()) return {ParameterFloatText(f->v), nullptr};
  // Kept apart from F64 so that the digits are the shortest for a 32-bit float: 0.1 gives "0.1",
  // where widening it first would give "0.10000000149011612".
  if (const auto* f = value.Get<util::F32>()) return {ParameterFloatText(f->v), nullptr};
  return {util::ToString(value), nullptr};
}

}  // namespace

Error expandStage1_10_normalizeSetParameters(ClusterConfig& cc, const DvtContext* ctx) {
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    auto [version, version_err] = VersionOf(*p);
    if (version_err) return Errorf(ctx, version_err, "Error getting set parameter field");
    auto [params, missing, err] = p->ProcArgs().MapArg(processargs::SET_PARAMETER, *version, ctx);
    if (err) return Errorf(ctx, err, "Error getting set parameter field");
    // A process without the option is left without it; no empty map is created.
    if (missing || !params) continue;
    // The map is the process's own, so edits here land in its option tree. The loop has no
    // increment of its own because erase already gives the next entry.
    for (auto it = params->begin(); it != params->end();) {
      if (it->second.IsNull()) {
        // A server reads no value from an empty entry, and "<nil>" would be taken as text.
        util::Warnf(ctx, nullptr, "Server parameter %v of process %v is null; it is left out of the configuration file",
                    it->first, p->Name);
        it = params->erase(it);
        continue;
      }
      auto [text, text_err] = ServerParameterText(it->second);
      if (text_err)
        return Errorf(ctx, text_err, "Error writing server parameter %v of process %v as text", it->first, p->Name);
      // From here on the value is a string, so the file writer emits text and not a number or a
      // nested map.
      it->second = std::move(text);
      ++it;
    }
  }
  return nullptr;
}

Error expandStage1_11_fillInSslConfigForEachProcess(ClusterConfig& cc, const DvtContext* ctx) {
  // Without a CA file the mode is not even looked at, so an unknown mode passes unnoticed in that
  // case.
  if (!cc.SSL || (cc.SSL->CAFilePath.empty() && cc.SSL->CAFilePathWindows.empty())) return nullptr;
  const std::string& mode = cc.SSL->ClientCertificateMode;
  if (mode == "REQUIRE") return nullptr;
  // The comparison is exact: an empty mode and "optional" in lower case both end here.
  if (mode != "OPTIONAL") return Errorf(ctx, nullptr, "Unrecognized clientCertificateMode: %v", mode);
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    auto [ssl_mode, missing, err] = StringArg(*p, processargs::SSL_MODE, ctx);
    if (err) return Errorf(ctx, err, "Error getting sslMode arg from pc=%v", p->Name);
    // Processes that do not use TLS are left alone.
    if (missing || ssl_mode == "disabled") continue;
    if (Error set_err = SetArg(*p, processargs::SSL_WEAK_CERTIFICATE_VALIDATION, true, ctx)) {
      return Errorf(ctx, set_err, "Error setting sslWeakCertificateValidation argument on process %v", p->Name);
    }
  }
  return nullptr;
}

Error expandStage1_12_fillInGssapiServiceNameForEachProcess(ClusterConfig& cc, const DvtContext* ctx) {
  if (!cc.Kerberos || cc.Kerberos->ServiceName.empty()) return nullptr;
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    if (Error err = SetArg(*p, processargs::SASL_SERVICE_NAME, cc.Kerberos->ServiceName, ctx)) {
      return Errorf(ctx, err, "Error setting saslServiceName argument on process %v", p->Name);
    }
  }
  return nullptr;
}

Error expandStage1_13_fillInAuthMechanismsForEachProcess(ClusterConfig& cc, const DvtContext* ctx) {
  if (!cc.Auth || cc.Auth->Disabled) return nullptr;
  const std::vector<std::string>& deployment = cc.Auth->DeploymentAuthMechanisms;
  // Nothing is written when the challenge-response mechanism is the only one listed.
  if (deployment.empty() || (deployment.size() == 1 && deployment[0] == "ORVODB-CR")) return nullptr;
  const bool lists_cr = std::find(deployment.begin(), deployment.end(), "ORVODB-CR") != deployment.end();
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    // A copy for each process, so that the mechanism added for one version does not leak into the
    // next process's list.
    std::vector<std::string> mechanisms = deployment;
    // From 3.0 on, "ORVODB-CR,PLAIN" becomes "ORVODB-CR,PLAIN,SCRAM-SHA-1"; an older process keeps
    // the list as configured.
    if (lists_cr && p->FullVersion && p->FullVersion->MeetsRequirements(orvoversion::V30())) {
      mechanisms.push_back("SCRAM-SHA-1");
    }
    const std::string joined = util::JoinSlice(mechanisms, ",");
    auto [version, err] = VersionOf(*p);
    // The parameter is added only once a version was found; the one test below covers both
    // failures.
    if (!err) err = p->ProcArgs().AddSetParameter("authenticationMechanisms", joined, *version, ctx);
    if (err) return Errorf(ctx, err, "Error adding setParameter authenticationMechanisms=%v", joined);
  }
  return nullptr;
}

Error expandStage1_14_csrsReplSets(ClusterConfig& cc, const DvtContext*) {
  for (const auto& sh : cc.Sharding) {
    // A config server id without a replica set is no error here and adds no set to the document.
    if (sh && !sh->ConfigServerReplica.empty()) cc.ReplicaSet(sh->ConfigServerReplica)->ProtocolVersion = 1;
  }
  return nullptr;
}

Error expandStage1_15_fillInLdapConfigForEachProcess(ClusterConfig& cc, const DvtContext* ctx) {
  if (!cc.Ldap || cc.Ldap->Servers.empty()) return nullptr;
  const LdapConfig& ldap = *cc.Ldap;
  struct Row {
    processargs::ArgIndex index;
    util::Value value;
    // True for the options that are set on "orvod" processes and skipped for others.
    bool data_servers_only;
  };
  // In the order the options are set; an empty text or a zero leaves its option alone.
  const Row rows[] = {
      {processargs::LDAP_TRANSPORT_SECURITY, ldap.TransportSecurity, false},
      {processargs::LDAP_TIMEOUT_MS, util::I64{ldap.TimeoutMS}, false},
      {processargs::LDAP_BIND_METHOD, ldap.BindMethod, false},
      {processargs::LDAP_BIND_QUERY_USER, ldap.BindQueryUser, false},
      {processargs::LDAP_BIND_QUERY_PASSWORD, ldap.BindQueryPassword, false},
      {processargs::LDAP_BIND_SASL_MECHANISMS, ldap.BindSaslMechanisms, false},
      {processargs::LDAP_USER_TO_DN_MAPPING, ldap.UserToDNMapping, false},
      {processargs::LDAP_USER_CACHE_INVALIDATION_INTERVAL, util::I64{ldap.UserCacheInvalidationInterval}, true},
      {processargs::LDAP_AUTHZ_QUERY_TEMPLATE, ldap.AuthzQueryTemplate, true},
  };
  for (const auto& p : cc.Processes) {
    if (!p) continue;
    // Servers before 3.0 have no LDAP options: set under no name they would all land on the
    // empty key, which no server reads, so they are left out and named once per process.
    std::vector<std::string> unnamed;
    // Answers whether the option can be set and notes its name if not. A process without a version
    // gets true, so that SetArg reports the real error instead of a warning.
    auto has_name = [&](processargs::ArgIndex index) {
      if (!p->FullVersion || !processargs::VersionSpecificName(index, *p->FullVersion).empty()) return true;
      unnamed.push_back(index.String());
      return false;
    };
    if (has_name(processargs::LDAP_SERVERS)) {
      if (Error err = SetArg(*p, processargs::LDAP_SERVERS, ldap.Servers, ctx)) {
        return Errorf(ctx, err, "Error setting %v field for process=%v", processargs::LDAP_SERVERS, p->Name);
      }
    }
    for (const Row& row : rows) {
      // Tested before has_name, so the warning does not name options the document leaves empty or
      // that this process type would not get.
      if (util::IsNilOrZero(row.value) || (row.data_servers_only && p->ProcessType != "orvod")) continue;
      if (!has_name(row.index)) continue;
      if (Error err = SetArg(*p, row.index, row.value, ctx)) {
        return Errorf(ctx, err, "Error setting %v field for process %v", row.index, p->Name);
      }
    }
    if (!unnamed.empty()) {
      // A name is collected only when FullVersion is set, so it can be dereferenced here.
      util::Warnf(ctx, nullptr,
                  "Server version %v of process %v has no name for the LDAP options %v; they are left out",
                  p->FullVersion->TrueName, p->Name, util::JoinSlice(unnamed, ", "));
    }
  }
  return nullptr;
}

Error expandStage1_16_addArgs(ClusterConfig& cc, const DvtContext* ctx) {
  const ShardReplicaSets shards(cc);
  for (const auto& p : cc.Processes) {
    // A process without a version is skipped, not reported. 3.2.8 falls below the limit, 3.4.2
    // does not.
    if (!p || !p->FullVersion || !p->FullVersion->MeetsRequirements(orvoversion::V33())) continue;
    auto [shard, err] = shards.IsShard(*p, ctx);
    if (err) return Errorf(ctx, err, "Error checking if %v is a shard", p->Name);
    if (!shard) continue;
    if (Error set_err = SetArg(*p, processargs::SHARDSVR, "shardsvr", ctx)) {
      return Errorf(ctx, set_err, "Error setting %v field to %v for process %v", processargs::SHARDSVR, "shardsvr",
                    p->Name);
    }
  }
  return nullptr;
}

Error expandStage1_17_redactPasswordsForRemoteProcesses(ClusterConfig& cc, const DvtContext* ctx,
                                                        const ExpansionHost& host) {
  const hosts::Host local = host.local_host.empty() ? hosts::Host(hosts::LocalHost()) : host.local_host;
  hosts::Resolver& resolver = host.resolver ? *host.resolver : hosts::SystemResolver();
  // A process counts as local by name or by shared address; one whose host cannot be resolved
  // counts as remote, so its passwords are masked.
  auto [remote, err] = cc.AllProcessConfigsNotOnThisMachine(local, {}, ctx, resolver);
  if (err) return Errorf(ctx, err, "Error getting list of remote process configs for password redaction");
  for (const auto& p : remote) {
    for (processargs::ArgIndex index :
         {processargs::SSL_PEM_KEY_PASSWORD, processargs::KMIP_CLIENT_CERTIFICATE_PASSWORD,
          processargs::SSL_CLUSTER_PASSWORD}) {
      const std::string option = index.String();
      auto [password, missing, read_err] = StringArg(*p, index, ctx);
      if (read_err) {
        return Errorf(ctx, read_err, "Error checking if process args for [%s] contain [%s]", p->Name, option);
      }
      // An empty password stays empty, so the mask appears only where there was something to hide.
      if (missing || password.empty()) continue;
      util::Debugf(ctx, "Setting value of redacted arg [%s] to [<password>] for [%s]", option, p->Name);
      if (Error set_err = SetArg(*p, index, util::kPasswordMask, ctx)) {
        return Errorf(ctx, set_err, "Error setting value of redacted arg [%s] to [<password>] for [%s]", option,
                      p->Name);
      }
    }
  }
  return nullptr;
}

}  // namespace orvo::config
