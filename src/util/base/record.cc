/*
 * Supplies the non-template steps of record decoding: finding a document key, reading a number as
 * a double and wording the error for a value that does not fit. The header's templates call them
 * as they walk a tree.
 */
#include "util/base/record.h"

namespace orvo::util {
namespace record_detail {

std::string JsonKindOf(const Value& v) {
  if (v.AsString()) return "string";
  if (v.AsBool()) return "bool";
  if (v.AsList()) return "array";
  if (v.AsTextMap() || v.AsAnyMap()) return "object";
  // Numbers carry their text, so a bad port reads "number 1.5" and not just "number".
  if (v.IsInteger() || v.IsFloat()) return "number " + ToText(v);
  return v.TypeName();
}

}  // namespace record_detail

Error CannotUnmarshal(const Value& v, std::string_view where, std::string_view type) {
  std::string text = "json: cannot unmarshal " + record_detail::JsonKindOf(v) + " into ";
  text += where.empty() ? "value" : "field " + std::string(where);
  text += " of type ";
  text += type;
  return NewError(std::move(text));
}

const Value* FindKey(const TextMap& m, std::string_view key) {
  if (auto it = m.find(key); it != m.end()) return &it->second;
  for (const auto& [k, v] : m) {
    // The sizes are compared first because std::equal reads k.size() characters from key. The
    // casts matter too: std::tolower is undefined for a negative char.
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

namespace record_detail {

bool NumberOf(const Value& v, double* out) {
  if (const auto* f = v.Get<F64>()) {
    *out = f->v;
    return true;
  }
  if (const auto* f = v.Get<F32>()) {
    *out = f->v;
    return true;
  }
  std::int64_t i;
  std::uint64_t u;
  // The unsigned 64-bit kinds are read as uint64 first, since a value above the int64 maximum has
  // no int64 form.
  if (v.Get<Uint>() || v.Get<U64>()) {
    if (!v.AsUint64(&u)) return false;
    *out = static_cast<double>(u);
    return true;
  }
  if (v.AsInt64(&i)) {
    *out = static_cast<double>(i);
    return true;
  }
  return false;
}

}  // namespace record_detail
}  // namespace orvo::util
