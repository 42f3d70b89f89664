// ToJsonString and ReadableJson: compact JSON renderings of any value for messages and
// decisions (sorted map keys, record fields under their JSON names, secrets masked, <, >
// and & escaped inside strings). They never fail: a value that cannot be encoded renders as
// a marker text. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/secret_keys.h"
#include "util/base/value.h"

namespace orvo::util {

/// The %v text of a value with the secrets of its trees masked.
template <class T>
std::string MaskedText(const T& v) {
  if constexpr (std::is_same_v<T, Value>) return ToText(MaskSecrets(v));
  else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, TextMap> || std::is_same_v<T, AnyMap>)
    return ToText(MaskSecrets(Value(v)));
  else return ToText(v);
}

template <class T>
std::string ToJsonString(const T& v) {
  auto [text, err] = EncodeJson(v);
  if (err) {
    std::string type;
    if constexpr (std::is_same_v<T, TextMap> || std::is_same_v<T, AnyMap> || std::is_same_v<T, List>) {
      type = Value(v).TypeName();
    } else {
      type = TypeNameOfValue(v);
    }
    return Sprintf("((marshalling error for %v:%v, err=%v))", MaskedText(v), type, err);
  }
  return text;
}

/// Plain text unchanged; anything else (named text kinds such as a host:port among them)
/// through ToJsonString.
template <class T>
std::string ReadableJson(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    if (const std::string* s = v.AsString()) return *s;
    return ToJsonString(v);
  } else {
    return ToJsonString(v);
  }
}

}  // namespace orvo::util
