// StructString: the text form of a record for messages, "pkg.Type(Field=v, Field=v)" with
// the fields in declaration order under their declared names. Records and maps inside it
// show as compact JSON (ReadableJson); secret fields, and secret entries of maps at any
// depth, show as "<password>". ShortStructString is the same form for messages that quote a
// whole record (a document of many processes, say): each list field cut by ShortList and
// every other field by ShortText, so the line says what was left out instead of running to
// thousands of characters. Never fails. Pure; thread-safe on records nobody changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/base/format.h"
#include "util/base/readable_json.h"
#include "util/base/record.h"
#include "util/base/short_text.h"
#include "util/base/type_names.h"
#include "util/base/value.h"

namespace orvo::util {

namespace struct_string_detail {

/// The record's text form; with `cut`, each field's text is cut as ShortStructString says.
template <bool cut, class T>
std::string RecordText(const T* p) {
  const auto shown = [](std::string text) { return cut ? ShortText(text) : text; };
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
    } else if constexpr (cut && IsVector<F>::value) {
      std::vector<std::string> items;
      items.reserve(field.size());
      for (const auto& item : field) items.push_back(MaskedText(item));
      parts += ShortList(items);
    } else if constexpr (Described<F> || IsMap<F>::value) {
      parts += shown(ReadableJson(field));
    } else if constexpr (IsSharedPtr<F>::value) {
      using E = std::remove_const_t<typename F::element_type>;
      if constexpr (Described<E> || IsMap<E>::value) {
        parts += field ? shown(ReadableJson(*field)) : "<nil>";
      } else {
        parts += field ? shown(MaskedText(*field)) : "<nil>";
      }
    } else {
      parts += shown(MaskedText(field));
    }
  });
  return Sprintf("%v(%v)", RecordTypeName<T>(), parts);
}

}  // namespace struct_string_detail

/// "" for a null pointer.
template <class T>
  requires Described<T>
std::string StructString(const T* p) {
  return struct_string_detail::RecordText<false>(p);
}

/// "" for a null pointer.
template <class T>
  requires Described<T>
std::string ShortStructString(const T* p) {
  return struct_string_detail::RecordText<true>(p);
}

template <class T>
std::string StructString(const std::shared_ptr<T>& p) {
  return StructString(static_cast<const std::remove_const_t<T>*>(p.get()));
}

}  // namespace orvo::util
