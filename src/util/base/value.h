// Value: the loosely typed value of option trees, generic JSON/YAML trees and server
// replies. A Value is null or holds one exact kind; the native int (64 bits) and int64 are
// different kinds, as are float32 and float64. Lists and maps inside a Value are shared by
// reference: copying a Value shares them, Clone copies everything. Objects (named kinds
// and driver values) are immutable and shared freely.
// A Value may be read from many threads at once; a shared list or map must not be changed
// while another thread reads it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvo::util {

enum class Kind : std::uint8_t {
  kInvalid,
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kSlice,
  kArray,
  kMap,
  kStruct,
  kPtr
};

/// The kind's name in messages: "invalid", "bool", "int", ..., "slice", "map", "struct", "ptr".
std::string_view KindName(Kind kind);

/// A number of one exact kind; the kind tag keeps int and int64 apart.
template <Kind K, class Rep>
struct Num {
  static constexpr Kind kKind = K;
  using rep_type = Rep;
  Rep v;
  friend bool operator==(const Num&, const Num&) = default;
};
using Int = Num<Kind::kInt, std::int64_t>;  // the native int
using I8 = Num<Kind::kInt8, std::int8_t>;
using I16 = Num<Kind::kInt16, std::int16_t>;
using I32 = Num<Kind::kInt32, std::int32_t>;
using I64 = Num<Kind::kInt64, std::int64_t>;
using Uint = Num<Kind::kUint, std::uint64_t>;  // the native unsigned int
using U8 = Num<Kind::kUint8, std::uint8_t>;
using U16 = Num<Kind::kUint16, std::uint16_t>;
using U32 = Num<Kind::kUint32, std::uint32_t>;
using U64 = Num<Kind::kUint64, std::uint64_t>;
using F32 = Num<Kind::kFloat32, float>;
using F64 = Num<Kind::kFloat64, double>;

class Value;
/// Strict weak order over values of any kind (kind first), for any-keyed maps.
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const;
};
using List = std::vector<Value>;
using TextMap = std::map<std::string, Value, std::less<>>;
using AnyMap = std::map<Value, Value, ValueLess>;

/// A named kind or driver value held in a Value (host:port, object id, timestamp, ...).
/// Immutable once built.
class Object {
 public:
  virtual ~Object() = default;
  /// The kind underneath: a host:port is kString, a record kStruct.
  virtual Kind kind() const = 0;
  /// %T: package-qualified type name ("hosts.HostPort").
  virtual std::string TypeName() const = 0;
  /// %v: the default text form.
  virtual std::string String() const = 0;
  /// %#v, the debug form with the type; defaults to the type name and the quoted text form.
  virtual std::string DebugString() const;
  /// The JSON text of the value; defaults to the text form as a JSON string.
  virtual std::string JsonText() const;
  /// Deep equality; false unless other has the same dynamic type.
  virtual bool Equals(const Object& other) const = 0;
  /// A total order among objects of the same dynamic type; defaults to the text forms.
  virtual int Compare(const Object& other) const;
  /// Whether the value is its kind's zero value.
  virtual bool IsZero() const { return false; }
};

class Value {
 public:
  using Rep = std::variant<std::monostate, bool, Int, I8, I16, I32, I64, Uint, U8, U16, U32, U64, F32, F64, std::string,
                           std::shared_ptr<List>, std::shared_ptr<TextMap>, std::shared_ptr<AnyMap>,
                           std::shared_ptr<const Object>>;

  Value() = default;
  Value(std::nullptr_t) {}                             // NOLINT
  Value(bool b) : rep_(b) {}                           // NOLINT
  Value(int i) : rep_(Int{i}) {}                       // NOLINT: a C++ int literal is the native int
  Value(double d) : rep_(F64{d}) {}                    // NOLINT
  Value(const char* s) : rep_(std::string(s)) {}       // NOLINT
  Value(std::string s) : rep_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : rep_(std::string(s)) {}  // NOLINT
  template <Kind K, class R>
  Value(Num<K, R> n) : rep_(n) {}                                      // NOLINT
  Value(List l) : rep_(std::make_shared<List>(std::move(l))) {}        // NOLINT
  Value(TextMap m) : rep_(std::make_shared<TextMap>(std::move(m))) {}  // NOLINT
  Value(AnyMap m) : rep_(std::make_shared<AnyMap>(std::move(m))) {}    // NOLINT
  /// Shares the given list or map.
  Value(std::shared_ptr<List> l);          // NOLINT
  Value(std::shared_ptr<TextMap> m);       // NOLINT
  Value(std::shared_ptr<AnyMap> m);        // NOLINT
  Value(std::shared_ptr<const Object> o);  // NOLINT
  // Every other width must be named (I32{5}, U64{n}) so that no kind is chosen by accident.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int> &&
             !std::is_same_v<T, double>)
  Value(T) = delete;

  /// Builds an object value of type T from its constructor arguments.
  template <class T, class... A>
  static Value Of(A&&... args) {
    return Value(std::shared_ptr<const Object>(std::make_shared<const T>(std::forward<A>(args)...)));
  }

  Kind kind() const;
  /// %T: "<nil>", "bool", "int", "float64", "string", "[]interface {}",
  /// "map[string]interface {}", "map[interface {}]interface {}", or the object's type name.
  std::string TypeName() const;
  bool IsNull() const { return rep_.index() == 0; }

  /// The held alternative when it is T, else null.
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&rep_);
  }
  const bool* AsBool() const { return Get<bool>(); }
  const std::string* AsString() const { return Get<std::string>(); }
  /// The shared list or map; changes through it are seen by every holder.
  List* AsList() const;
  TextMap* AsTextMap() const;
  AnyMap* AsAnyMap() const;
  const Object* AsObject() const;
  /// The object as type T when it is one.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(AsObject());
  }
  /// The shared handles themselves (null when the value is not of that kind).
  std::shared_ptr<List> ListPtr() const;
  std::shared_ptr<TextMap> TextMapPtr() const;
  std::shared_ptr<AnyMap> AnyMapPtr() const;

  bool IsInteger() const;  // any signed or unsigned integer kind
  bool IsFloat() const;    // float32 or float64
  /// An integer of any kind widened; false when the value is no integer.
  bool AsInt64(std::int64_t* out) const;
  bool AsUint64(std::uint64_t* out) const;
  bool IsNegative() const;  // signed integer below 0

  /// A copy sharing no list or map with this value (objects, being immutable, are shared).
  Value Clone() const;

  const Rep& rep() const { return rep_; }

  /// Deep equality: same kind and equal contents; NaN equals nothing.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Rep rep_;
};

/// Copies of the containers sharing nothing with them.
List Clone(const List& l);
TextMap Clone(const TextMap& m);
AnyMap Clone(const AnyMap& m);

/// GoogleTest's printer for a Value (found by argument-dependent lookup): its debug form
/// (%#v) and kind, so a failed comparison shows both values, "-3 (int64)" against "-3 (int)".
void PrintTo(const Value& v, std::ostream* os);

}  // namespace orvo::util
