// VerboseDeepEqual: deep equality for tests that explains a difference. Where two values
// differ it writes explanation blocks ("NOT EQUAL : \nV1 : ...\nV2 : ...", then
// "REASON: ...") to a stream, standard output by default, innermost difference first: each
// enclosing list, map or shared record adds its own block as the walk returns. Plain values
// that differ inside a container are explained by the container's block only. Map keys
// are walked in sorted order. Stateless; thread-safe when the stream is.
#pragma once

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::util {

namespace vde_detail {

/// Writes one block and answers false.
bool Explain(std::ostream& out, const std::string& v1, const std::string& v2, const std::string& reason);

/// The walk over loosely typed values.
bool DiffValue(const Value& x, const Value& y, std::ostream& out);

template <class T>
std::string FieldText(const T& v, unsigned flags) {
  return (flags & kSecret) ? std::string(kPasswordMask) : ToText(v);
}

template <class T>
struct IsPtrToRecord : std::false_type {};
template <class E>
struct IsPtrToRecord<std::shared_ptr<E>> : std::bool_constant<Described<std::remove_const_t<E>>> {};

template <class T>
bool Diff(const T& x, const T& y, std::ostream& out) {
  if constexpr (std::is_same_v<T, Value>) {
    return DiffValue(x, y, out);
  } else if constexpr (IsPtrToRecord<T>::value) {
    using E = std::remove_const_t<typename T::element_type>;
    if (!x) return DeepEqual(x, y);
    if (!y) return Explain(out, ToText(x), ToText(y), Sprintf("IsNil() has different result : %v, %v", false, true));
    bool equal = true;
    ForEachField<E>([&](const auto& f) {
      if (!equal) return;
      if (!Diff(x.get()->*f.member, y.get()->*f.member, out)) {
        equal = Explain(out, ToText(x), ToText(y),
                        Sprintf("Struct field is different for field %v : \n%v, \n%v", f.name,
                                FieldText(x.get()->*f.member, f.flags), FieldText(y.get()->*f.member, f.flags)));
      }
    });
    return equal;
  } else if constexpr (IsVector<T>::value) {
    if (x.size() != y.size()) {
      return Explain(out, ToText(x), ToText(y), Sprintf("Len() has different result : %v, %v", x.size(), y.size()));
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!Diff(x[i], y[i], out)) {
        return Explain(out, ToText(x), ToText(y), Sprintf("Slice elt not equal for index %v : %v, %v", i, x[i], y[i]));
      }
    }
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (x.size() != y.size()) {
      return Explain(out, ToText(x), ToText(y), Sprintf("Len() has different result : %v, %v", x.size(), y.size()));
    }
    for (const auto& [k, xv] : x) {
      auto it = y.find(k);
      if (it == y.end()) {
        return Explain(out, ToText(x), ToText(y),
                       Sprintf("Map field is different for key %v : %v, %v", k, xv, "<missing>"));
      }
      if (!Diff(xv, it->second, out)) {
        return Explain(out, ToText(x), ToText(y),
                       Sprintf("Map field is different for key %v : %v, %v", k, xv, it->second));
      }
    }
    return true;
  } else {
    return DeepEqual(x, y);
  }
}

}  // namespace vde_detail

/// Deep equality of two loosely typed values, explaining a difference on `out`.
bool VerboseDeepEqual(const Value& a1, const Value& a2, std::ostream& out = std::cout);

/// Deep equality of two typed values; values of different types are unequal.
template <class A, class B>
bool VerboseDeepEqual(const A& a1, const B& a2, std::ostream& out = std::cout) {
  if constexpr (!std::is_same_v<A, B>) {
    return vde_detail::Explain(
        out, ToText(a1), ToText(a2),
        Sprintf("Type() has different result : %v, %v", TypeNameOfValue(a1), TypeNameOfValue(a2)));
  } else {
    return vde_detail::Diff(a1, a2, out);
  }
}

}  // namespace orvo::util
