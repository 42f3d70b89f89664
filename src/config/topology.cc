// Topology queries: how the processes of an expanded document form sharded clusters,
// replica sets and deployment items.
#include <algorithm>
#include <map>
#include <set>

#include "config/cluster_config.h"
#include "config/lookup_index.h"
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

namespace {

using ConnParamsList = std::vector<std::shared_ptr<core::ConnParams>>;

// Two views of one scan over the processes. A process carries a single replica-set value, so it
// lands in at most one by_rs list, and members is the union of those lists. A shard replica set
// that no process names keeps its key with an empty list.
struct ShardMembers {
  ProcessList members;                       // document order
  std::map<std::string, ProcessList> by_rs;  // one entry per distinct shard replica set
};

// The non-config-server processes in the replica sets of the cluster's shards.
Result<ShardMembers> MembersOfShards(const ProcessList& processes, const core::ShConfig& sh, bool log_adding,
                                     const DvtContext* ctx) {
  ShardMembers out;
  for (const auto& shard : sh.Shards) {
    if (!shard) continue;
    auto [id, err] = shard->RsId();
    if (err) return {{}, Errorf(ctx, err, "Error getting rs id from shard = %#v", *shard)};
    if (log_adding) util::Debugf(ctx, "Adding rs %v", id);
    // try_emplace leaves an existing entry alone, so two shards on the same replica set share one
    // key and their members are collected once. Seeding the keys here also lets the scan below
    // decide membership with a plain find.
    out.by_rs.try_emplace(id);
  }
  // A cluster without shards is answered before any process is looked at, so a process whose
  // options cannot be read does not fail the query for it.
  if (out.by_rs.empty()) return {std::move(out), nullptr};
  for (const auto& p : processes) {
    if (!p || p->IsConfigServer) continue;
    // The option is read for processes of other clusters too, since only its value tells which set
    // they belong to. One failed read therefore fails the whole query, and the partial lists are
    // discarded.
    auto [value, missing, err] = ReplSetArg(*p, ctx);
    if (err) return {{}, Errorf(ctx, err, "Error looking up %v arg for process %v", processargs::REPL_SET, p->Name)};
    util::Debugf(ctx, "replSet is (absent: %v) %v", missing, value);
    if (missing) continue;
    if (auto it = out.by_rs.find(value); it != out.by_rs.end()) {
      it->second.push_back(p);
      out.members.push_back(p);
    }
  }
  return {std::move(out), nullptr};
}

// The lambda takes unsigned char because std::tolower has undefined behaviour for negative values
// other than EOF, which a plain char above 127 can become.
std::string AsciiLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// The name is compared exactly and the empty string is not special: it selects the routers whose
// Cluster is empty. Callers that pass on the name of a process outside all clusters depend on this
// or have to stop earlier.
ProcessList ClusterConfig::AllOrvosesForCluster(const std::string& cluster_name, const DvtContext* /*ctx*/) const {
  ProcessList out;
  for (const auto& p : Processes) {
    if (p && p->IsOrvos() && p->Cluster == cluster_name) out.push_back(p);
  }
  return out;
}

Result<ConnParamsList> ClusterConfig::AllOrvosesConnParamsForCluster(const std::string& cluster_name,
                                                                     const DvtContext* ctx) const {
  ConnParamsList out;
  for (const auto& p : AllOrvosesForCluster(cluster_name, ctx)) {
    auto [cp, err] = p->ConnParamsFromArgs(ctx);
    if (err) return {{}, Errorf(ctx, err, "Error getting conn params for orvos=%v", *p)};
    out.push_back(cp);
  }
  return {std::move(out), nullptr};
}

// ShConf is dereferenced directly, so it has to give a config even for a name the document lacks;
// the result is then an empty list without an error.
Result<ProcessList> ClusterConfig::AllRsMembersForCluster(const std::string& cluster_name,
                                                          const DvtContext* ctx) const {
  auto [found, err] = MembersOfShards(Processes, *ShConf(cluster_name), true, ctx);
  if (err) return {{}, err};
  return {std::move(found.members), nullptr};
}

Result<ConnParamsList> ClusterConfig::AllRsMemberConnParamsForCluster(const std::string& cluster_name,
                                                                      const DvtContext* ctx,
                                                                      hosts::Resolver& resolver) const {
  auto [found, err] = MembersOfShards(Processes, *ShConf(cluster_name), false, ctx);
  if (err) return {{}, err};
  ConnParamsList out;
  for (const auto& p : found.members) {
    auto [cp, cp_err] = p->ConnParams(ctx, resolver);
    if (cp_err) return {{}, Errorf(ctx, cp_err, "Error getting conn params for pc = %v", p->Name)};
    out.push_back(cp);
  }
  return {std::move(out), nullptr};
}

// Lists come in the sort order of the replica-set ids, because by_rs is a std::map, and not in
// shard order. The ids themselves are not returned, and a set without processes still contributes
// an empty list, so the number of lists equals the number of distinct sets.
Result<std::vector<ProcessList>> ClusterConfig::AllRsMembersForCluster2(const std::string& cluster_name,
                                                                        const DvtContext* ctx) const {
  auto [found, err] = MembersOfShards(Processes, *ShConf(cluster_name), true, ctx);
  if (err) return {{}, err};
  std::vector<ProcessList> out;
  for (auto& [id, members] : found.by_rs) out.push_back(std::move(members));
  return {std::move(out), nullptr};
}

// A null process is an error, but a process that belongs to no cluster is not: it gives an empty
// name. Callers must treat an empty name as a valid answer and decide for themselves what it
// means.
Result<std::string> ClusterConfig::ClusterNameForProcess(const state::ProcessConfig* p, const DvtContext* ctx) const {
  if (p == nullptr) return {"", Errorf(ctx, nullptr, "Can't find ClusterNameForProcess(nil)")};
  auto [sh, err] = ShConfForProcess(p, ctx);
  if (err) return {"", Errorf(ctx, err, "Failed to find ShConf for process %s", p->Name)};
  return {sh->Name, nullptr};
}

// An empty cluster name is passed on unchanged, so a process outside all clusters gets the routers
// whose Cluster is empty.
Result<ProcessList> ClusterConfig::AllOrvosesForProcess(const state::ProcessConfig& p, const DvtContext* ctx) const {
  auto [name, err] = ClusterNameForProcess(&p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Failed to get cluster name for process %s", p.Name)};
  return {AllOrvosesForCluster(name, ctx), nullptr};
}

Result<ConnParamsList> ClusterConfig::AllOrvosesConnParamsForProcess(const state::ProcessConfig& p,
                                                                     const DvtContext* ctx) const {
  auto [name, err] = ClusterNameForProcess(&p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Failed to get cluster name for process %s", p.Name)};
  // Here an empty name ends the query with no targets, where AllOrvosesForProcess would go on and
  // list the routers without a cluster.
  if (name.empty()) return {{}, nullptr};
  return AllOrvosesConnParamsForCluster(name, ctx);
}

Result<ProcessList> ClusterConfig::AllRsMembersForClusterProcess(const state::ProcessConfig& p,
                                                                 const DvtContext* ctx) const {
  auto [name, err] = ClusterNameForProcess(&p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Failed to get cluster name for process %s", p.Name)};
  auto [members, members_err] = AllRsMembersForCluster(name, ctx);
  if (members_err) return {{}, Errorf(ctx, members_err, "Failed to get all rs members for cluster %s", name)};
  return {std::move(members), nullptr};
}

Result<std::vector<std::string>> ClusterConfig::ConfServerHostPortStrsForProcess(const state::ProcessConfig& p,
                                                                                 const DvtContext* ctx) const {
  auto [sh, err] = ShConfForProcess(&p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Failed to find ShConf for process %s", p.Name)};
  // A named config replica set takes precedence: the ConfigServer list is then not read at all.
  // Otherwise that list is returned as it stands, which after expansion holds host:port texts.
  if (sh->ConfigServerReplica.empty()) return {sh->ConfigServer, nullptr};
  std::vector<std::string> out;
  for (const auto& hp : ReplicaSet(sh->ConfigServerReplica)->MemberHostPorts()) out.push_back(hp.text());
  return {std::move(out), nullptr};
}

Result<ProcessList> ClusterConfig::ConfServersForProcess(const state::ProcessConfig& p, const DvtContext* ctx) const {
  auto [host_ports, err] = ConfServerHostPortStrsForProcess(p, ctx);
  if (err) return {{}, Errorf(ctx, err, "Failed to get conf server names for process %s", p.Name)};
  ProcessList out;
  for (const auto& hp : host_ports) {
    auto [server, server_err] = ProcessWithHostPort(hp, ctx);
    if (server_err) return {{}, Errorf(ctx, server_err, "Failed to find process with hostPort %v", hp)};
    // A host:port that matches no process arrives as a null pointer without an error and is kept,
    // so entry i of the result belongs to entry i of host_ports. Callers have to test each entry
    // before using it.
    out.push_back(server);
  }
  return {std::move(out), nullptr};
}

Result<ConnParamsList> ClusterConfig::ConfServerConnParamsForProcess(const state::ProcessConfig& p,
                                                                     const DvtContext* ctx,
                                                                     hosts::Resolver& resolver) const {
  auto [servers, err] = ConfServersForProcess(p, ctx);
  if (err) return {{}, err};
  ConnParamsList out;
  for (const auto& server : servers) {
    auto [cp, cp_err] = state::ProcessConfig::ConnParamsOf(server.get(), ctx, resolver);
    if (cp_err)
      return {{}, Errorf(ctx, cp_err, "Failed to get conn params for process %v", server ? server->Name : "")};
    out.push_back(cp);
  }
  return {std::move(out), nullptr};
}

namespace {

// The sharded cluster that lists a config server (null when none does).
Result<std::shared_ptr<core::ShConfig>> ConfigServerCluster(const ClusterConfig& doc, const state::ProcessConfig& p,
                                                            const DvtContext* ctx) {
  // A process of another kind is an error, while a config server that no cluster lists falls
  // through to a null result without one. The callers turn that null into an empty answer.
  if (!p.IsConfigServer) return {nullptr, Errorf(ctx, nullptr, "Process %v is not a config server", p.Name)};
  auto [hp, hp_err] = p.HostPort(ctx);
  if (hp_err) return {nullptr, Errorf(ctx, hp_err, "Error getting hp for process %v", p.Name)};
  for (const auto& sh : doc.Sharding) {
    if (!sh || !sh->IsSharded()) continue;
    // The cluster's own form decides how p is matched: by replica-set name when a config replica
    // set is named, otherwise by the exact host:port text in the list. The option is read only on
    // reaching a cluster of the first form, so a match in an earlier list cluster needs no option
    // at all.
    if (!sh->ConfigServerReplica.empty()) {
      auto [value, missing, err] = ReplSetArg(p, ctx);
      if (err)
        return {nullptr, Errorf(ctx, err, "Error looking up %v arg for process %v", processargs::REPL_SET, p.Name)};
      if (!missing && value == sh->ConfigServerReplica) return {sh, nullptr};
    } else if (std::find(sh->ConfigServer.begin(), sh->ConfigServer.end(), hp.text()) != sh->ConfigServer.end()) {
      return {sh, nullptr};
    }
  }
  return {nullptr, nullptr};
}

}  // namespace

Result<std::vector<std::shared_ptr<core::Shard>>> ClusterConfig::AllShardsForConfigServer(const state::ProcessConfig& p,
                                                                                          const DvtContext* ctx) const {
  auto [sh, err] = ConfigServerCluster(*this, p, ctx);
  if (err || !sh) return {{}, err};
  return {sh->Shards, nullptr};
}

Result<std::string> ClusterConfig::ClusterNameForConfigServer(const state::ProcessConfig& p,
                                                              const DvtContext* ctx) const {
  auto [sh, err] = ConfigServerCluster(*this, p, ctx);
  if (err || !sh) return {"", err};
  return {sh->Name, nullptr};
}

Result<bool> ClusterConfig::ReplSetIsSharded(const std::string& repl_set_id, const DvtContext* ctx) const {
  return ShardReplicaSets(*this).Contains(repl_set_id, ctx);
}

// Routers and config servers count as sharded without a look at their cluster or options; a router
// with an empty Cluster is sharded too. For the rest the replica-set name decides, and a process
// without one is not sharded.
Result<bool> ClusterConfig::IsSharded(const state::ProcessConfig& p, const DvtContext* ctx) const {
  if (p.IsOrvos() || p.IsConfigServer) return {true, nullptr};
  auto [value, missing, err] = ReplSetArg(p, ctx);
  if (err) return {false, Errorf(ctx, err, "Failed to find %v argument to %v", processargs::REPL_SET, p.Name)};
  if (missing) return {false, nullptr};
  return ReplSetIsSharded(value, ctx);
}

Result<bool> ClusterConfig::IsShard(const state::ProcessConfig& p, const DvtContext* ctx) const {
  return ShardReplicaSets(*this).IsShard(p, ctx);
}

Result<std::string> ClusterConfig::ShardNameForProc(const state::ProcessConfig& p, const DvtContext* ctx) const {
  auto [value, missing, err] = ReplSetArg(p, ctx);
  // A failed read and a missing option share this message. In the second case err is null, so the
  // text has no cause attached.
  if (err || missing) return {"", Errorf(ctx, err, "Failed to find %v argument to %v", processargs::REPL_SET, p.Name)};
  for (const auto& sh : Sharding) {
    if (!sh) continue;
    for (const auto& shard : sh->Shards) {
      if (!shard) continue;
      auto [id, id_err] = shard->RsId();
      if (id_err) return {"", Errorf(ctx, id_err, "Error getting rs id from shard = %#v", *shard)};
      // The first match in document order wins, across clusters and within one. When two shards
      // share a replica set, the earlier shard's Id is returned.
      if (id == value) return {shard->Id, nullptr};
    }
  }
  return {"", Errorf(ctx, nullptr, "process %v is in replSet %v but replSet %v is not a shard", p.Name, value, value)};
}

Result<std::shared_ptr<core::ShConfig>> ClusterConfig::ShConfForHostPort(const std::string& host_port,
                                                                         const DvtContext* ctx) const {
  auto [p, err] = ProcessWithHostPort(host_port, ctx);
  if (err) return {nullptr, err};
  return ShConfForProcess(p.get(), ctx);
}

Result<std::string> ClusterConfig::ProcessNameFromHostPort(const std::string& host_port, const DvtContext* ctx) const {
  const std::string wanted = AsciiLower(host_port);
  for (const auto& p : Processes) {
    if (!p) continue;
    auto [hp, err] = p->HostPort(ctx);
    const std::string text = err ? std::string() : hp.text();
    if (AsciiLower(text) == wanted) return {p->Name, nullptr};
  }
  return {"ProcessNameFromHostPort-failed", Errorf(ctx, nullptr, "Couldn't find process name for hp=%v", host_port)};
}

Result<ProcessList> ClusterConfig::ProcessesInDeploymentItem(const state::ProcessConfig& p,
                                                             const DvtContext* ctx) const {
  // The order of the three tests matters. A shard member runs in a replica set as well, and asking
  // IsInReplSet first would give only its own set instead of the whole cluster.
  auto [sharded, sharded_err] = IsSharded(p, ctx);
  if (sharded_err) return {{}, Errorf(ctx, sharded_err, "Error checking if %v is in a sharded cluster", p.Name)};
  if (sharded) {
    auto [name, name_err] = ClusterNameForProcess(&p, ctx);
    if (name_err) return {{}, Errorf(ctx, name_err, "Error getting cluster name for %v", p.Name)};
    ProcessList out = AllOrvosesForCluster(name, ctx);
    auto [servers, servers_err] = ConfServersForProcess(p, ctx);
    if (servers_err) return {{}, Errorf(ctx, servers_err, "Error getting config servers for process %v", p.Name)};
    // A config-server host:port that names no process has nothing to deploy.
    for (const auto& s : servers) {
      // DeploymentItemOnSameMinorVersion dereferences the entries of this list, so the null ones
      // that ConfServersForProcess keeps must not get in.
      if (s) out.push_back(s);
    }
    auto [members, members_err] = AllRsMembersForCluster(name, ctx);
    if (members_err) return {{}, Errorf(ctx, members_err, "Error getting rs members for cluster %v", name)};
    out.insert(out.end(), members.begin(), members.end());
    return {std::move(out), nullptr};
  }
  if (p.IsInReplSet) {
    auto [rs, rs_err] = ReplicaSetForProcess(p, ctx);
    if (rs_err) return {{}, Errorf(ctx, rs_err, "Error getting replica set for process %v", p.Name)};
    // A missing replica set comes back as null with no error, so it has to be turned into one here
    // before rs->Id is read. The arguments are masked before they go into the text.
    if (!rs) {
      return {{},
              Errorf(ctx, nullptr,
                     "Error getting replica set for process %v : cluster config has no replica set (from args = %v)",
                     p.Name, util::ReadableJson(p.ProcArgs().Masked()))};
    }
    auto [members, members_err] = ReplicaSetProcessConfigs(rs->Id, ctx);
    if (members_err) {
      return {{}, Errorf(ctx, members_err, "Error getting process configs for replica set = %v", rs->Id)};
    }
    return {std::move(members), nullptr};
  }
  if (p.IsStandalone) {
    // The document's own record when p is one of them; otherwise a record of its own.
    for (const auto& q : Processes) {
      // Identity is tested by address, so a copy of a document record does not match and gets a
      // new record below. That new record is a copy, which keeps the result independent of p's
      // lifetime.
      if (q.get() == &p) return {{q}, nullptr};
    }
    return {{std::make_shared<state::ProcessConfig>(p)}, nullptr};
  }
  return {{}, Errorf(ctx, nullptr, "Unexpected type for process : cannot determine deployment item for p = %v.", p)};
}

Error ClusterConfig::DeploymentItemOnSameMinorVersion(const state::ProcessConfig& p, const DvtContext* ctx) const {
  auto [item, err] = ProcessesInDeploymentItem(p, ctx);
  if (err) return Errorf(ctx, err, "Error getting processes in deployment item for %v", p.Name);
  for (const auto& q : item) {
    // Versions are set by the first expansion; without one there is nothing to compare.
    if (!p.FullVersion || !q->FullVersion) {
      return util::UnLoggedErrorf(ctx, nullptr, "Process %v has no full version", p.FullVersion ? q->Name : p.Name);
    }
    // Only Major and Minor count, so 3.2.8 and 3.2.10 agree while 3.2.8 and 3.0.12 do not.
    // Comparing each entry with p is enough, since entries that match p match each other.
    if (p.FullVersion->Major != q->FullVersion->Major || p.FullVersion->Minor != q->FullVersion->Minor) {
      return util::UnLoggedErrorf(ctx, nullptr,
                                  "This operation requires all processes to have the same major version. Process %v "
                                  "has version '%v', but process %v has version '%v'.",
                                  p.Name, *p.FullVersion, q->Name, *q->FullVersion);
    }
  }
  return nullptr;
}

}  // namespace orvo::config
