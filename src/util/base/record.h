// Records: plain structs described once by DVT_RECORD (type name, then per field its
// member, document key and flags). The description drives JSON decoding and encoding, %v /
// %#v, deep equality through shared_ptr fields, and Clone. Secret fields print and encode as
// "<password>" unless the caller asks for the clear form. Stateless; thread-safe on distinct
// records.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/base/error.h"
#include "util/base/format.h"
#include "util/base/json.h"
#include "util/base/secret_keys.h"
#include "util/base/value.h"

namespace orvo::util {

enum FieldFlag : unsigned {
  kOmitEmpty = 1u << 0,  // not encoded when empty (false, 0, "", empty list or map, null)
  kSecret = 1u << 1,     // shown as "<password>"
  kNoJson = 1u << 2,     // not read from or written to JSON
};

inline constexpr std::string_view kPasswordMask = "<password>";

// The flags are part of the field's type, so the JSON paths of a kNoJson field are never
// instantiated: such a field needs no JSON codecs.
template <class T, class M, unsigned Flags>
struct Field {
  static constexpr unsigned flags = Flags;
  std::string_view name;  // the member's name, as %#v shows it
  M T::*member;
  std::string_view json;  // the document key
};

template <class T, class... F>
struct RecordDesc {
  std::string_view type_name;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordDesc<T, F...> MakeRecordDesc(std::string_view type_name, F... fields) {
  return {type_name, {fields...}};
}

// A description, in the record's own namespace; a record with private fields declares
// DVT_RECORD_FRIEND(Type) in its body:
//   struct Member { std::string host; std::shared_ptr<Tags> tags; };
//   DVT_RECORD(Member, "core.Member",
//              DVT_FIELD(host, "host", 0), DVT_FIELD(tags, "tags", kOmitEmpty))
#define DVT_FIELD(member, json, flags)                                                    \
  ::orvo::util::Field<DvtSelf, decltype(DvtSelf::member), static_cast<unsigned>(flags)> { \
    #member, &DvtSelf::member, json                                                       \
  }
#define DVT_RECORD(Type, type_name, ...)                               \
  [[maybe_unused]] inline auto DvtDescribe(const Type*) {              \
    using DvtSelf = Type;                                              \
    return ::orvo::util::MakeRecordDesc<Type>(type_name, __VA_ARGS__); \
  }
#define DVT_RECORD_FRIEND(Type) friend inline auto DvtDescribe(const Type*);

/// Calls f(field) for every field of T's description, in order.
template <class T, class F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, DvtDescribe(static_cast<const T*>(nullptr)).fields);
}

template <class T>
std::string_view RecordTypeName() {
  return DvtDescribe(static_cast<const T*>(nullptr)).type_name;
}

// ---------------------------------------------------------------------------------------
// Deep equality and copies.

/// Deep: records field by field, the targets of shared_ptrs, lists and maps element by
/// element; anything else by ==.
template <class T>
bool DeepEqual(const T& a, const T& b);
/// Everything copied, nothing shared.
template <class T>
T Clone(const T& v);

template <class T>
bool DeepEqual(const T& a, const T& b) {
  if constexpr (Described<T>) {
    bool equal = true;
    ForEachField<T>([&](const auto& f) { equal = equal && DeepEqual(a.*f.member, b.*f.member); });
    return equal;
  } else if constexpr (IsSharedPtr<T>::value) {
    if (a == b) return true;
    if (!a || !b) return false;
    return DeepEqual(*a, *b);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!DeepEqual(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || !DeepEqual(v, it->second)) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

template <class T>
T Clone(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v.Clone();
  } else if constexpr (Described<T>) {
    T out = v;
    ForEachField<T>([&](const auto& f) { out.*f.member = Clone(v.*f.member); });
    return out;
  } else if constexpr (IsSharedPtr<T>::value) {
    using E = std::remove_const_t<typename T::element_type>;
    return v ? std::make_shared<E>(Clone<E>(*v)) : nullptr;
  } else if constexpr (IsVector<T>::value) {
    T out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Clone(e));
    return out;
  } else if constexpr (IsMap<T>::value) {
    T out;
    for (const auto& [k, e] : v) out.emplace_hint(out.end(), Clone(k), Clone(e));
    return out;
  } else {
    return v;
  }
}

// ---------------------------------------------------------------------------------------
// JSON decoding (through the generic tree, whose numbers are float64).

// The rules of the described decoders, shared with decoders written by hand (a type's own
// DvtFromValue).

/// "json: cannot unmarshal <kind of v> into field <where> of type <type>" ("value" when
/// `where` is empty).
Error CannotUnmarshal(const Value& v, std::string_view where, std::string_view type);
/// Finds the value of a document key: the exact key, else the first key equal to it
/// ignoring ASCII case.
const Value* FindKey(const TextMap& m, std::string_view key);

