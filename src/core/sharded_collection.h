// ShardedCollection: one sharded collection with its shard key (pairs of field name and
// kind, as the document gives them), and ShardKeyToPattern, which turns a shard key into
// the ordered key pattern. Plain value; use from one task at a time.
#pragma once

#include <string>
#include <vector>

#include "kesh/document.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::core {

/// One pair per key field: the field's name first, its kind (1 or "hashed") second.
using ShardKey = std::vector<util::List>;

struct ShardedCollection {
  std::string Ns;
  core::ShardKey ShardKey;
  bool Unique = false;
  bool Dropped = false;

  std::string String() const;
  /// Equal namespaces and flags, and shard keys equal as multisets of pairs (kinds count:
  /// the integer 1 is not the float 1). An absent other equals nothing.
  bool Equal(const ShardedCollection* other, const util::DvtContext* ctx) const;
  /// "_id", "key" (the key pattern), "unique", "dropped"; the pattern's error otherwise.
  util::Result<util::TextMap> ToMap(const util::DvtContext* ctx) const;
};
// clang-format off
DVT_RECORD(ShardedCollection, "core.ShardedCollection",
           DVT_FIELD(Ns, "_id", 0),
           DVT_FIELD(ShardKey, "key", 0),
           DVT_FIELD(Unique, "unique", 0),
           DVT_FIELD(Dropped, "dropped", 0))
// clang-format on

/// Two absent collections are equal; an absent one equals nothing.
bool Equal(const ShardedCollection* a, const ShardedCollection* b, const util::DvtContext* ctx);

/// The key pattern: one element per pair, in order, named by the pair's first entry (which
/// must be text) and holding its second. No pairs, a pair with fewer than two entries, or a
/// name that is not text is a logged error.
util::Result<kesh::Document> ShardKeyToPattern(const ShardKey& shard_key, const util::DvtContext* ctx);

}  // namespace orvo::core
