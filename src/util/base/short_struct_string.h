// ShortStructString: a record's text form for messages that quote a whole record (a
// document of many processes, say): StructString's "pkg.Type(Field=v, ...)" with each list
// field cut by ShortList and every other field by ShortText, so the line says what was left
// out instead of running to thousands of characters. Secrets show as in StructString.
// Pure; thread-safe on records nobody changes.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "util/base/short_text.h"
#include "util/base/struct_string.h"
#include "util/base/type_names.h"

namespace orvo::util {

/// "" for a null pointer.
template <class T>
  requires Described<T>
std::string ShortStructString(const T* p) {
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
    } else if constexpr (IsVector<F>::value) {
      std::vector<std::string> items;
      items.reserve(field.size());
      for (const auto& item : field) items.push_back(MaskedText(item));
      parts += ShortList(items);
    } else if constexpr (Described<F> || IsMap<F>::value) {
      parts += ShortText(ReadableJson(field));
    } else if constexpr (IsSharedPtr<F>::value) {
      using E = std::remove_const_t<typename F::element_type>;
      if constexpr (Described<E> || IsMap<E>::value) {
        parts += field ? ShortText(ReadableJson(*field)) : "<nil>";
      } else {
        parts += field ? ShortText(MaskedText(*field)) : "<nil>";
      }
    } else {
      parts += ShortText(MaskedText(field));
    }
  });
  return Sprintf("%v(%v)", RecordTypeName<T>(), parts);
}

}  // namespace orvo::util
