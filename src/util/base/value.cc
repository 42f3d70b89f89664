/*
 * Implements a tagged value over a variant whose alternative index steers type names, equality and
 * order. Copying and comparing recurse: Value::Clone calls the container overloads, which call it
 * again for their elements, and operator== reaches nested values directly or through MapsEqual.
 * ValueLess orders the keys of an AnyMap, so lookups during equality depend on it as well. Objects
 * answer through their virtual methods, some of which have text-based defaults here.
 */
#include "util/base/value.h"

#include <cmath>
#include <ostream>

#include "util/base/format.h"

namespace orvo::util {

std::string_view KindName(Kind kind) {
  // Indexed by the enumerator's number, so the names must stay in the order of Kind.
  static constexpr std::string_view kNames[] = {"invalid", "bool",  "int",    "int8",   "int16",  "int32",   "int64",
                                                "uint",    "uint8", "uint16", "uint32", "uint64", "float32", "float64",
                                                "string",  "slice", "array",  "map",    "struct", "ptr"};
  return kNames[static_cast<int>(kind)];
}

std::string Object::DebugString() const { return TypeName() + "(" + Quote(String()) + ")"; }

std::string Object::JsonText() const { return JsonQuote(String()); }

// Orders by bytes of the text form, so "10" comes before "9"; a type that needs numeric order must
// override this.
int Object::Compare(const Object& other) const { return String().compare(other.String()); }

// A null pointer leaves the Value null instead of holding an empty handle; kind(), operator== and
// ValueLess dereference the handle without a check. The three constructors below do the same.
Value::Value(std::shared_ptr<List> l) {
  if (l) rep_ = std::move(l);
}
Value::Value(std::shared_ptr<TextMap> m) {
  if (m) rep_ = std::move(m);
}
Value::Value(std::shared_ptr<AnyMap> m) {
  if (m) rep_ = std::move(m);
}
Value::Value(std::shared_ptr<const Object> o) {
  if (o) rep_ = std::move(o);
}

Kind Value::kind() const {
  return std::visit(
      [](const auto& x) -> Kind {
        using T = std::decay_t<decltype(x)>;
        // A number carries its kind in its type, while an object reports the kind underneath, so
        // kind() alone does not prove which alternative is held.
        if constexpr (std::is_same_v<T, std::monostate>) return Kind::kInvalid;
        else if constexpr (std::is_same_v<T, bool>) return Kind::kBool;
        else if constexpr (std::is_same_v<T, std::string>) return Kind::kString;
        else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) return Kind::kSlice;
        else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>> || std::is_same_v<T, std::shared_ptr<AnyMap>>)
          return Kind::kMap;
        else if constexpr (std::is_same_v<T, std::shared_ptr<const Object>>) return x->kind();
        else return T::kKind;
      },
      rep_);
}

// The cases are positions in Value::Rep: 0 is null, 15 to 17 the list and the two maps, 18 an
// object. Inserting or moving an alternative there means renumbering here and in IsFloat.
std::string Value::TypeName() const {
  switch (rep_.index()) {
    case 0: return "<nil>";
    case 15: return "[]interface {}";
    case 16: return "map[string]interface {}";
    case 17: return "map[interface {}]interface {}";
    case 18: return AsObject()->TypeName();
    default: return std::string(KindName(kind()));
  }
}

// The pointer is borrowed and lasts only while some holder keeps the list; ListPtr returns a
// handle that shares ownership. The map accessors follow the same pattern.
List* Value::AsList() const {
  const auto* p = std::get_if<std::shared_ptr<List>>(&rep_);
  return p ? p->get() : nullptr;
}
TextMap* Value::AsTextMap() const {
  const auto* p = std::get_if<std::shared_ptr<TextMap>>(&rep_);
  return p ? p->get() : nullptr;
}
AnyMap* Value::AsAnyMap() const {
  const auto* p = std::get_if<std::shared_ptr<AnyMap>>(&rep_);
  return p ? p->get() : nullptr;
}
const Object* Value::AsObject() const {
  const auto* p = std::get_if<std::shared_ptr<const Object>>(&rep_);
  return p ? p->get() : nullptr;
}
std::shared_ptr<List> Value::ListPtr() const {
  const auto* p = std::get_if<std::shared_ptr<List>>(&rep_);
  return p ? *p : nullptr;
}
std::shared_ptr<TextMap> Value::TextMapPtr() const {
  const auto* p = std::get_if<std::shared_ptr<TextMap>>(&rep_);
  return p ? *p : nullptr;
}
std::shared_ptr<AnyMap> Value::AnyMapPtr() const {
  const auto* p = std::get_if<std::shared_ptr<AnyMap>>(&rep_);
  return p ? *p : nullptr;
}

bool Value::IsInteger() const {
  Kind k = kind();
  // Relies on Kind listing the integer kinds without a gap from kInt to kUint64. Objects are
  // excluded because their kind() may name an integer kind although no Num is held.
  return k >= Kind::kInt && k <= Kind::kUint64 && !AsObject();
}

