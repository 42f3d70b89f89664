/*
 * Compares two Values recursively and explains the first difference found. VerboseDeepEqual
 * settles nulls and differing types at the top, then hands over to DiffValue, which recurses
 * through lists itself and through DiffMaps for both map types. A level that sees a child differ
 * adds its own block and returns false at once, so later siblings are not compared.
 */
#include "util/base/verbose_deep_equal.h"

namespace orvo::util {

namespace vde_detail {

bool Explain(std::ostream& out, const std::string& v1, const std::string& v2, const std::string& reason) {
  out << "NOT EQUAL : \nV1 : " << v1 << "\nV2 : " << v2 << "\n";
  out << "REASON: " << reason << std::endl;
  return false;
}

namespace {

bool Block(std::ostream& out, const Value& x, const Value& y, const std::string& reason) {
  return Explain(out, ToText(x), ToText(y), reason);
}

template <class M>
bool DiffMaps(const Value& x, const Value& y, const M& mx, const M& my, std::ostream& out) {
  // The loop below visits the keys of mx only, so {a: 1} against {a: 1, b: 2} would pass without
  // this check.
  if (mx.size() != my.size()) {
    return Block(out, x, y, Sprintf("Len() has different result : %v, %v", mx.size(), my.size()));
  }
  for (const auto& [k, xv] : mx) {
    auto it = my.find(k);
    const Value yv = it == my.end() ? Value() : it->second;
    if (!DiffValue(xv, yv, out)) {
      return Block(out, x, y, Sprintf("Map field is different for key %v : %v, %v", k, xv, yv));
    }
  }
  return true;
}

}  // namespace

bool DiffValue(const Value& x, const Value& y, std::ostream& out) {
  if (x.IsNull() && y.IsNull()) return true;
  if (x.IsNull() || y.IsNull()) {
    return Block(out, x, y, Sprintf("IsValid() has different result : %v, %v", !x.IsNull(), !y.IsNull()));
  }
  // Equal type names are what allow y's list or map pointer to be dereferenced below after testing
  // only x's.
  if (x.TypeName() != y.TypeName()) {
    return Block(out, x, y, Sprintf("Type() has different result : %v, %v", x.TypeName(), y.TypeName()));
  }
  if (const List* lx = x.AsList()) {
    const List& ly = *y.AsList();
    if (lx->size() != ly.size()) {
      return Block(out, x, y, Sprintf("Len() has different result : %v, %v", lx->size(), ly.size()));
    }
    for (std::size_t i = 0; i < lx->size(); ++i) {
      if (!DiffValue((*lx)[i], ly[i], out)) {
        return Block(out, x, y, Sprintf("Slice elt not equal for index %v : %v, %v", i, (*lx)[i], ly[i]));
      }
    }
    return true;
  }
  if (const TextMap* mx = x.AsTextMap()) return DiffMaps(x, y, *mx, *y.AsTextMap(), out);
  if (const AnyMap* mx = x.AsAnyMap()) return DiffMaps(x, y, *mx, *y.AsAnyMap(), out);
  // Unequal plain values return false without a block; at the top level that means nothing is
  // written.
  return x == y;
}

}  // namespace vde_detail

bool VerboseDeepEqual(const Value& a1, const Value& a2, std::ostream& out) {
  if (a1.IsNull() && a2.IsNull()) return true;
  // A lone null at the top gets this reason, while one inside a container gets DiffValue's
  // IsValid() reason.
  if (a1.IsNull() || a2.IsNull()) return vde_detail::Explain(out, ToText(a1), ToText(a2), "nil values:");
  if (a1.TypeName() != a2.TypeName()) {
    return vde_detail::Explain(out, ToText(a1), ToText(a2),
                               Sprintf("Type() has different result : %v, %v", a1.TypeName(), a2.TypeName()));
  }
  return vde_detail::DiffValue(a1, a2, out);
}

}  // namespace orvo::util
