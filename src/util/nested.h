// Dotted paths into loosely typed trees ("storage.engine" is the key "engine" of the map
// under "storage") and the typed getters over them. A path is split at every "."; an empty
// piece is the key ""; a path ending in "." is refused. Keys match only as text.
// Getters answer (value, missing, error): callers test the error, then the flag. Every error
// is logged through Errorf of the context; a message that shows the tree or a value shows
// secret entries masked (secret_keys.h).
// Nothing here locks: a tree belongs to the calling task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// The value at the path: null when a piece is missing or holds null on the way; an error
/// when the tree or a value on the way is not a map, or the path ends in ".".
Result<Value> GetNestedValue(const Value& tree, std::string_view path, const DvtContext* ctx);

/// Whether the path leads to an entry (one holding null counts). Descends only through
/// text-keyed and any-keyed maps; never fails.
bool MapHasNestedKey(const Value& tree, std::string_view path);

/// Removes the entry at the path. A missing or null map on the way ends it with success;
/// a value on the way that is not a text-keyed map, or a trailing ".", is an error. Maps on
/// the way stay, even when left empty.
[[nodiscard]] Error DeleteNestedValue(TextMap& tree, std::string_view path, const DvtContext* ctx);

// Typed getters. A missing path gives the zero value, missing set and no error.

/// A text value; null gives ("", missing); another kind ("", missing, error).
Optional<std::string> StringField(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// The default text form of any value, null included ("<nil>"); a missing path gives "<nil>".
Optional<std::string> StringLikeField2(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// The text-keyed map itself (shared, not a copy); anything else (null, missing, error).
Optional<std::shared_ptr<TextMap>> MapField(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// Converted by ToInt; a failure gives (0, missing, error with the conversion as cause).
Optional<std::int64_t> IntField(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// Converted by ToUint64; a failure gives (0, missing, error with the conversion as cause).
Optional<std::uint64_t> Uint64Field(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// true, false, "true" or "false"; anything else gives (false, not missing, error), after
/// ToBool has logged its own line.
Optional<bool> BoolOrStringBoolField(const TextMap& tree, std::string_view path, const DvtContext* ctx);
/// The value itself (maps and lists shared), null included.
Optional<Value> InterfaceField(const TextMap& tree, std::string_view path, const DvtContext* ctx);

}  // namespace orvo::util
