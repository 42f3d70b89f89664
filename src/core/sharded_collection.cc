/*
 * Compares sharded collections and converts them to maps. ToMap relies on ShardKeyToPattern, which
 * checks the shard key pair by pair and builds an ordered document, and passes its error on.
 * Equality works on the raw pairs instead, so a malformed key can still be compared.
 */
#include "core/sharded_collection.h"

#include "util/base/struct_string.h"
#include "util/list_helpers.h"

namespace orvo::core {

std::string ShardedCollection::String() const { return util::StructString(this); }

bool ShardedCollection::Equal(const ShardedCollection* other, const util::DvtContext* ctx) const {
  // Pairs are matched in any order, so {a, b} equals {b, a} here although their patterns differ.
  return other != nullptr && Ns == other->Ns && util::SliceUnorderedEqual(ShardKey, other->ShardKey, ctx) &&
         Unique == other->Unique && Dropped == other->Dropped;
}

bool Equal(const ShardedCollection* a, const ShardedCollection* b, const util::DvtContext* ctx) {
  // With at least one null, comparing the pointers is true only when both are null, and the call
  // below never goes through a null pointer.
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equal(b, ctx);
}

util::Result<util::TextMap> ShardedCollection::ToMap(const util::DvtContext* ctx) const {
  util::Result<util::TextMap> r;
  auto [pattern, err] = ShardKeyToPattern(ShardKey, ctx);
  if (err) {
    // The value is left empty, so callers must look at the error before using the map.
    r.err = err;
    return r;
  }
  r.value = {{"_id", Ns},
             {"key", util::Value::Of<kesh::Document>(std::move(pattern))},
             {"unique", Unique},
             {"dropped", Dropped}};
  return r;
}

util::Result<kesh::Document> ShardKeyToPattern(const ShardKey& shard_key, const util::DvtContext* ctx) {
  util::Result<kesh::Document> r;
  if (shard_key.empty()) {
    r.err = util::Errorf(ctx, nullptr, "Unrecognized shardKey (invalid length): %#v", shard_key);
    return r;
  }
  for (std::size_t i = 0; i < shard_key.size(); ++i) {
    const util::List& pair = shard_key[i];
    // A short pair would leave the element without a name or a value.
    if (pair.size() < 2) {
      r.err = util::Errorf(ctx, nullptr,
                           "Error converting shard key %v : expected shard key pair at %v (%v) to have two entries",
                           shard_key, i, pair);
      r.value = kesh::Document();
      return r;
    }
    // This needs the size check above, since an empty pair has no first entry to read.
    const std::string* name = pair[0].AsString();
    if (name == nullptr) {
      if (shard_key.size() == 1) {
        r.err = util::Errorf(ctx, nullptr,
                             "Error converting shard key %v : expected shardKey[0][0] to be a string, not %T (%v)",
                             shard_key, pair[0], pair[0]);
      } else {
        r.err = util::Errorf(
            ctx, nullptr,
            "Error converting shard key %v : expected shard key value at %v (%v) to be a string, not %T (%v)",
            shard_key, i, pair, pair[0], pair[0]);
      }
      // Earlier pairs may already be in the pattern; it is reset so that an error never comes with
      // a partial key.
      r.value = kesh::Document();
      return r;
    }
    // Appending in loop order makes the pattern's field order that of the shard key.
    r.value.Append(*name, pair[1]);
  }
  return r;
}

}  // namespace orvo::core
