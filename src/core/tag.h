// Tag: a zone range, which assigns a range of shard-key values of one collection to a named
// zone, and OrvoDbTag, the same range in the database's own document form. Plain values;
// the conversions keep no state and may run on any thread.
#pragma once

#include <memory>
#include <string>

#include "core/tag_min_max.h"
#include "kesh/document.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::core {

struct OrvoDbTag;

struct Tag {
  std::string Ns;
  TagMinMaxes Min;
  TagMinMaxes Max;
  std::string Tag;  // the zone's name

  std::string String() const;
  /// Equal namespaces and zone names, and equal bounds as multisets (order ignored);
  /// an absent other equals nothing.
  bool Equals(const core::Tag* other, const util::DvtContext* ctx) const;
  /// "ns", "min" and "max" (lists of the bounds' maps; null without bounds), "tag".
  util::TextMap ToMap() const;
  /// The database form; the first bound that fails to convert is the error.
  util::Result<std::shared_ptr<OrvoDbTag>> ToOrvoDbTag() const;
};
// clang-format off
DVT_RECORD(Tag, "core.Tag",
           DVT_FIELD(Ns, "ns", 0),
           DVT_FIELD(Min, "min", 0),
           DVT_FIELD(Max, "max", 0),
           DVT_FIELD(Tag, "tag", 0))
// clang-format on

struct OrvoDbTag {
  kesh::Document Id;  // "ns" -> the namespace, "min" -> the lower bound
  std::string Ns;
  kesh::Document Min;
  kesh::Document Max;
  std::string Tag;

  /// The zone range; Id is not read. The first element that fails to convert is the error.
  util::Result<std::shared_ptr<core::Tag>> ToTag() const;
};
// clang-format off
DVT_RECORD(OrvoDbTag, "core.OrvoDbTag",
           DVT_FIELD(Id, "_id", 0),
           DVT_FIELD(Ns, "ns", 0),
           DVT_FIELD(Min, "min", 0),
           DVT_FIELD(Max, "max", 0),
           DVT_FIELD(Tag, "tag", 0))
// clang-format on

/// Two absent ranges are equal; an absent one equals nothing.
bool Equals(const Tag* a, const Tag* b, const util::DvtContext* ctx);
/// An absent range gives an absent record and no error.
util::Result<std::shared_ptr<OrvoDbTag>> ToOrvoDbTag(const Tag* tag);
/// An absent record gives an absent range and no error.
util::Result<std::shared_ptr<Tag>> ToTag(const OrvoDbTag* db_tag);

}  // namespace orvo::core
