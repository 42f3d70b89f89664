// ToJsonString and ReadableJson: compact JSON renderings of any value for messages and
// decisions (sorted map keys, record fields under their JSON names, secrets masked, <, >
// and & escaped inside strings). They never fail: a value that cannot be encoded renders as
// a marker text. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "util/format.h"
#include "util/record.h"
#include "util/value.h"

namespace orvo::util {

template <class T>
std::string ToJsonString(const T& v) {
  auto [text, err] = EncodeJson(v);
  if (err) return Sprintf("((marshalling error for %v:%T, err=%v))", v, v, err);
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
