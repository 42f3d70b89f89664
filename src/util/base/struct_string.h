// StructString: the text form of a record for messages, "pkg.Type(Field=v, Field=v)" with
// the fields in declaration order under their declared names. Records and maps inside it
// show as compact JSON (ReadableJson); secret fields, and secret entries of maps at any
// depth, show as "<password>". Never fails. Pure; thread-safe on records nobody changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/base/format.h"
#include "util/base/readable_json.h"
#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::util {

/// "" for a null pointer.
template <class T>
  requires Described<T>
std::string StructString(const T* p) {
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
      parts += ReadableJson(field);
    } else if constexpr (IsSharedPtr<F>::value) {
      using E = std::remove_const_t<typename F::element_type>;
      if constexpr (Described<E> || IsMap<E>::value) {
        parts += field ? ReadableJson(*field) : "<nil>";
      } else {
        parts += field ? MaskedText(*field) : "<nil>";
      }
    } else {
      parts += MaskedText(field);
    }
  });
  return Sprintf("%v(%v)", RecordTypeName<T>(), parts);
}

template <class T>
std::string StructString(const std::shared_ptr<T>& p) {
  return StructString(static_cast<const std::remove_const_t<T>*>(p.get()));
}

}  // namespace orvo::util
