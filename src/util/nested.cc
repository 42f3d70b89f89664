/*
 * Reads, tests and deletes values in nested maps by dotted paths such as "a.b.c", where each piece
 * is a key one level further down. The typed getters share one course: MapHasNestedKey decides
 * whether the key is there, Found fetches the value, and a conversion or type check follows. An
 * absent path is thus reported by a flag and not as an error. Values and trees quoted in messages
 * pass through masking first, so a secret in the configuration does not reach an error text.
 */
#include "util/nested.h"

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/secret_keys.h"
#include "util/convert.h"

namespace orvo::util {
namespace {

// The caller's map seen as a Value without copying or owning it.
Value TreeValue(const TextMap& tree) {
  // The shared pointer has an empty owner and only carries the address, so the Value must not
  // outlive the caller's map. The const is cast away merely to fit the pointer type; nothing may
  // be written through this Value.
  return Value(std::shared_ptr<TextMap>(std::shared_ptr<TextMap>(), const_cast<TextMap*>(&tree)));
}

bool IsWalkableMap(const Value& v) { return v.AsTextMap() != nullptr || v.AsAnyMap() != nullptr; }

// The entry under a text key of a text-keyed or any-keyed map, or null when there is none.
const Value* Entry(const Value& map, std::string_view key) {
  if (const TextMap* m = map.AsTextMap()) {
    auto it = m->find(key);
    return it == m->end() ? nullptr : &it->second;
  }
  if (const AnyMap* m = map.AsAnyMap()) {
    // The text key is wrapped as a Value because the keys of this map are Values themselves.
    auto it = m->find(Value(key));
    return it == m->end() ? nullptr : &it->second;
  }
  return nullptr;
}

// One step of a walk: the value under the key (null when missing). `parent_key` is the key
// the map itself sits under, for masking a non-map that stands in its place.
Result<Value> InterfaceMapIndex(std::string_view key, const Value& map, std::string_view parent_key,
                                const DvtContext* ctx) {
  if (!IsWalkableMap(map)) {
    // The value is masked under the key it was found at, while the type is taken from the value
    // itself, so the message still names the real type.
    return {Value(), Errorf(ctx, nullptr, "Cannot get value for k=%v in a non-map %v of type %T", key,
                            MaskedUnder(parent_key, map), map)};
  }
  const Value* entry = Entry(map, key);
  // A missing key and a stored null look the same here; MapHasNestedKey is what tells them apart.
  return {entry ? *entry : Value(), nullptr};
}

// For "a.b.c" this is "c", the key that decides whether the value counts as secret; a path without
// a dot is returned whole.
std::string_view LastPiece(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// The value found by a getter, as its messages show it.
Value Shown(std::string_view path, const Value& v) { return MaskedUnder(LastPiece(path), v); }

// Messages that quote the whole tree need this form, since secrets may sit under keys other than
// the one asked for.
Value MaskedTree(const TextMap& tree) { return MaskSecrets(TreeValue(tree)); }

// The value at a path that MapHasNestedKey accepted; the walk cannot fail then.
Result<Value> Found(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  return GetNestedValue(TreeValue(tree), path, ctx);
}

// The forms that may go to ToBool unmasked: a bool or exactly "true" or "false", which reveal
// nothing beyond the answer itself.
bool IsBoolForm(const Value& v) {
  const std::string* s = v.AsString();
  return v.AsBool() != nullptr || (s != nullptr && (*s == "true" || *s == "false"));
}

}  // namespace

// For "a.b.c" the loop steps through "a" and "b", and the final lookup takes "c". A missing or
// null value on the way ends the walk with null and no error, whereas another non-map there is an
// error at the next step.
Result<Value> GetNestedValue(const Value& tree, std::string_view path, const DvtContext* ctx) {
  if (!IsWalkableMap(tree)) {
    return {Value(),
            Errorf(ctx, nullptr, "Cannot call GetNestedValue on a non-map %v of type %T", MaskSecrets(tree), tree)};
  }
  Value current = tree;
  // Empty for the first step, which is harmless because the tree was just found to be a map; from
  // then on it names the key that the current value came from.
  std::string_view parent_key;
  std::string_view rest = path;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    // Tested only when the walk gets there: "a.b." fails on the rest "b." if "a" holds a map, but
    // gives null if "a" is missing. A found dot means the rest is not empty, so the subtraction
    // cannot wrap.
    if (dot == rest.size() - 1) {
      return {Value(), Errorf(ctx, nullptr, "Cannot have a dot at the end of a map key: %v", rest)};
    }
    const std::string_view piece = rest.substr(0, dot);
    auto [next, err] = InterfaceMapIndex(piece, current, parent_key, ctx);
    if (err) return {Value(), err};
    if (next.IsNull()) return {Value(), nullptr};
    current = std::move(next);
    parent_key = piece;
    rest = rest.substr(dot + 1);
  }
  return InterfaceMapIndex(rest, current, parent_key, ctx);
}

// Walks by pointer into the tree and copies no values. A closing dot or a non-map on the way gives
// false, so the getters report such paths as absent and not as errors.
bool MapHasNestedKey(const Value& tree, std::string_view path) {
  if (!IsWalkableMap(tree)) return false;
  const Value* current = &tree;
  std::string_view rest = path;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    if (dot == rest.size() - 1) return false;
    const Value* next = Entry(*current, rest.substr(0, dot));
    if (next == nullptr || !IsWalkableMap(*next)) return false;
    current = next;
    rest = rest.substr(dot + 1);
  }
  // Presence alone counts: a key that holds null is there.
  return Entry(*current, rest) != nullptr;
}

