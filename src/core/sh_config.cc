/*
 * Answers lookups over one sharded cluster's configuration and builds the text that names its
 * config servers. Lookups scan in stored order and return shared pointers, so callers get the
 * cluster's own records.
 */
#include "core/sh_config.h"

#include "util/base/format.h"
#include "util/base/struct_string.h"

namespace orvo::core {

std::string ShConfig::String() const { return util::StructString(this); }

// Tags and the managed flag do not count: a cluster holding nothing else is not sharded.
bool ShConfig::IsSharded() const {
  return !Name.empty() || !ConfigServer.empty() || !ConfigServerReplica.empty() || !Collections.empty() ||
         !Shards.empty();
}

std::shared_ptr<core::Shard> ShConfig::Shard(const std::string& id) const {
  for (const auto& s : Shards) {
    // Null entries are skipped, and with duplicate ids the earlier shard wins.
    if (s && s->Id == id) return s;
  }
  return nullptr;
}

std::shared_ptr<core::Tag> ShConfig::Tag(const std::string& ns, const TagMinMaxes& min,
                                         const util::DvtContext* ctx) const {
  for (const auto& t : Tags) {
    if (t && t->Ns == ns && TagMinMaxSliceEquals(t->Min, min, ctx)) return t;
  }
  return nullptr;
}

util::Result<std::string> ShConfig::ConnectionString(const std::vector<std::shared_ptr<ReplSetConfig>>& repl_sets,
                                                     const util::DvtContext* ctx) const {
  // Without a replica set the plain list is used, and an empty list gives empty text, not an
  // error.
  if (ConfigServerReplica.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < ConfigServer.size(); ++i) {
      if (i > 0) joined += ',';
      joined += ConfigServer[i];
    }
    return {joined, nullptr};
  }
  for (const auto& rs : repl_sets) {
    // Ids match exactly, including case.
    if (!rs || rs->Id != ConfigServerReplica) continue;
    // The slash is written before any member, so a set without members gives "empty/".
    std::string out = ConfigServerReplica + "/";
    bool first = true;
    for (const auto& hp : rs->MemberHostPorts()) {
      if (!first) out += ',';
      first = false;
      out += hp.text();
    }
    return {out, nullptr};
  }
  return {"", util::Errorf(ctx, nullptr, "Could not find config server replica %v in list of replica sets",
                           ConfigServerReplica)};
}

bool HasShards(const ShConfig* sh) { return sh != nullptr && sh->HasShards(); }

}  // namespace orvo::core
