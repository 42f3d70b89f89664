// Shard: one shard of a sharded cluster, its name, its replica set (in the document the
// replica-set id; after expansion the id, "/" and the members' host:ports) and its zone
// names. Plain value; use from one task at a time.
#pragma once

#include <string>
#include <vector>

#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::core {

struct Shard {
  std::string Id;
  std::string Rs;
  std::vector<std::string> Tags;

  std::string String() const;
  /// The text of Rs before its first "/"; an error (not logged) when Rs holds none.
  util::Result<std::string> RsId() const;
  /// "_id", "host" (the replica-set text) and "tags" (null when there are none).
  util::TextMap ToMap() const;
};
// clang-format off
DVT_RECORD(Shard, "core.Shard",
           DVT_FIELD(Id, "_id", 0),
           DVT_FIELD(Rs, "rs", 0),
           DVT_FIELD(Tags, "tags", 0))
// clang-format on

}  // namespace orvo::core
