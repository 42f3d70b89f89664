/*
 * Checks a cluster document in two passes, one over the document as written and one over its
 * expanded form. Each pass runs its checks in a fixed order and stops at the first that does not
 * pass, so a caller sees a single finding. An outcome is a pass, a failure with a message, or an
 * error when err is set. The order carries preconditions: the consistency checks dereference
 * process lookups for member hosts that ValidateReplSets has already matched to processes.
 */
#include "config/validation.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/build_choice.h"
#include "config/lookup_index.h"
#include "core/member.h"
#include "hosts/local_host.h"
#include "orvoversion/orvo_version.h"
#include "util/base/format.h"
#include "util/base/struct_string.h"
#include "util/list_helpers.h"

namespace orvo::config {
namespace {

using util::DvtContext;
using util::Errorf;
using util::Sprintf;

// passed and err together tell three outcomes apart. Failed is a finding about the document, told
// in message; NotEvaluated has passed false as well but carries err and an empty message, so
// callers have to look at err before they print the message.
CheckOutcome Passed() { return {true, "", nullptr}; }
CheckOutcome Failed(std::string message) { return {false, std::move(message), nullptr}; }
CheckOutcome NotEvaluated(util::Error err) { return {false, "", std::move(err)}; }

std::unordered_set<std::string> ReplSetIds(const ClusterConfig& doc) {
  std::unordered_set<std::string> ids;
  for (const auto& rs : doc.ReplicaSets) {
    if (rs) ids.insert(rs->Id);
  }
  return ids;
}

/// A member's "host" as the document holds it (null when absent).
util::Value HostValue(const std::shared_ptr<util::TextMap>& member) {
  // A null member and a member without the key give the same empty value; callers then report it
  // through the branch for a host that is not a string.
  if (!member) return {};
  auto it = member->find("host");
  return it == member->end() ? util::Value() : it->second;
}

// Both consistency checks walk the replica sets and sharded clusters alike; they differ in
// the per-process value, how two values compare, and their messages.
struct ConsistencyRule {
  std::function<std::string(const state::ProcessConfig&)> value;  // printable form
  std::function<bool(const std::string&, const std::string&)> equal;
  const char* rs_message;       // rs id, process, value, reference process, value
  const char* cluster_message;  // cluster, first rs, value, other rs, value
  bool check_csrs;
};

CheckOutcome CheckConsistency(const ClusterConfig& doc, const ConsistencyRule& rule, const DvtContext* ctx) {
  const ProcessesByName processes(doc);
  // One value stands for a whole set, which holds because the first loop returns as soon as a
  // member differs from the reference. Sets without members get no entry, so a shard naming one
  // ends in the missing branch below.
  std::map<std::string, std::string> by_repl_set;
  for (const auto& rs : doc.ReplicaSets) {
    if (!rs || rs->Members.empty()) continue;
    auto [ref_name, ref_err] = firstNonArbiterProcess(*rs, ctx);
    if (ref_err) return NotEvaluated(Errorf(ctx, ref_err, "Error getting first non-arbiter process name"));
    // The lookup is dereferenced at once: ValidateReplSets has to run first, since it fails any
    // member whose host names no process.
    const std::string ref_value = rule.value(*processes.Find(ref_name));
    by_repl_set[rs->Id] = ref_value;
    // Starting at 1 loses nothing: member 0 is either the reference itself or an arbiter. If it is
    // an arbiter, the reference sits further on and is once compared with itself, which passes.
    for (std::size_t i = 1; i < rs->Members.size(); ++i) {
      const core::Member member(rs->Members[i]);
      if (rs->IsArbiter(member.HostPort())) continue;
      const util::Value host = HostValue(rs->Members[i]);
      const std::string* name = host.AsString();
      if (!name) {
        return NotEvaluated(
            Errorf(ctx, nullptr,
                   "Expected host field of member %v of replSet %v to have a string value but was instead %v (%T)",
                   i - 1, rs->Id, host, host));
      }
      const std::string value = rule.value(*processes.Find(*name));
      if (!rule.equal(value, ref_value)) {
        return Failed(Sprintf(rule.rs_message, rs->Id, *name, value, ref_name, ref_value));
      }
    }
  }
  for (const auto& cluster : doc.Sharding) {
    if (!cluster) continue;
    std::vector<const core::Shard*> shards;
    for (const auto& shard : cluster->Shards) {
      if (shard) shards.push_back(shard.get());
    }
    if (shards.empty()) continue;
    auto missing = [&](const core::Shard& shard) {
      return Failed(Sprintf("Shard `%v` in cluster `%v` refers to replica set `%v` that does not exist", shard.Id,
                            cluster->Name, shard.Rs));
    };
    const core::Shard& first = *shards.front();
    // Before expansion Rs is the plain replica-set id, so it can serve as the key directly; the
    // queries on an expanded document go through RsId instead.
    auto first_it = by_repl_set.find(first.Rs);
    if (first_it == by_repl_set.end()) return missing(first);
    // Comparing each shard with the first is enough because both rules compare by an equality that
    // carries over: a equal to c and b equal to c make a equal to b.
    for (std::size_t i = 1; i < shards.size(); ++i) {
      const core::Shard& shard = *shards[i];
      auto it = by_repl_set.find(shard.Rs);
      if (it == by_repl_set.end()) return missing(shard);
      if (!rule.equal(it->second, first_it->second)) {
        return Failed(Sprintf(rule.cluster_message, cluster->Name, first.Rs, first_it->second, shard.Rs, it->second));
      }
    }
    // Reached only for clusters with at least one shard, as the first shard supplies the value to
    // compare with.
    if (rule.check_csrs && !cluster->ConfigServerReplica.empty()) {
      auto it = by_repl_set.find(cluster->ConfigServerReplica);
      if (it == by_repl_set.end()) {
        return Failed(Sprintf("CSRS in cluster `%v` refers to replica set `%v` that does not exist", cluster->Name,
                              cluster->ConfigServerReplica));
      }
      if (!rule.equal(it->second, first_it->second)) {
        return Failed(Sprintf(rule.cluster_message, cluster->Name, first.Rs, first_it->second,
                              cluster->ConfigServerReplica, it->second));
      }
    }
  }
  return Passed();
}

/// The process's port under its own full version, with the check's two errors; `who` is
/// "p" or "otherP".
util::Result<std::int64_t> PortOf(const state::ProcessConfig& p, const char* who, const DvtContext* ctx) {
  // Options are read under the process's version, so without FullVersion there is no port to look
  // up. The inner error gives the cause, and the outer one the same opening text as the other port
  // errors.
  if (!p.FullVersion) {
    return {0, Errorf(ctx, Errorf(ctx, nullptr, "Process %v has no full version", p.Name),
                      "Error getting port for %v = %v", who, p.Name)};
  }
  auto [port, missing, err] = p.ProcArgs().Port(*p.FullVersion, ctx);
  if (err) return {0, Errorf(ctx, err, "Error getting port for %v = %v", who, p.Name)};
  if (missing) {
    return {0, Errorf(ctx, nullptr, "Error getting port for %v = %v : port not found in args = %v", who, p.Name,
                      p.ProcArgs().String())};
  }
  return {port, nullptr};
}

}  // namespace

CheckOutcome PreExpansionValidateSemantics(const ClusterConfig& doc, const DvtContext* ctx,
                                           const ValidationSeams& seams) {
  // Wrapped in lambdas because ValidateOrvoDbVersionKey takes seams and the rest do not.
  // ValidateShards and ValidateReplSets have to stay ahead of the two consistency checks, which
  // look up members and sets by the names these have verified.
  const std::function<CheckOutcome()> checks[] = {
      [&] { return ValidateUsers(doc, ctx); },
      [&] { return ValidateRoles(doc, ctx); },
      [&] { return ValidateShards(doc, ctx); },
      [&] { return ValidateReplSets(doc, ctx); },
      [&] { return ValidateOrvoDbVersionKey(doc, ctx, seams); },
      [&] { return ValidateConsistentAuthSchemaVersions(doc, ctx); },
      [&] { return ValidateConsistentFeatureCompatibilityVersions(doc, ctx); },
  };
  for (const auto& check : checks) {
    CheckOutcome outcome = check();
    if (!outcome.passed || outcome.err) return outcome;
  }
  return Passed();
}

CheckOutcome PostExpansionValidateSemantics(const ClusterConfig& doc, const DvtContext* ctx) {
  // All five checks share one signature, so plain function pointers do.
  // ValidateSupportedOrvoVersion comes before ValidateRepairConfigs, which by itself lets a
  // process without a full version through.
  CheckOutcome (*const checks[])(const ClusterConfig&, const DvtContext*) = {
      ValidateHostPorts,     ValidateDesiredReplSets, ValidateBackupRestoreUrls, ValidateSupportedOrvoVersion,
      ValidateRepairConfigs,
  };
  for (auto* check : checks) {
    CheckOutcome outcome = check(doc, ctx);
    if (!outcome.passed || outcome.err) return outcome;
  }
  return Passed();
}

CheckOutcome ValidateUsers(const ClusterConfig& doc, const DvtContext* /*ctx*/) {
  if (!doc.Auth || !doc.Auth->UsersWanted) return Passed();
  const auto& wanted = *doc.Auth->UsersWanted;
  if (!wanted.empty() && doc.Auth->AutoUser.empty()) {
    return Failed("Drovant user needs to be specified if usersWanted is non-empty");
  }
  for (const auto& user : wanted) {
    if (!user) continue;
    for (const auto& deleted : doc.Auth->UsersDeleted) {
      // A conflict needs the same user and the same database. If u is deleted from a and b,
      // wanting u@b fails while wanting u@c passes.
      if (deleted.User != user->User) continue;
      for (const auto& db : deleted.DBs) {
        if (db == user->DB) {
          return Failed(
              Sprintf("User %v@%v is in usersWanted and usersDeleted (%v)", user->User, user->DB, deleted.String()));
        }
      }
    }
  }
  return Passed();
}

CheckOutcome ValidateRoles(const ClusterConfig& doc, const DvtContext* /*ctx*/) {
  for (const auto& role : doc.Roles) {
    if (!role) continue;
    for (const auto& deleted : doc.RolesDeleted) {
      // Name and Db must both match, so a role may be deleted in one database and kept under the
      // same name in another.
      if (deleted && deleted->Name == role->Name && deleted->Db == role->Db) {
        return Failed(Sprintf("Role %v@%v is in both roles and rolesDeleted", role->Name, role->Db));
      }
    }
  }
  return Passed();
}

CheckOutcome ValidateShards(const ClusterConfig& doc, const DvtContext* /*ctx*/) {
  const std::unordered_set<std::string> ids = ReplSetIds(doc);
  const ProcessesByName processes(doc);
  for (const auto& cluster : doc.Sharding) {
    if (!cluster) continue;
    for (const auto& shard : cluster->Shards) {
      if (shard && !ids.count(shard->Rs)) {
        return Failed(Sprintf("Shard has rs id = %v, which does not match any rs in this cluster config : %v",
                              shard->Rs, util::ShortStructString(&doc)));
      }
    }
    for (const auto& collection : cluster->Collections) {
      if (collection && collection->Dropped) {
        return Failed(Sprintf("Sharding config = %v contains collection ns = %v with dropped equal to true",
                              cluster->Name, collection->Ns));
      }
    }
    // Before expansion this list holds process names, hence the lookup by name; on an expanded
    // document the same field is matched against host:port texts.
    for (const auto& name : cluster->ConfigServer) {
      if (!processes.Contains(name)) {
        return Failed(Sprintf("Sharding config = %v references config server process `%v` which does not exist",
                              cluster->Name, name));
      }
    }
    if (!cluster->ConfigServerReplica.empty() && !ids.count(cluster->ConfigServerReplica)) {
      return Failed(Sprintf(
          "Sharding config = %v has config server replica = %v, which does not match any rs in this cluster config : %v",
          cluster->Name, cluster->ConfigServerReplica, util::ShortStructString(&doc)));
    }
    if (cluster->ConfigServer.empty() && cluster->ConfigServerReplica.empty()) {
      return Failed(Sprintf("Sharding config = %v does not specify any config servers", cluster->Name));
    }
  }
  return Passed();
}

CheckOutcome ValidateReplSets(const ClusterConfig& doc, const DvtContext* /*ctx*/) {
  const ProcessesByName processes(doc);
  for (const auto& rs : doc.ReplicaSets) {
    if (!rs) continue;
    for (const auto& doc_member : rs->Members) {
      const core::Member member(doc_member);
      const util::Value host = HostValue(doc_member);
      const std::string* name = host.AsString();
      // The host holds a process name at this stage. The test also covers a host that is absent or
      // not a string, and the message prints the raw value for those cases.
      if (!name || !processes.Contains(*name)) {
        return Failed(Sprintf(
            "Rs '%v' has member '%v' with proc name = %v, which does not match any process in this cluster config : %v",
            rs->Id, member.Id(), host, util::ShortStructString(&doc)));
      }
      // One direction only: votes 0 with priority 1 fails, while votes 1 with priority 0 passes.
      if (member.Votes() == 0 && member.Priority() != 0) {
        return Failed(
            Sprintf("Rs '%v' has member '%v' with 0 votes and priority %v. Non-voting members must have priority 0",
                    rs->Id, member.Id(), member.Priority()));
      }
    }
  }
  return Passed();
}

CheckOutcome ValidateOrvoDbVersionKey(const ClusterConfig& doc, const DvtContext* ctx, const ValidationSeams& seams) {
  // Empty or null seams fall back to the real host and resolver, so callers that set neither get
  // the behaviour of a normal run.
  const hosts::Host& local_host = seams.local_host.empty() ? hosts::LocalHost() : seams.local_host;
  hosts::Resolver& resolver = seams.resolver ? *seams.resolver : hosts::SystemResolver();
  auto [local, local_err] = doc.AllProcessConfigsOnThisMachine(local_host, {}, ctx, resolver);
  if (local_err) return Failed("Error calculating local processes to validate version");
  std::optional<BuildHost> this_host;  // its flavour detected once for the whole check
  // Only the processes on this machine are checked, so the same document can pass on one host and
  // fail on another.
  for (const auto& p : local) {
    if (!p) continue;
    if (p->Version.empty()) {
      return Failed(Sprintf("Process = %v does not have a OrvoDb version specified", p->Name));
    }
    // Deferred until a local process needs it, and skipped altogether when the seam supplies the
    // builds, so a run with that seam detects no host here.
    if (!seams.build_for_version_key && !this_host) this_host = DetectOnce(ThisBuildHost());
    auto [build, err] = seams.build_for_version_key ? seams.build_for_version_key(doc, p->Version, ctx)
                                                    : BuildConfigForVersionKey(doc, p->Version, ctx, *this_host);
    // There are two ways not to get a build: err means the search could not be done and gives
    // NotEvaluated, while a null build means no catalogue entry was found for the version and
    // gives Failed.
    if (err) {
      return NotEvaluated(
          Errorf(ctx, err, "Error getting build config for version key = %v, for p = %v", p->Version, p->Name));
    }
    if (!build) {
      std::vector<std::string> catalogue;
      for (const auto& entry : doc.OrvoDbVersions) catalogue.push_back(entry ? entry->String() : "<nil>");
      return Failed(
          Sprintf("OrvoDB version %v for process = %v was not found in the list of available versions : [ %v ]",
                  p->Version, p->Name, util::PrintableSlice(catalogue)));
    }
  }
  return Passed();
}

CheckOutcome ValidateConsistentAuthSchemaVersions(const ClusterConfig& doc, const DvtContext* ctx) {
  // Versions are compared as decimal text, which is exact for integers. The final false leaves
  // config server replica sets out of the cluster comparison.
  const ConsistencyRule rule{
      [](const state::ProcessConfig& p) { return std::to_string(p.AuthSchemaVersion); },
      [](const std::string& a, const std::string& b) { return a == b; },
      "Inconsistent auth schema versions in replica set `%v` .  Process `%v` has auth schema version %v but process "
      "`%v` has auth schema version %v",
      "Inconsistent auth schema versions in cluster `%v`.  Replica set `%v` has auth schema version %v but replica "
      "set `%v` has auth schema version %v",
      false,
  };
  return CheckConsistency(doc, rule, ctx);
}

CheckOutcome ValidateConsistentFeatureCompatibilityVersions(const ClusterConfig& doc, const DvtContext* ctx) {
  // An absent value means the servers' own default, 3.2; messages still show what the
  // document holds.
  auto effective = [](const std::string& v) { return v.empty() ? std::string("3.2") : v; };
  // With the default applied, an absent value agrees with 3.2 but not with 3.4. equal holds
  // effective by reference, so rule must not outlive this call; CheckConsistency uses it only
  // while running.
  const ConsistencyRule rule{
      [](const state::ProcessConfig& p) { return p.FeatureCompatibilityVersion; },
      [&](const std::string& a, const std::string& b) { return effective(a) == effective(b); },
      "Inconsistent featureCompatibilityVersions in replica set `%v` .  Process `%v` has featureCompatibilityVersion "
      "`%v` but process `%v` has featureCompatibilityVersion `%v`",
      "Inconsistent featureCompatibilityVersions in cluster `%v`.  Replica set `%v` has featureCompatibilityVersion "
      "`%v` but replica set `%v` has featureCompatibilityVersion `%v`",
      true,
  };
  return CheckConsistency(doc, rule, ctx);
}

CheckOutcome ValidateHostPorts(const ClusterConfig& doc, const DvtContext* ctx) {
  // The pairs are taken in document order, by their first process and then their second;
  // each port is read once. Pairing the first process reads every other port, so every
  // read error is met there, where the pairwise walk meets it.
  const ProcessList& procs = doc.Processes;
  auto duplicate = [&](std::size_t i, std::size_t j, std::int64_t port) {
    return Failed(
        Sprintf("Should not have multiple processes with same host port. Process %v has host port = (%v, "
                "%v), Process %v has host port = (%v, %v)",
                procs[i]->Name, port, procs[i]->Hostname, procs[j]->Name, port, procs[j]->Hostname));
  };
  std::size_t first = 0;
  while (first < procs.size() && !procs[first]) ++first;
  if (first == procs.size()) return Passed();
  std::vector<std::int64_t> ports(procs.size());
  {
    auto [port, err] = PortOf(*procs[first], "p", ctx);
    if (err) return NotEvaluated(err);
    ports[first] = port;
  }
  for (std::size_t j = first + 1; j < procs.size(); ++j) {
    if (!procs[j]) continue;
    auto [port, err] = PortOf(*procs[j], "otherP", ctx);
    if (err) return NotEvaluated(err);
    ports[j] = port;
    // Returning here, before the remaining ports are read, makes a clash with the first process
    // win over a read error further down the list.
    if (port == ports[first] && procs[j]->Hostname == procs[first]->Hostname) return duplicate(first, j, port);
  }
  // The nearest later process with the same host and port, found walking backwards.
  std::vector<std::size_t> next_twin(procs.size(), procs.size());
  std::map<std::pair<std::string, std::int64_t>, std::size_t> latest;
  // The decrement sits in the condition so that the unsigned index runs from size - 1 down to
  // first + 1 without wrapping. The first process is left out because the loop above has paired it
  // already.
  for (std::size_t j = procs.size(); j-- > first + 1;) {
    if (!procs[j]) continue;
    auto [it, fresh] = latest.try_emplace({procs[j]->Hostname, ports[j]}, j);
    // With first at 0 and the same pair at 1, 3 and 4: index 4 is inserted, 3 gets twin 4 and
    // becomes the latest, 1 gets twin 3. The scan below then reports (1, 3), the first pair in
    // document order.
    if (!fresh) {
      next_twin[j] = it->second;
      it->second = j;
    }
  }
  for (std::size_t i = first + 1; i < procs.size(); ++i) {
    if (procs[i] && next_twin[i] < procs.size()) return duplicate(i, next_twin[i], ports[i]);
  }
  return Passed();
}

CheckOutcome ValidateDesiredReplSets(const ClusterConfig& doc, const DvtContext* ctx) {
  const ReplicaSetsById repl_sets(doc);
  for (const auto& p : doc.Processes) {
    if (!p || p->Disabled || !p->IsInReplSet) continue;
    auto [id, id_err] = p->ReplSetId(ctx);
    if (id_err) return NotEvaluated(Errorf(ctx, id_err, "Error getting ReplSet ID for process p = %v", p->Name));
    const auto rs = repl_sets.Find(id);
    // An unknown id is recognised by the empty Id of what Find returns, not by a null pointer.
    if (rs->Id.empty()) {
      return Failed(Sprintf("ReplSetId \"%v\" is not in ClusterConfig for process p = %v", id, p->Name));
    }
    auto [host_port, hp_err] = p->HostPort(ctx);
    if (hp_err) return NotEvaluated(Errorf(ctx, hp_err, "Error getting port for process p = %v", p->Name));
    // Naming the set is not enough: the set must also list this process's host:port, which its
    // members hold once expanded.
    if (!rs->HasMember(host_port)) {
      return Failed(Sprintf("ReplConfig for ReplSetId \"%v\" does not contain process p = %v", rs->Id, p->Name));
    }
  }
  return Passed();
}

CheckOutcome ValidateBackupRestoreUrls(const ClusterConfig& doc, const DvtContext* ctx) {
  // Every process's replica set is read once, for the first replica set, where a failed read
  // was met before.
  std::unordered_map<std::string, ProcessList> by_set;
  // Puts off the read until a replica set exists, so a document without any passes even if some
  // process's options cannot be read.
  bool read = false;
  for (const auto& rs : doc.ReplicaSets) {
    if (!rs) continue;
    if (!read) {
      auto [all, err] = ProcessesByReplSet(doc, ctx);
      if (err) return NotEvaluated(Errorf(ctx, err, "Error retrieving processes for ReplSet :%v", rs->Id));
      by_set = std::move(all);
      read = true;
    }
    auto found = by_set.find(rs->Id);
    if (found == by_set.end()) continue;
    const ProcessList& procs = found->second;
    // front() needs a non-empty list, so by_set must have no key without processes. An unset URL
    // counts as a value: one process with a URL and one without fail the check.
    const std::string expected = procs.front() ? procs.front()->BackupRestoreUrl : "";
    for (const auto& p : procs) {
      if (p && p->BackupRestoreUrl != expected) {
        return Failed(
            Sprintf("Backup restore urls must match for all processes in a ReplSet backup restore url :%v for "
                    "process :%v does not match expected url :%v",
                    p->BackupRestoreUrl, p->Name, expected));
      }
    }
  }
  return Passed();
}

CheckOutcome ValidateSupportedOrvoVersion(const ClusterConfig& doc, const DvtContext* /*ctx*/) {
  for (const auto& p : doc.Processes) {
    if (!p) continue;
    // A process the expansion gave no version cannot be shown to be supported.
    if (!p->FullVersion || !p->FullVersion->MeetsRequirements(orvoversion::V26())) {
      return Failed(Sprintf("Process `%v` is an unsupported version orvodb (%v)", p->Name,
                            p->FullVersion ? p->FullVersion->String() : std::string("<nil>")));
    }
  }
  return Passed();
}

CheckOutcome ValidateRepairConfigs(const ClusterConfig& doc, const DvtContext* ctx) {
  for (const auto& p : doc.Processes) {
    if (!p || !p->Repair) continue;
    for (const auto& [db, repair] : *p->Repair) {
      if (!repair || !(repair->PreserveClonedFilesOnFailure || repair->BackupOriginalFiles)) continue;
      // Three conditions have to meet: a known version, 3.0 or later, and an engine other than
      // mmapv1. The finding goes out through err, not message, so callers read its text there.
      if (p->FullVersion && p->FullVersion->MeetsRequirements(orvoversion::V30()) && p->StorageEngine != "mmapv1") {
        return NotEvaluated(Errorf(ctx, nullptr,
                                   "Process with name %v uses %v as the storage engine and has repair config %v for "
                                   "database with name %v. To have preserveClonedFilesOnFailure and/or "
                                   "backupOriginalFiles set to true with OrvoDB 3.0+ you must use the mmapv1 storage "
                                   "engine.",
                                   p->Name, p->StorageEngine, *repair, db));
      }
    }
  }
  return Passed();
}

util::Result<std::string> firstNonArbiterProcess(const core::ReplSetConfig& rs, const DvtContext* ctx) {
  for (const auto& doc_member : rs.Members) {
    const core::Member member(doc_member);
    if (rs.IsArbiter(member.HostPort())) continue;
    const util::Value host = HostValue(doc_member);
    // The first non-arbiter settles the result: if its host is not a string, the function fails
    // instead of trying the next member.
    if (const std::string* name = host.AsString()) return {*name, nullptr};
    return {"",
            Errorf(ctx, nullptr,
                   "Expected host field of first member of replSet %v to have a string value but was instead %v (%T)",
                   rs.Id, host, host)};
  }
  // Reached for an empty set or one made up of arbiters. CheckConsistency skips empty sets before
  // calling, so from there it means arbiters only.
  return {"", Errorf(ctx, nullptr, "Unable to find non-arbiter member of repl set : %v", rs.String())};
}

}  // namespace orvo::config
