// Indexes of a document's lists for walks that look up many names: processes by name,
// replica sets by id, and the replica sets its shards name. Each is built in one pass and
// answers exactly as ClusterConfig's own lookup does (the first entry of a name; a new
// empty record when there is none; the same errors, met in the same order). An index
// holds the document's records as they were when it was built: build it afresh after the
// lists or the names in them change. No lock: use it in the task that owns the document.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "config/cluster_config.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// The first record of each key in one of the document's lists (`kList`, a list of shared
/// records; `kKey`, a text member of the record), as ClusterConfig's own lookup of that
/// list finds it: absent entries are skipped and the first record of a key wins.
template <auto kList, auto kKey>
class LookupIndex {
 public:
  using Ptr = typename std::remove_cvref_t<decltype(std::declval<const ClusterConfig&>().*kList)>::value_type;
  using Record = typename Ptr::element_type;

  explicit LookupIndex(const ClusterConfig& doc) {
    const auto& list = doc.*kList;
    by_key_.reserve(list.size());
    for (const Ptr& record : list) {
      if (record) by_key_.try_emplace((*record).*kKey, record);
    }
  }
  bool Contains(const std::string& key) const { return by_key_.count(key) != 0; }
  /// The first record of that key; a new empty record when none.
  Ptr Find(const std::string& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? std::make_shared<Record>() : it->second;
  }

 private:
  std::unordered_map<std::string, Ptr> by_key_;
};

/// As ClusterConfig::Process and ContainsProcess.
using ProcessesByName = LookupIndex<&ClusterConfig::Processes, &state::ProcessConfig::Name>;
/// As ClusterConfig::ReplicaSet and ContainsReplicaSet.
using ReplicaSetsById = LookupIndex<&ClusterConfig::ReplicaSets, &core::ReplSetConfig::Id>;

/// The processes under each REPL_SET value, each list in document order (processes without
/// one left out); the first process whose value cannot be read is the (logged) error.
util::Result<std::unordered_map<std::string, ProcessList>> ProcessesByReplSet(const ClusterConfig& doc,
                                                                              const util::DvtContext* ctx);

/// The replica-set ids of every shard of every cluster, in walk order.
class ShardReplicaSets {
 public:
  explicit ShardReplicaSets(const ClusterConfig& doc);
  /// Whether a shard has that replica-set id. A shard whose id cannot be read, met in the
  /// walk before the first match, is the (logged) error.
  util::Result<bool> Contains(const std::string& repl_set_id, const util::DvtContext* ctx) const;
  /// As ClusterConfig::IsShard: a data server (not a config server) whose REPL_SET a shard has.
  util::Result<bool> IsShard(const state::ProcessConfig& p, const util::DvtContext* ctx) const;

 private:
  std::unordered_map<std::string, std::size_t> first_at_;  // id -> walk position
  std::size_t first_unreadable_at_;
  std::shared_ptr<core::Shard> unreadable_;
  util::Error unreadable_err_;
};

}  // namespace orvo::config
