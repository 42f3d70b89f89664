// StructString: the text form of a record for messages, "pkg.Type(Field=v, Field=v)" with
// the fields in declaration order under their declared names. Records and maps inside it
// show as compact JSON (ReadableJsonMasked); secret fields, and secret entries of maps at any
// depth, show as "<password>". Never fails. Pure; thread-safe on records nobody changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/format.h"
#include "util/json.h"
#include "util/record.h"
#include "util/secret_keys.h"
#include "util/value.h"

namespace orvo::util {

namespace struct_string_detail {

template <class T>
void AppendMaskedJson(std::string& out, const T& v, Error* err) {
  using fmt_detail::IsMap;
  using fmt_detail::IsSharedPtr;
  using fmt_detail::IsVector;
  if constexpr (std::is_same_v<T, Value>) {
    AppendJson(out, MaskSecrets(v), err);
  } else if constexpr (IsSharedPtr<T>::value) {
    if (!v) out += "null";
    else AppendMaskedJson(out, *v, err);
  } else if constexpr (record_detail::CustomEncode<T>) {
    DvtAppendJson(out, v);
  } else if constexpr (Described<T>) {
    out += '{';
    bool first = true;
    ForEachField<T>([&](const auto& f) {
      if ((f.flags & kNoJson) || ((f.flags & kOmitEmpty) && IsEmptyValue(v.*f.member))) return;
      if (!first) out += ',';
      first = false;
      out += JsonQuote(f.json);
      out += ':';
      if (f.flags & kSecret) out += JsonQuote(kPasswordMask);
      else AppendMaskedJson(out, v.*f.member, err);
    });
    out += '}';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      AppendMaskedJson(out, v[i], err);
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
      if (IsSecretKey(key) && !IsEmptyValue(e)) out += JsonQuote(kPasswordMask);
      else AppendMaskedJson(out, e, err);
    }
    out += '}';
  } else {
    AppendJsonOf(out, v, Secrets::kMasked, err);
  }
}

template <class T>
std::string MaskedText(const T& v) {
  if constexpr (std::is_same_v<T, Value>) return ToText(MaskSecrets(v));
  else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, TextMap> || std::is_same_v<T, AnyMap>)
    return ToText(MaskSecrets(Value(v)));
  else return ToText(v);
}

}  // namespace struct_string_detail

/// Plain text unchanged; any other value as compact JSON with sorted keys and secrets
/// masked, or "((marshalling error for %v:%T, err=%v))" when it cannot be encoded.
template <class T>
std::string ReadableJsonMasked(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    if constexpr (std::is_same_v<T, Value>) {
      if (const std::string* s = v.AsString()) return *s;
    }
    std::string out;
    Error err;
    struct_string_detail::AppendMaskedJson(out, v, &err);
    if (err) {
      std::string type;
      if constexpr (std::is_same_v<T, TextMap> || std::is_same_v<T, AnyMap> || std::is_same_v<T, List>) {
        type = Value(v).TypeName();
      } else {
        type = fmt_detail::TypeNameOfValue(v);
      }
      return Sprintf("((marshalling error for %v:%v, err=%v))", struct_string_detail::MaskedText(v), type, err);
    }
    return out;
  }
}

/// "" for a null pointer.
template <class T>
  requires Described<T>
std::string StructString(const T* p) {
  using fmt_detail::IsMap;
  using fmt_detail::IsSharedPtr;
  if (p == nullptr) return "";
  std::string parts;
  ForEachField<T>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(p->*f.member)>;
    const F& field = p->*f.member;
    if (!parts.empty()) parts += ", ";
    parts += f.name;
    parts += '=';
    if (f.flags & kSecret) {
      parts += kPasswordMask;
    } else if constexpr (Described<F> || IsMap<F>::value) {
      parts += ReadableJsonMasked(field);
    } else if constexpr (IsSharedPtr<F>::value) {
      if constexpr (Described<std::remove_const_t<typename F::element_type>>) {
        parts += field ? ReadableJsonMasked(*field) : "<nil>";
      } else {
        parts += field ? struct_string_detail::MaskedText(*field) : "<nil>";
      }
    } else {
      parts += struct_string_detail::MaskedText(field);
    }
  });
  return Sprintf("%v(%v)", RecordTypeName<T>(), parts);
}

template <class T>
std::string StructString(const std::shared_ptr<T>& p) {
  return StructString(static_cast<const std::remove_const_t<T>*>(p.get()));
}

}  // namespace orvo::util