// Removes the last key in place, whatever it holds. A path that leads nowhere is a success, so
// deleting twice does no harm.
Error DeleteNestedValue(TextMap& tree, std::string_view path, const DvtContext* ctx) {
  TextMap* current = &tree;
  std::string_view rest = path;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    if (dot == rest.size() - 1) {
      return Errorf(ctx, nullptr, "Cannot have a dot at the end of a map key: %v", rest);
    }
    const std::string_view piece = rest.substr(0, dot);
    auto it = current->find(piece);
    if (it == current->end() || it->second.IsNull()) return nullptr;
    // Only text-keyed maps are followed; an any-keyed map on the way is an error here, although
    // GetNestedValue walks through one.
    TextMap* next = it->second.AsTextMap();
    if (next == nullptr) {
      return Errorf(ctx, nullptr, "Attempted to delete value for key %v in a non-map %v", piece,
                    MaskedUnder(piece, it->second));
    }
    current = next;
    rest = rest.substr(dot + 1);
  }
  if (auto it = current->find(rest); it != current->end()) current->erase(it);
  return nullptr;
}

// The flag is true whenever there is no string to return: for an absent key, a null and an error
// alike. Callers have to look at the error to tell a wrong type from a missing value.
Optional<std::string> StringField(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {"", true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {"", true, err};
  if (const std::string* s = v.AsString()) return {*s, false, nullptr};
  if (v.IsNull()) return {"", true, nullptr};
  return {"", true,
          Errorf(ctx, nullptr, "Expected key %v to have string value, not %v of type %T, in map %v", path,
                 Shown(path, v), v, MaskedTree(tree))};
}

// Takes a value of any type in its text form. A stored null comes back with the flag false, unlike
// in StringField, so the flag here separates an absent key from a present one.
Optional<std::string> StringLikeField2(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {"<nil>", true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {"<nil>", true, err};
  return {ToText(v), false, nullptr};
}

Optional<std::shared_ptr<TextMap>> MapField(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {nullptr, true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {nullptr, true, err};
  if (auto m = v.TextMapPtr()) return {std::move(m), false, nullptr};
  // Names only the path and the type, so there is no value to mask. A stored null ends here as
  // well, where StringField would report it as absent.
  return {nullptr, true,
          Errorf(ctx, nullptr, "Element '%v' of a map ought to be a map itself, but instead it is %T", path, v)};
}

// Leaves it to ToInt which values count as integers. For a secret key that fails, the conversion
// is run again on the masked value solely to get an error that quotes the mask.
Optional<std::int64_t> IntField(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {0, true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {0, true, err};
  auto converted = ToInt(v);
  if (!converted.err) return {converted.value, false, nullptr};
  const Value shown = Shown(path, v);
  // The parse error quotes its input: build it from what may be shown.
  const Error cause = IsSecretKey(LastPiece(path)) ? ToInt(shown).err : converted.err;
  return {0, true,
          Errorf(ctx, cause, "Expected key %v to have int value : could not convert %v:%T to an int (in map %v)", path,
                 shown, v, MaskedTree(tree))};
}

Optional<std::uint64_t> Uint64Field(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {0, true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {0, true, err};
  auto converted = ToUint64(v);
  if (!converted.err) return {converted.value, false, nullptr};
  const Value shown = Shown(path, v);
  // As in IntField: the original parse error would quote the secret.
  const Error cause = IsSecretKey(LastPiece(path)) ? ToUint64(shown).err : converted.err;
  return {0, true,
          Errorf(ctx, cause, "Expected key %v to have uint64 value : could not convert %v:%T to a uint64 (in map %v)",
                 path, shown, v, MaskedTree(tree))};
}

// Unlike the other getters this one leaves the flag false on an error and sets it only for an
// absent key.
Optional<bool> BoolOrStringBoolField(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {false, true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {false, false, err};
  const Value shown = Shown(path, v);
  // ToBool logs a refused value: hand it only what may be shown.
  auto converted = ToBool(IsBoolForm(v) ? v : shown, ctx);
  if (!converted.err) return {converted.value, false, nullptr};
  return {false, false,
          Errorf(ctx, nullptr, "Expected key=%v to have bool value, not %v of type=%T in m=%v", path, shown, v,
                 MaskedTree(tree))};
}

// Returns the value unconverted. A stored null comes back with the flag false, which sets it apart
// from a missing key.
Optional<Value> InterfaceField(const TextMap& tree, std::string_view path, const DvtContext* ctx) {
  if (!MapHasNestedKey(TreeValue(tree), path)) return {Value(), true, nullptr};
  auto [v, err] = Found(tree, path, ctx);
  if (err) return {Value(), true, err};
  return {std::move(v), false, nullptr};
}

}  // namespace orvo::util
