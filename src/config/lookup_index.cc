/*
 * Answers replica-set questions in one walk over the document's processes or shards. The shard
 * index stores walk positions instead of failing while it is built, so each later question can
 * tell whether an unreadable shard came before its match.
 */
#include "config/lookup_index.h"

#include "config/repl_set_arg.h"
#include "state/processargs/arg_index.h"
#include "util/base/format.h"

namespace orvo::config {

util::Result<std::unordered_map<std::string, ProcessList>> ProcessesByReplSet(const ClusterConfig& doc,
                                                                              const util::DvtContext* ctx) {
  std::unordered_map<std::string, ProcessList> out;
  for (const auto& p : doc.Processes) {
    if (!p) continue;
    auto [name, missing, err] = ReplSetArg(*p, ctx);
    if (err) {
      // Groups gathered so far are dropped, so a caller never sees a partial result beside an
      // error.
      return {{}, util::Errorf(ctx, err, "Failed to find %v argument to %v", state::processargs::REPL_SET, p->Name)};
    }
    if (!missing) out[name].push_back(p);
  }
  return {std::move(out), nullptr};
}

ShardReplicaSets::ShardReplicaSets(const ClusterConfig& doc) : first_unreadable_at_(std::string::npos) {
  std::size_t at = 0;
  for (const auto& sh : doc.Sharding) {
    if (!sh) continue;
    for (const auto& shard : sh->Shards) {
      if (!shard) continue;
      auto [id, err] = shard->RsId();
      if (err) {
        if (!unreadable_) {
          first_unreadable_at_ = at;
          unreadable_ = shard;
          unreadable_err_ = err;
        }
      } else {
        // Keeps the earliest position when several shards name the same replica set.
        first_at_.try_emplace(id, at);
      }
      // Unreadable shards take a position too, absent ones do not.
      ++at;
    }
  }
}

util::Result<bool> ShardReplicaSets::Contains(const std::string& repl_set_id, const util::DvtContext* ctx) const {
  auto it = first_at_.find(repl_set_id);
  // No match counts as npos, beyond every position, so an unreadable shard then decides the
  // answer. With shards rs1, unreadable, rs2 at 0, 1, 2: rs1 is found, rs2 and an unknown id give
  // the error.
  const std::size_t match_at = it == first_at_.end() ? std::string::npos : it->second;
  if (unreadable_ && first_unreadable_at_ < match_at) {
    return {false, util::Errorf(ctx, unreadable_err_, "Error getting rs id from shard = %#v", *unreadable_)};
  }
  return {match_at != std::string::npos, nullptr};
}

util::Result<bool> ShardReplicaSets::IsShard(const state::ProcessConfig& p, const util::DvtContext* ctx) const {
  // Decided before the argument is read, so an unreadable REPL_SET on these processes is no error
  // here.
  if (p.IsOrvos() || p.IsConfigServer) return {false, nullptr};
  auto [value, missing, err] = ReplSetArg(p, ctx);
  if (err) {
    return {false, util::Errorf(ctx, err, "Failed to find %v argument to %v", state::processargs::REPL_SET, p.Name)};
  }
  if (missing) return {false, nullptr};
  return Contains(value, ctx);
}

}  // namespace orvo::config
