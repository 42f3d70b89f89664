// ShConfig: one sharded cluster of the cluster configuration document, its config servers
// (a plain list or one replica set), sharded collections, shards, zone ranges and managed
// flag, with its queries and the config-server connection string every router receives.
// Plain value; use from one task at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/repl_set_config.h"
#include "core/shard.h"
#include "core/sharded_collection.h"
#include "core/tag.h"
#include "core/tag_min_max.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/dvt_context.h"

namespace orvo::core {

struct ShConfig {
  std::string Name;
  /// Config-server process names; host:ports after the first expansion.
  std::vector<std::string> ConfigServer;
  std::string ConfigServerReplica;
  std::vector<std::shared_ptr<ShardedCollection>> Collections;
  std::vector<std::shared_ptr<core::Shard>> Shards;
  std::vector<std::shared_ptr<core::Tag>> Tags;
  bool Managed = false;

  std::string String() const;
  /// A name, a config server, a config-server replica set, a collection or a shard.
  bool IsSharded() const;
  /// The config servers form a replica set.
  bool IsCsrs() const { return !ConfigServerReplica.empty(); }
  bool HasShards() const { return !Shards.empty(); }
  /// The first shard with that id, or null.
  std::shared_ptr<core::Shard> Shard(const std::string& id) const;
  /// The first zone range of namespace ns whose lower bounds equal min in order, or null.
  std::shared_ptr<core::Tag> Tag(const std::string& ns, const TagMinMaxes& min, const util::DvtContext* ctx) const;
  /// "<replica-set id>/<every member's host:port, joined by ','>" when the config servers
  /// form a replica set (a logged error when repl_sets lacks it); else the plain list
  /// joined by ','.
  util::Result<std::string> ConnectionString(const std::vector<std::shared_ptr<ReplSetConfig>>& repl_sets,
                                             const util::DvtContext* ctx) const;
};
// clang-format off
DVT_RECORD(ShConfig, "core.ShConfig",
           DVT_FIELD(Name, "name", 0),
           DVT_FIELD(ConfigServer, "configServer", 0),
           DVT_FIELD(ConfigServerReplica, "configServerReplica", 0),
           DVT_FIELD(Collections, "collections", 0),
           DVT_FIELD(Shards, "shards", 0),
           DVT_FIELD(Tags, "tags", 0),
           DVT_FIELD(Managed, "managedSharding", 0))
// clang-format on

/// False for an absent record.
bool HasShards(const ShConfig* sh);

}  // namespace orvo::core
