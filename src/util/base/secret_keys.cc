/*
 * Walks loosely typed trees of lists and maps to find or hide the values under secret keys.
 * HoldsSecret and MaskSecrets recurse through the same three container kinds and apply the same
 * key and null test, so they agree on what is secret. For each text key, MaskSecrets calls
 * MaskedUnder, which returns the shared mask or goes back to MaskSecrets for the value.
 */
#include "util/base/secret_keys.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "util/base/record.h"

namespace orvo::util {
namespace {

bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    // The casts matter: std::tolower is undefined for negative values other than EOF, and a signed
    // char holds those for bytes above 0x7F.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

const Value& Mask() {
  static const Value& mask = *new Value(std::string(kPasswordMask));
  return mask;
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  return EndsWithIgnoringCase(key, "password") || EndsWithIgnoringCase(key, "pwd") || key == "key" || key == "salt" ||
         key == "storedKey" || key == "serverKey";
}

bool HoldsSecret(const Value& v) {
  if (const List* l = v.AsList()) {
    return std::any_of(l->begin(), l->end(), [](const Value& e) { return HoldsSecret(e); });
  }
  if (const TextMap* m = v.AsTextMap()) {
    return std::any_of(m->begin(), m->end(), [](const auto& entry) {
      return (IsSecretKey(entry.first) && !entry.second.IsNull()) || HoldsSecret(entry.second);
    });
  }
  if (const AnyMap* m = v.AsAnyMap()) {
    return std::any_of(m->begin(), m->end(), [](const auto& entry) {
      const std::string* text_key = entry.first.AsString();
      // A key that is not text is never secret itself, but the value under it is still searched.
      return (text_key && IsSecretKey(*text_key) && !entry.second.IsNull()) || HoldsSecret(entry.second);
    });
  }
  return false;
}

Value MaskSecrets(const Value& v) {
  if (const List* l = v.AsList()) {
    List out;
    out.reserve(l->size());
    for (const Value& e : *l) out.push_back(MaskSecrets(e));
    return Value(std::move(out));
  }
  if (const TextMap* m = v.AsTextMap()) {
    TextMap out;
    for (const auto& [k, e] : *m) out.emplace_hint(out.end(), k, MaskedUnder(k, e));
    return Value(std::move(out));
  }
  if (const AnyMap* m = v.AsAnyMap()) {
    AnyMap out;
    for (const auto& [k, e] : *m) {
      const std::string* text_key = k.AsString();
      out.emplace_hint(out.end(), k.Clone(), text_key ? MaskedUnder(*text_key, e) : MaskSecrets(e));
    }
    return Value(std::move(out));
  }
  return v;
}

Value MaskedUnder(std::string_view key, const Value& v) {
  // The whole value is replaced without descending, even a list or map. A null stays null, so an
  // unset password still reads as unset.
  if (IsSecretKey(key) && !v.IsNull()) return Mask();
  return MaskSecrets(v);
}

}  // namespace orvo::util
