/*
 * Copies loosely typed values by recursion: the Value overload picks the container it holds, and
 * the container overloads call it back for each element. Both maps leave out null entries, while a
 * list keeps its nulls so that positions stay the same.
 */
#include "util/deep_copy.h"

namespace orvo::util {

Value DeepCopy(const Value& v, const DvtContext* ctx) {
  if (const List* l = v.AsList()) return Value(DeepCopy(*l, ctx));
  if (const TextMap* m = v.AsTextMap()) return Value(DeepCopy(*m, ctx));
  if (const AnyMap* m = v.AsAnyMap()) return Value(DeepCopy(*m, ctx));
  return v;
}

List DeepCopy(const List& l, const DvtContext* ctx) {
  List out;
  out.reserve(l.size());
  for (const Value& e : l) out.push_back(DeepCopy(e, ctx));
  return out;
}

TextMap DeepCopy(const TextMap& m, const DvtContext* ctx) {
  TextMap out;
  for (const auto& [k, e] : m) {
    // The source is walked in its own order, so the end is the right insertion hint.
    if (!e.IsNull()) out.emplace_hint(out.end(), k, DeepCopy(e, ctx));
  }
  return out;
}

AnyMap DeepCopy(const AnyMap& m, const DvtContext* ctx) {
  AnyMap out;
  for (const auto& [k, e] : m) {
    if (!e.IsNull()) out.emplace_hint(out.end(), k.Clone(), DeepCopy(e, ctx));
  }
  return out;
}

}  // namespace orvo::util
