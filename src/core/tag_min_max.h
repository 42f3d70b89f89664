// TagMinMax: one field of a zone range's bound, a field name, a type name and the value
// written as text, with the two-way conversion between it and the driver's value of that
// type. Plain value; the conversions keep no state and may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kesh/document.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::core {

struct TagMinMax {
  std::string Field;
  /// "string", "oid", "integer", "long", "double", "decimal", "date", "timestamp",
  /// "minKey" or "maxKey", matched exactly.
  std::string FieldType;
  std::string Value;

  std::string String() const;
  /// All three texts equal byte for byte; an absent other equals nothing.
  bool Equals(const TagMinMax* other) const;
  util::TextMap ToMap() const;
  /// The driver's value of the bound; a type name outside the ten, or a text that does not
  /// parse as its type, is an error.
  util::Result<util::Value> ToOrvoDbValue() const;
};
// clang-format off
DVT_RECORD(TagMinMax, "core.TagMinMax",
           DVT_FIELD(Field, "field", 0),
           DVT_FIELD(FieldType, "fieldType", 0),
           DVT_FIELD(Value, "value", 0))
// clang-format on

using TagMinMaxes = std::vector<std::shared_ptr<TagMinMax>>;

/// Two absent bounds are equal; an absent one equals nothing.
bool Equals(const TagMinMax* a, const TagMinMax* b);

/// The bound for a driver value under the field name `key`; values of other types
/// (null, booleans, documents, lists, ...) are an error naming the field.
util::Result<std::shared_ptr<TagMinMax>> OrvoDbValueToTagMinMax(const std::string& key, const util::Value& value);
/// One element per bound, in order; stops at the first failing bound.
util::Result<kesh::Document> ToOrvoDbValues(const TagMinMaxes& values);
/// One bound per element, in document order; stops at the first failing element.
util::Result<TagMinMaxes> ToTagMinMaxValues(const kesh::Document& m);
/// Ordered equality of two lists of bounds; a false answer is explained at debug level.
bool TagMinMaxSliceEquals(const TagMinMaxes& a, const TagMinMaxes& b, const util::DvtContext* ctx);

}  // namespace orvo::core
