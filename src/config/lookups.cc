// Lookups of the cluster configuration by name, host:port, machine and replica set.
#include <algorithm>

#include "config/cluster_config.h"
#include "config/repl_set_arg.h"
#include "state/processargs/arg_index.h"
#include "util/base/format.h"
#include "util/base/readable_json.h"

namespace orvo::config {

using util::DvtContext;
using util::Error;
using util::Errorf;
using util::Result;

namespace processargs = state::processargs;

// On failure the missing flag is false and the name is empty, so callers must test the error
// first, then the flag, and only then use the name. The error built here also covers a process
// whose version has not been filled in yet, since the option cannot be read without one.
util::Optional<std::string> ReplSetArg(const state::ProcessConfig& p, const DvtContext* ctx) {
  if (!p.FullVersion) {
    return {"", false, util::NewError(util::Sprintf("Process %v has no full version", p.Name))};
  }
  return p.ProcArgs().StringArg(processargs::REPL_SET, *p.FullVersion, ctx);
}

namespace {

// The option tree as a message may show it.
std::string MaskedArgs(const state::ProcessConfig& p) { return util::ReadableJson(p.ProcArgs().Masked()); }

// Tells ProcessesByMachine which side of the split to return.
enum class Where { kOn, kNotOn };

// Keeps the processes whose IsOnHost answer fits the wanted side, in document order. Null entries
// belong to neither side. One failed check drops what was gathered so far and returns an empty
// list with the error, so a caller does not get a partial list.
Result<ProcessList> ProcessesByMachine(const ProcessList& processes, Where where, const hosts::Host& host_name,
                                       const hosts::HostEquivs& equivs, const DvtContext* ctx,
                                       hosts::Resolver& resolver) {
  ProcessList out;
  for (const auto& p : processes) {
    if (!p) continue;
    auto [on, err] = p->IsOnHost(host_name, equivs, ctx, resolver);
    if (err) return {{}, Errorf(ctx, err, "Error checking if process=%v is on host=%v", *p, host_name)};
    // With kNotOn the right side is false, so a process is kept when on is false; with kOn it is
    // kept when on is true.
    if (on == (where == Where::kOn)) out.push_back(p);
  }
  return {std::move(out), nullptr};
}

}  // namespace

// Compares names, not addresses, so a copy of a record finds the original's place. The first of
// several equal names wins. Null entries are skipped but still counted, so the result can index
// Processes directly; -1 means no such name.
std::int64_t ClusterConfig::ProcessIndex(const state::ProcessConfig& p) const {
  for (std::size_t i = 0; i < Processes.size(); ++i) {
    if (Processes[i] && Processes[i]->Name == p.Name) return static_cast<std::int64_t>(i);
  }
  return -1;
}

std::vector<std::string> ClusterConfig::AllProcessNames() const {
  std::vector<std::string> out;
  for (const auto& p : Processes) {
    if (p) out.push_back(p->Name);
  }
  return out;
}

std::vector<std::string> ClusterConfig::EnabledProcessNames() const {
  std::vector<std::string> out;
  for (const auto& p : Processes) {
    if (!p) continue;
    if (!p->Disabled) out.push_back(p->Name);
  }
  return out;
}

Result<std::vector<std::string>> ClusterConfig::AllProcessNamesOnThisMachine(const hosts::Host& host_name,
                                                                             const hosts::HostEquivs& equivs,
                                                                             const DvtContext* ctx,
                                                                             hosts::Resolver& resolver) const {
  auto [on, err] = ProcessesByMachine(Processes, Where::kOn, host_name, equivs, ctx, resolver);
  if (err) return {{}, err};
  std::vector<std::string> names;
  // ProcessesByMachine has already dropped null entries, so each pointer here can be dereferenced.
  for (const auto& p : on) names.push_back(p->Name);
  return {std::move(names), nullptr};
}

Result<ProcessList> ClusterConfig::AllProcessConfigsOnThisMachine(const hosts::Host& host_name,
                                                                  const hosts::HostEquivs& equivs,
                                                                  const DvtContext* ctx,
                                                                  hosts::Resolver& resolver) const {
  return ProcessesByMachine(Processes, Where::kOn, host_name, equivs, ctx, resolver);
}

Result<ProcessList> ClusterConfig::AllProcessConfigsNotOnThisMachine(const hosts::Host& host_name,
                                                                     const hosts::HostEquivs& equivs,
                                                                     const DvtContext* ctx,
                                                                     hosts::Resolver& resolver) const {
  return ProcessesByMachine(Processes, Where::kNotOn, host_name, equivs, ctx, resolver);
}

// The result is never null. A known name gives the document's own record, so writes through it
// change the configuration; an unknown name gives a fresh record that belongs to nothing. Use
// ContainsProcess to tell the two apart.
ProcessPtr ClusterConfig::Process(const std::string& process_name) const {
  for (const auto& p : Processes) {
    if (!p) continue;
    if (p->Name == process_name) return p;
  }
  return std::make_shared<state::ProcessConfig>();
}

// Compares the exact text of host and port. No match is a null pointer without an error, so
// callers must test both. The scan stops at the first process whose HostPort fails, even if a
// later one would match; a match that comes earlier is still returned.
Result<ProcessPtr> ClusterConfig::ProcessWithHostPort(const std::string& host_port, const DvtContext* ctx) const {
  for (const auto& p : Processes) {
    if (!p) continue;
    auto [hp, err] = p->HostPort(ctx);
    if (err) return {nullptr, Errorf(ctx, err, "Error getting HostPort for %v", p->Name)};
    if (hp.text() == host_port) return {p, nullptr};
  }
  return {nullptr, nullptr};
}

// For callers that need a process: the null result of ProcessWithHostPort becomes an error here,
// while its own errors pass through unchanged.
Result<ProcessPtr> ClusterConfig::ProcessWithHostPort2(const std::string& host_port, const DvtContext* ctx) const {
  auto [p, err] = ProcessWithHostPort(host_port, ctx);
  if (err) return {nullptr, err};
  if (!p) return {nullptr, Errorf(ctx, nullptr, "Cannot find host port = %v in config = %v.", host_port, String())};
  return {p, nullptr};
}

bool ClusterConfig::ContainsProcess(const std::string& process_name) const {
  return std::any_of(Processes.begin(), Processes.end(), [&](const auto& p) { return p && p->Name == process_name; });
}

// Follows the convention of Process: an unknown id gives a new empty record instead of null, and
// changes to that record do not reach the document.
std::shared_ptr<core::ReplSetConfig> ClusterConfig::ReplicaSet(const std::string& repl_set_name) const {
  for (const auto& rs : ReplicaSets) {
    if (!rs) continue;
    if (rs->Id == repl_set_name) return rs;
  }
  return std::make_shared<core::ReplSetConfig>();
}

bool ClusterConfig::ContainsReplicaSet(const std::string& repl_set_name) const {
  return std::any_of(ReplicaSets.begin(), ReplicaSets.end(),
                     [&](const auto& rs) { return rs && rs->Id == repl_set_name; });
}

// Both sides must agree: the process names the replica set in its options, and that set lists the
// process's host and port. If either is lacking, the result is null without an error; errors are
// kept for options or a host and port that cannot be read.
Result<std::shared_ptr<core::ReplSetConfig>> ClusterConfig::ReplicaSetForProcess(const state::ProcessConfig& p,
                                                                                 const DvtContext* ctx) const {
  auto [name, missing, err] = ReplSetArg(p, ctx);
  if (err) return {nullptr, Errorf(ctx, err, "Error getting rsName from args=%v", MaskedArgs(p))};
  // ReplicaSet does not return null for an unknown id, so ContainsReplicaSet has to be asked
  // first. The test for an empty name keeps a set with an empty id from matching.
  if (missing || name.empty() || !ContainsReplicaSet(name)) return {nullptr, nullptr};
  std::shared_ptr<core::ReplSetConfig> rs = ReplicaSet(name);
  auto [hp, hp_err] = p.HostPort(ctx);
  if (hp_err) return {nullptr, Errorf(ctx, hp_err, "Error getting host port ")};
  if (rs->HasMember(hp)) return {rs, nullptr};
  util::Debugf(
      ctx, "Process has rs = %v in its args, but that replica set does not contain this process : %v. Returning nil.",
      name, rs->String());
  return {nullptr, nullptr};
}

// Membership goes by the option alone, so a process counts even if the replica set does not list
// it, unlike in ReplicaSetForProcess. A failed read on one process fails the whole lookup,
// whichever set was asked for.
Result<ProcessList> ClusterConfig::ReplicaSetProcessConfigs(const std::string& repl_set_id,
                                                            const DvtContext* ctx) const {
  ProcessList out;
  for (const auto& p : Processes) {
    if (!p) continue;
    auto [name, missing, err] = ReplSetArg(*p, ctx);
    if (err) return {{}, Errorf(ctx, err, "Failed to find %v argument to %v", processargs::REPL_SET, p->Name)};
    // The flag keeps out processes without the option, even when the id asked for is empty.
    if (!missing && name == repl_set_id) out.push_back(p);
  }
  return {std::move(out), nullptr};
}

// Finds the processes that share p's replica set, including p's own record if it is in the
// document. Without the option the list is empty, not an error.
Result<ProcessList> ClusterConfig::ReplicaSetProcessConfigsByPc(const state::ProcessConfig& p,
                                                                const DvtContext* ctx) const {
  auto [name, missing, err] = ReplSetArg(p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Error getting rs id for process %v", p.Name)};
  if (missing) return {{}, nullptr};
  return ReplicaSetProcessConfigs(name, ctx);
}

Result<std::vector<std::shared_ptr<indexconfig::IndexConfig>>> ClusterConfig::IndexConfigsForProcess(
    const state::ProcessConfig& p, const DvtContext* ctx) const {
  auto [rs, err] = ReplicaSetForProcess(p, ctx);
  if (err) return {{}, err};
  std::vector<std::shared_ptr<indexconfig::IndexConfig>> out;
  // A process that names a set which does not list it ends here too, and so gets no indexes.
  if (!rs) return {std::move(out), nullptr};
  for (const auto& ic : IndexConfigs) {
    if (!ic) continue;
    if (ic->RsName == rs->Id) out.push_back(ic);
  }
  return {std::move(out), nullptr};
}

std::shared_ptr<core::ShConfig> ClusterConfig::ShConf(const std::string& cluster_name) const {
  for (const auto& sh : Sharding) {
    if (!sh) continue;
    if (sh->Name == cluster_name) return sh;
  }
  return std::make_shared<core::ShConfig>();
}

// On success the pointer is not null: a process in no cluster gets a new empty record. Routers are
// found by cluster name, data processes by replica set id, and config servers by replica set or,
// without one, by host and port.
Result<std::shared_ptr<core::ShConfig>> ClusterConfig::ShConfForProcess(const state::ProcessConfig* p,
                                                                        const DvtContext* ctx) const {
  if (p == nullptr) return {nullptr, Errorf(ctx, nullptr, "Can't find ShConfForProcess for a nil process config.")};
  if (p->IsOrvos()) return {ShConf(p->Cluster), nullptr};
  if (!p->IsOrvod()) {
    return {nullptr, Errorf(ctx, nullptr, "Cannot call ShConfForProcess() on process of type %v", p->ProcessType)};
  }
  auto [name, missing, err] = ReplSetArg(*p, ctx);
  if (err) return {nullptr, Errorf(ctx, err, "Error getting replset field from args=%v", MaskedArgs(*p))};
  if (!missing && !name.empty()) {
    for (const auto& sh : Sharding) {
      if (!sh) continue;
      if (p->IsConfigServer) {
        if (sh->ConfigServerReplica == name) return {sh, nullptr};
        // A config server is matched only against ConfigServerReplica; going on to the next
        // cluster here keeps it from being taken for a shard member.
        continue;
      }
      for (const auto& shard : sh->Shards) {
        if (!shard) continue;
        auto [rs_id, rs_err] = shard->RsId();
        // Shards are read in order, so one with an unreadable id fails the lookup even if a later
        // shard or cluster would match.
        if (rs_err) return {nullptr, Errorf(ctx, rs_err, "Error getting rs id for shard = %#v", *shard)};
        if (rs_id == name) return {sh, nullptr};
      }
    }
  } else if (p->IsConfigServer) {
    // Reached only by a config server without a replica set name. One that has a name which
    // matches no cluster does not fall back to this list.
    auto [hp, hp_err] = p->HostPort(ctx);
    if (hp_err) return {nullptr, Errorf(ctx, hp_err, "Cannot get host port for config server ")};
    for (const auto& sh : Sharding) {
      if (!sh) continue;
      if (std::find(sh->ConfigServer.begin(), sh->ConfigServer.end(), hp.text()) != sh->ConfigServer.end()) {
        return {sh, nullptr};
      }
    }
  }
  return {std::make_shared<core::ShConfig>(), nullptr};
}

}  // namespace orvo::config
