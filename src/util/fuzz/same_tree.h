// Fuzz support: equality of generic trees as YAML keeps them. A whole float reads back as
// the integer of the same value, so numbers compare by value across the native int and
// float64, and NaN equals NaN. Pure; any thread.
#pragma once

#include <cmath>
#include <cstdint>

#include "util/base/value.h"

namespace orvo::fuzz {

inline bool SameNumber(const util::Value& a, const util::Value& b) {
  const util::F64* fa = a.Get<util::F64>();
  const util::F64* fb = b.Get<util::F64>();
  const util::Int* ia = a.Get<util::Int>();
  const util::Int* ib = b.Get<util::Int>();
  if (fa && fb) return fa->v == fb->v || (std::isnan(fa->v) && std::isnan(fb->v));
  if (fa && ib) {
    return fa->v >= -0x1p63 && fa->v < 0x1p63 && std::trunc(fa->v) == fa->v &&
           static_cast<std::int64_t>(fa->v) == ib->v;
  }
  if (ia && fb) return SameNumber(b, a);
  return false;
}

inline bool SameTree(const util::Value& a, const util::Value& b) {
  if (SameNumber(a, b)) return true;
  const util::List* la = a.AsList();
  const util::List* lb = b.AsList();
  if (la || lb) {
    if (!la || !lb || la->size() != lb->size()) return false;
    for (std::size_t i = 0; i < la->size(); ++i) {
      if (!SameTree((*la)[i], (*lb)[i])) return false;
    }
    return true;
  }
  const util::TextMap* ma = a.AsTextMap();
  const util::TextMap* mb = b.AsTextMap();
  if (ma || mb) {
    if (!ma || !mb || ma->size() != mb->size()) return false;
    for (auto ia = ma->begin(), ib = mb->begin(); ia != ma->end(); ++ia, ++ib) {
      if (ia->first != ib->first || !SameTree(ia->second, ib->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace orvo::fuzz