// Positions 12 and 13 of Value::Rep are F32 and F64.
bool Value::IsFloat() const { return rep_.index() == 12 || rep_.index() == 13; }

bool Value::AsInt64(std::int64_t* out) const {
  return std::visit(
      [out](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        // Only the Num alternatives have kKind, so a bool is no integer here. On false, *out is
        // left untouched.
        if constexpr (requires { T::kKind; }) {
          if constexpr (std::is_integral_v<typename T::rep_type>) {
            *out = static_cast<std::int64_t>(x.v);
            return true;
          }
        }
        return false;
      },
      rep_);
}

// Negative numbers wrap modulo 2^64: I8{-1} gives 18446744073709551615. Callers that care ask
// IsNegative first.
bool Value::AsUint64(std::uint64_t* out) const {
  std::int64_t i;
  if (!AsInt64(&i)) return false;
  if (const auto* u = Get<Uint>()) i = static_cast<std::int64_t>(u->v);
  if (const auto* u = Get<U64>()) i = static_cast<std::int64_t>(u->v);
  *out = static_cast<std::uint64_t>(i);
  return true;
}

bool Value::IsNegative() const {
  std::int64_t i;
  // The unsigned 64-bit kinds are ruled out first, since AsInt64 would turn U64 values from 2^63
  // upwards into negative numbers.
  if (Get<Uint>() || Get<U64>() || !AsInt64(&i)) return false;
  return i < 0;
}

Value Value::Clone() const {
  // The util:: prefix is needed because the member Clone hides the free overloads.
  if (const auto* l = AsList()) return Value(util::Clone(*l));
  if (const auto* m = AsTextMap()) return Value(util::Clone(*m));
  if (const auto* m = AsAnyMap()) return Value(util::Clone(*m));
  return *this;
}

List Clone(const List& l) {
  List out;
  out.reserve(l.size());
  for (const auto& v : l) out.push_back(v.Clone());
  return out;
}

TextMap Clone(const TextMap& m) {
  TextMap out;
  // The source is walked in key order, so each new key belongs at the end and the hint spares a
  // search.
  for (const auto& [k, v] : m) out.emplace_hint(out.end(), k, v.Clone());
  return out;
}

AnyMap Clone(const AnyMap& m) {
  AnyMap out;
  for (const auto& [k, v] : m) out.emplace_hint(out.end(), k.Clone(), v.Clone());
  return out;
}

namespace {

// Keys are matched by the map's own order and values by ==. With equal sizes, finding each key of
// a in b is enough, as keys are unique.
template <class M>
bool MapsEqual(const M& a, const M& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !(it->second == v)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Different alternatives are unequal even for the same number: Int{1} is not I64{1}. This also
  // keeps the std::get below from throwing.
  if (a.rep_.index() != b.rep_.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.rep_);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          // The same shared list equals itself without a look at its elements, even if one of them
          // is NaN.
          if (x == y) return true;
          if (x->size() != y->size()) return false;
          for (size_t i = 0; i < x->size(); ++i) {
            if (!((*x)[i] == (*y)[i])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>> ||
                             std::is_same_v<T, std::shared_ptr<AnyMap>>) {
          return x == y || MapsEqual(*x, *y);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Object>>) {
          return x == y || x->Equals(*y);
        } else {
          return x == y;  // NaN != NaN by the floating-point rule
        }
      },
      a.rep_);
}

bool ValueLess::operator()(const Value& a, const Value& b) const {
  // The alternative's position decides before any content, so null sorts first and Int{5} comes
  // before I8{1}.
  if (a.rep().index() != b.rep().index()) return a.rep().index() < b.rep().index();
  return std::visit(
      [&b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.rep());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Object>>) {
          // Compare is meant for objects of one type, so the type name separates different types
          // first.
          if (x->TypeName() != y->TypeName()) return x->TypeName() < y->TypeName();
          return x->Compare(*y) < 0;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>> || std::is_same_v<T, std::shared_ptr<TextMap>> ||
                             std::is_same_v<T, std::shared_ptr<AnyMap>>) {
          // Containers as keys: order by their text, which is deterministic for sorted maps.
          return Sprintf("%#v", Value(x)) < Sprintf("%#v", Value(y));
        } else if constexpr (requires { T::kKind; }) {
          if constexpr (std::is_floating_point_v<typename T::rep_type>) {
            // NaN keys sort first so that the order stays strict and weak.
            if (std::isnan(x.v) || std::isnan(y.v)) return std::isnan(x.v) && !std::isnan(y.v);
          }
          return x.v < y.v;
        } else {
          // Left for bool and string: false before true, and strings by bytes.
          return x < y;
        }
      },
      a.rep());
}

void PrintTo(const Value& v, std::ostream* os) { *os << Sprintf("%#v (%T)", v, v); }

}  // namespace orvo::util
