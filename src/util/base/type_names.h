// Type names as %T and %#v print them ("int64", "[]string", "map[string]int", "*core.Member")
// and the container traits the formatting, record, copy and comparison code all dispatch
// on. Shared by util/base and the packages above it. Pure; thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::util {

/// A record described by DVT_RECORD (record.h): its description is found by argument-
/// dependent lookup of DvtDescribe in the record's own namespace.
template <class T>
concept Described = requires(const T* p) {
  { DvtDescribe(p).type_name } -> std::convertible_to<std::string_view>;
};

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class P>
struct IsSharedPtr<std::shared_ptr<P>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class P>
struct IsOptional<std::optional<P>> : std::true_type {};

/// The readable C++ name of a mangled type name (typeid(...).name()); the mangled name
/// itself when it cannot be read.
std::string Demangle(const char* mangled);

/// The name of a type: the built-in kinds by size, a record's or a kTypeName's own name,
/// else the C++ name.
template <class T>
std::string TypeNameOf() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, unsigned>) return "uint";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) return "int64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) return "uint64";
  else if constexpr (std::is_same_v<T, char>) return "int32";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_convertible_v<T, std::string_view>) return "string";
  else if constexpr (Described<T>) return std::string(DvtDescribe(static_cast<const T*>(nullptr)).type_name);
  else if constexpr (requires { T::kTypeName; }) return std::string(T::kTypeName);
  else return Demangle(typeid(T).name());
}

/// The name of a value's type; a Value and an Error name their own dynamic kind.
template <class T>
std::string TypeNameOfValue(const T& v) {
  if constexpr (std::is_same_v<T, Value>) return v.TypeName();
  else if constexpr (std::is_same_v<T, Error>) return std::string(v.TypeName());
  else if constexpr (IsVector<T>::value) return "[]" + TypeNameOf<typename T::value_type>();
  else if constexpr (IsMap<T>::value)
    return "map[" + TypeNameOf<typename T::key_type>() + "]" + TypeNameOf<typename T::mapped_type>();
  else if constexpr (IsSharedPtr<T>::value) return "*" + TypeNameOf<typename T::element_type>();
  else if constexpr (IsOptional<T>::value) return "*" + TypeNameOf<typename T::value_type>();
  else return TypeNameOf<T>();
}

}  // namespace orvo::util