namespace record_detail {

// A leaf type that is not a record (a named kind such as a host:port) may supply
// `Error DvtFromValue(const Value&, T*)` and `void DvtAppendJson(std::string&, const T&)` in
// its namespace.
template <class T>
concept CustomDecode = requires(const Value& v, T* out) {
  { DvtFromValue(v, out) } -> std::same_as<Error>;
};
template <class T>
concept CustomEncode = requires(std::string& out, const T& v) { DvtAppendJson(out, v); };

std::string JsonKindOf(const Value& v);
bool NumberOf(const Value& v, double* out);

template <class I>
Error DecodeInteger(const Value& v, I* out, std::string_view where) {
  std::int64_t i;
  if (v.AsInt64(&i) && !v.Get<Uint>() && !v.Get<U64>()) {
    if (std::is_unsigned_v<I> ? i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<I>::max()
                              : i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                                    i > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
      return CannotUnmarshal(v, where, TypeNameOf<I>());
    }
    *out = static_cast<I>(i);
    return nullptr;
  }
  std::uint64_t u;
  if (v.AsUint64(&u)) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      return CannotUnmarshal(v, where, TypeNameOf<I>());
    }
    *out = static_cast<I>(u);
    return nullptr;
  }
  double d;
  // The range test rejects NaN too; the bounds are exact powers of two.
  if (!NumberOf(v, &d) || std::trunc(d) != d ||
      !(d >= static_cast<double>(std::numeric_limits<I>::min()) &&
        d < 2.0 * (static_cast<double>(std::numeric_limits<I>::max() / 2 + 1)))) {
    return CannotUnmarshal(v, where, TypeNameOf<I>());
  }
  *out = static_cast<I>(d);
  return nullptr;
}

}  // namespace record_detail

/// Decodes a generic tree into a typed value. A record field is found by its exact key, else
/// a case-insensitive match; unknown keys are ignored; a shared_ptr field stays null when its
/// key is missing. A null leaves the target as it is (a shared_ptr becomes null); `where`
/// names the place in messages.
template <class T>
Error FromValue(const Value& v, T* out, std::string_view where = "");

template <class T>
Error FromValue(const Value& v, T* out, std::string_view where) {
  using namespace record_detail;
  if constexpr (std::is_same_v<T, Value>) {
    *out = v;
    return nullptr;
  } else if constexpr (IsSharedPtr<T>::value) {
    if (v.IsNull()) {
      out->reset();
      return nullptr;
    }
    auto target = std::make_shared<std::remove_const_t<typename T::element_type>>();
    if (Error err = FromValue(v, target.get(), where)) return err;
    *out = std::move(target);
    return nullptr;
  } else if (v.IsNull()) {
    return nullptr;
  } else if constexpr (CustomDecode<T>) {
    return DvtFromValue(v, out);
  } else if constexpr (Described<T>) {
    const TextMap* m = v.AsTextMap();
    if (!m) return CannotUnmarshal(v, where, RecordTypeName<T>());
    Error err;
    ForEachField<T>([&](const auto& f) {
      if constexpr (!(std::remove_cvref_t<decltype(f)>::flags & kNoJson)) {
        if (err) return;
        if (const Value* e = FindKey(*m, f.json)) {
          err = FromValue(*e, &(out->*f.member), std::string(RecordTypeName<T>()) + "." + std::string(f.json));
        }
      }
    });
    return err;
  } else if constexpr (std::is_same_v<T, TextMap>) {
    const TextMap* m = v.AsTextMap();
    if (!m) return CannotUnmarshal(v, where, "map[string]interface {}");
    *out = *m;
    return nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* b = v.AsBool();
    if (!b) return CannotUnmarshal(v, where, "bool");
    *out = *b;
    return nullptr;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::string* s = v.AsString();
    if (!s) return CannotUnmarshal(v, where, "string");
    *out = *s;
    return nullptr;
  } else if constexpr (std::is_integral_v<T>) {
    return DecodeInteger(v, out, where);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d;
    if (!NumberOf(v, &d)) return CannotUnmarshal(v, where, TypeNameOf<T>());
    *out = static_cast<T>(d);
    return nullptr;
  } else if constexpr (IsVector<T>::value) {
    const List* l = v.AsList();
    if (!l) return CannotUnmarshal(v, where, TypeNameOfValue(*out));
    T items(l->size());
    for (size_t i = 0; i < l->size(); ++i) {
      if (Error err = FromValue((*l)[i], &items[i], where)) return err;
    }
    *out = std::move(items);
    return nullptr;
  } else if constexpr (IsMap<T>::value) {
    static_assert(std::is_same_v<typename T::key_type, std::string>, "maps decode with text keys");
    const TextMap* m = v.AsTextMap();
    if (!m) return CannotUnmarshal(v, where, TypeNameOfValue(*out));
    T items;
    for (const auto& [k, e] : *m) {
      if (Error err = FromValue(e, &items[k], where)) return err;
    }
    *out = std::move(items);
    return nullptr;
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}

/// Parses JSON text and decodes it into a T.
template <class T>
Result<T> DecodeJson(std::string_view text) {
  auto [tree, err] = ParseJson(text);
  Result<T> r;
  if (err) {
    r.err = err;
    return r;
  }
  r.err = FromValue(tree, &r.value);
  return r;
}

// ---------------------------------------------------------------------------------------
// JSON encoding.

/// kMasked hides secret record fields and the values of secret keys (IsSecretKey) in every
/// map and tree; kClear writes everything as it is.
enum class Secrets { kMasked, kClear };

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    if (v.IsNull()) return true;
    if (const auto* l = v.AsList()) return l->empty();
    if (const auto* m = v.AsTextMap()) return m->empty();
    return false;
  } else if constexpr (IsSharedPtr<T>::value) {
    // A map or list held by reference is empty when absent or without entries; a record
    // only when absent.
    using E = typename T::element_type;
    if constexpr (IsVector<std::remove_const_t<E>>::value || IsMap<std::remove_const_t<E>>::value) {
      return v == nullptr || v->empty();
    } else {
      return v == nullptr;
    }
  } else if constexpr (IsVector<T>::value || IsMap<T>::value || std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return false;
  }
}

