// DeepCopy: a copy of a value that shares nothing that either side can change: values,
// lists, maps, shared records (through their descriptions, record.h) and everything inside
// them. Map entries holding a null loosely typed value are left out of the copy, at every
// depth; null list elements, absent (null) record references and empty containers keep
// their form. Objects inside values are immutable and stay shared.
// A record type may offer `std::shared_ptr<T> CustomDeepCopy(const DvtContext*) const`;
// a copy of a shared_ptr<T> then goes through it.
// Stateless; the source must not change while it is copied.
#pragma once

#include <memory>
#include <type_traits>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/type_names.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// The copy of a loosely typed value; null stays null.
Value DeepCopy(const Value& v, const DvtContext* ctx = nullptr);
/// The copies of the containers: entries holding null are left out of maps.
List DeepCopy(const List& l, const DvtContext* ctx = nullptr);
TextMap DeepCopy(const TextMap& m, const DvtContext* ctx = nullptr);
AnyMap DeepCopy(const AnyMap& m, const DvtContext* ctx = nullptr);

template <class T>
concept HasCustomDeepCopy = requires(const T& t, const DvtContext* ctx) {
  { t.CustomDeepCopy(ctx) } -> std::convertible_to<std::shared_ptr<T>>;
};

template <class T>
  requires(!std::is_same_v<T, Value> && !std::is_same_v<T, List> && !std::is_same_v<T, TextMap> &&
           !std::is_same_v<T, AnyMap>)
T DeepCopy(const T& v, const DvtContext* ctx = nullptr);

/// The copy of a map of any type; a null map gives a new empty one.
template <class M>
std::shared_ptr<M> MapDeepCopy(const std::shared_ptr<M>& m, const DvtContext* ctx = nullptr) {
  return std::make_shared<M>(m ? DeepCopy(*m, ctx) : M{});
}
template <class M>
  requires IsMap<M>::value
M MapDeepCopy(const M& m, const DvtContext* ctx = nullptr) {
  return DeepCopy(m, ctx);
}

template <class T>
  requires(!std::is_same_v<T, Value> && !std::is_same_v<T, List> && !std::is_same_v<T, TextMap> &&
           !std::is_same_v<T, AnyMap>)
T DeepCopy(const T& v, const DvtContext* ctx) {
  if constexpr (IsSharedPtr<T>::value) {
    using E = std::remove_const_t<typename T::element_type>;
    if (!v) return nullptr;
    if constexpr (HasCustomDeepCopy<E>) {
      return v->CustomDeepCopy(ctx);
    } else {
      return std::make_shared<E>(DeepCopy(*v, ctx));
    }
  } else if constexpr (Described<T>) {
    T out = v;
    ForEachField<T>([&](const auto& f) { out.*f.member = DeepCopy(v.*f.member, ctx); });
    return out;
  } else if constexpr (IsVector<T>::value) {
    T out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(DeepCopy(e, ctx));
    return out;
  } else if constexpr (IsMap<T>::value) {
    T out;
    for (const auto& [k, e] : v) {
      if constexpr (std::is_same_v<typename T::mapped_type, Value>) {
        if (e.IsNull()) continue;
      }
      out.emplace_hint(out.end(), Clone(k), DeepCopy(e, ctx));
    }
    return out;
  } else {
    return v;
  }
}

}  // namespace orvo::util
