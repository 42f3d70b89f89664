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
#include <unordered_map>

#include "config/cluster_config.h"
#include "util/dvt_context.h"
#include "util/base/error.h"

namespace orvo::config {

/// The first process of each name, as ClusterConfig::Process and ContainsProcess find it.
class ProcessesByName {
 public:
  explicit ProcessesByName(const ClusterConfig& doc);
  bool Contains(const std::string& name) const { return by_name_.count(name) != 0; }
  /// The first process of that name; a new empty record when none.
  ProcessPtr Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, ProcessPtr> by_name_;
};

/// The first replica set of each id, as ClusterConfig::ReplicaSet and ContainsReplicaSet
/// find it.
class ReplicaSetsById {
 public:
  explicit ReplicaSetsById(const ClusterConfig& doc);
  bool Contains(const std::string& id) const { return by_id_.count(id) != 0; }
  /// The first replica set of that id; a new empty record when none.
  std::shared_ptr<core::ReplSetConfig> Find(const std::string& id) const;

 private:
  std::unordered_map<std::string, std::shared_ptr<core::ReplSetConfig>> by_id_;
};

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