template <class T>
void AppendJsonOf(std::string& out, const T& v, Secrets secrets, Error* err);

template <class T>
void AppendJsonOf(std::string& out, const T& v, Secrets secrets, Error* err) {
  if constexpr (std::is_same_v<T, Value>) {
    AppendJson(out, secrets == Secrets::kMasked ? MaskSecrets(v) : v, err);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!v) out += "null";
    else AppendJsonOf(out, *v, secrets, err);
  } else if constexpr (record_detail::CustomEncode<T>) {
    DvtAppendJson(out, v);
  } else if constexpr (Described<T>) {
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& f) {
      if constexpr (!(std::remove_cvref_t<decltype(f)>::flags & kNoJson)) {
        if ((f.flags & kOmitEmpty) && IsEmptyValue(v.*f.member)) return;
        if (!first) out += ',';
        first = false;
        out += JsonQuote(f.json);
        out += ':';
        if ((f.flags & kSecret) && secrets == Secrets::kMasked) out += JsonQuote(kPasswordMask);
        else AppendJsonOf(out, v.*f.member, secrets, err);
      }
    });
    out += '}';
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendJson(out, Value(F64{static_cast<double>(v)}), err);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += JsonQuote(std::string_view(v));
  } else if constexpr (HasString<T>) {
    out += JsonQuote(v.String());
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      AppendJsonOf(out, v[i], secrets, err);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      const std::string key = ToText(k);
      out += JsonQuote(key);
      out += ':';
      if (secrets == Secrets::kMasked && IsSecretKey(key) && !IsEmptyValue(e)) {
        out += JsonQuote(kPasswordMask);
      } else {
        AppendJsonOf(out, e, secrets, err);
      }
    }
    out += '}';
  } else {
    static_assert(sizeof(T) == 0, "no JSON encoding for this type");
  }
}

/// The JSON text of a typed value; secrets are masked unless asked for in the clear.
template <class T>
Result<std::string> EncodeJson(const T& v, Secrets secrets = Secrets::kMasked) {
  Result<std::string> r;
  AppendJsonOf(r.value, v, secrets, &r.err);
  if (r.err) r.value.clear();
  return r;
}

// ---------------------------------------------------------------------------------------
// %v and %#v of records.

namespace fmt_detail {

template <class T>
void FormatRecord(std::string& out, const T& v, const FmtSpec& opts, bool pointer) {
  const bool sharp = opts.sharp && opts.verb == 'v';
  if (pointer) out += '&';
  if (sharp) out += RecordTypeName<T>();
  out += '{';
  bool first = true;
  ForEachField<T>([&](const auto& f) {
    if (!first) out += sharp ? ", " : " ";
    first = false;
    if (sharp) {
      out += f.name;
      out += ':';
    }
    if (f.flags & kSecret) out += kPasswordMask;
    else Format(out, v.*f.member, opts);
  });
  out += '}';
}

}  // namespace fmt_detail

}  // namespace orvo::util
