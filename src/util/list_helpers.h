// List helpers over std::vector<T>: element texts (joined or not), membership and counting
// by deep equality, the first common element, order-free equality, removal of matches and
// integer ranges. An element matches only a value of its own type: mixing element types is
// a compile error, and inside a List of Values a kind differing from the element's never
// matches. Element text: String() when the type has one (a throwing String() gives ""),
// else the default text form; a null shared_ptr gives T::NullText() when T declares it,
// else "". Pure templates; thread-safe on lists nobody changes.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/type_names.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// start, start+1, ..., end-1; empty when end <= start.
std::vector<std::int64_t> IntRange(std::int64_t start, std::int64_t end);

/// The text of one element.
template <class T>
std::string TextOf(const T& v) {
  if constexpr (IsSharedPtr<T>::value) {
    using E = std::remove_const_t<typename T::element_type>;
    if (v) return TextOf(*v);
    if constexpr (requires {
                    { E::NullText() } -> std::convertible_to<std::string>;
                  }) {
      return E::NullText();
    } else {
      return "";
    }
  } else if constexpr (HasString<T>) {
    try {
      return v.String();
    } catch (...) {
      return "";
    }
  } else {
    return ToText(v);
  }
}

/// The text of each element, in list order.
template <class T>
std::vector<std::string> SliceToStringSlice2(const std::vector<T>& list, const DvtContext* /*ctx*/ = nullptr) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const T& e : list) out.push_back(TextOf(e));
  return out;
}

/// The element texts joined by `sep`.
template <class T>
std::string JoinSlice(const std::vector<T>& list, std::string_view sep, const DvtContext* /*ctx*/ = nullptr) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += TextOf(list[i]);
  }
  return out;
}

/// The element texts joined by "," (no blank).
template <class T>
std::string PrintableSlice(const std::vector<T>& list) {
  return JoinSlice(list, ",");
}

/// The element texts sorted in byte order, then joined by `sep`.
template <class T>
std::string SortedJoinSlice(const std::vector<T>& list, std::string_view sep, const DvtContext* ctx = nullptr) {
  std::vector<std::string> texts = SliceToStringSlice2(list, ctx);
  std::sort(texts.begin(), texts.end());
  return JoinSlice(texts, sep, ctx);
}

/// The number of elements deeply equal to elt.
template <class T, class U>
  requires std::same_as<T, U>
std::int64_t SliceContainsCount(const std::vector<T>& list, const U& elt, const DvtContext* /*ctx*/ = nullptr) {
  return std::count_if(list.begin(), list.end(), [&](const T& e) { return DeepEqual(e, elt); });
}

/// Whether some element is deeply equal to elt; stops at the first.
template <class T, class U>
  requires std::same_as<T, U>
bool SliceContains(const std::vector<T>& list, const U& elt, const DvtContext* /*ctx*/ = nullptr) {
  return std::any_of(list.begin(), list.end(), [&](const T& e) { return DeepEqual(e, elt); });
}

template <class T>
struct Intersection {
  bool intersects = false;
  T common_element{};  // the first element of slicea that sliceb holds
};

template <class T>
Intersection<T> SlicesIntersect(const std::vector<T>& slicea, const std::vector<T>& sliceb,
                                const DvtContext* ctx = nullptr) {
  for (const T& x : slicea) {
    if (SliceContains(sliceb, x, ctx)) return {true, x};
  }
  return {};
}

/// Equality as multisets: the same elements with the same multiplicities, in any order.
template <class T>
bool SliceUnorderedEqual(const std::vector<T>& s1, const std::vector<T>& s2, const DvtContext* ctx = nullptr) {
  if (s1.size() != s2.size()) return false;
  for (const T& x : s1) {
    if (SliceContainsCount(s1, x, ctx) != SliceContainsCount(s2, x, ctx)) return false;
  }
  return true;
}

/// The list without the elements deeply equal to elt, in their order; the input is kept.
template <class T, class U>
  requires std::same_as<T, U>
std::vector<T> SliceRemoveElt(const std::vector<T>& list, const U& elt, const DvtContext* /*ctx*/ = nullptr) {
  std::vector<T> out;
  out.reserve(list.size());
  for (const T& e : list) {
    if (!DeepEqual(e, elt)) out.push_back(e);
  }
  return out;
}

}  // namespace orvo::util
