// Document views: read-only access to a JSON document held either as an nlohmann::json tree
// or as a generic util::Value tree, through the same static functions, so that one walk
// serves both kinds of tree. A number is seen by its value alone: an integer, an unsigned
// and a float of one value are one number, and 1.0 is integral. Objects are seen with their
// members sorted by key, as both trees keep them. Stateless; the trees may be read from any
// number of threads at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/base/value.h"

namespace orvo::validator {

enum class JsonKind : std::uint8_t { kNull, kBoolean, kNumber, kString, kArray, kObject, kOther };

struct NlohmannView {
  using Node = nlohmann::json;
  using Items = Node::array_t;
  using Members = Node::object_t;

  static JsonKind KindOf(const Node& v) {
    switch (v.type()) {
      case Node::value_t::null: return JsonKind::kNull;
      case Node::value_t::boolean: return JsonKind::kBoolean;
      case Node::value_t::number_integer:
      case Node::value_t::number_unsigned:
      case Node::value_t::number_float: return JsonKind::kNumber;
      case Node::value_t::string: return JsonKind::kString;
      case Node::value_t::array: return JsonKind::kArray;
      case Node::value_t::object: return JsonKind::kObject;
      default: return JsonKind::kOther;  // binary, discarded
    }
  }
  static bool Boolean(const Node& v) { return *v.get_ptr<const Node::boolean_t*>(); }
  /// Exact: long double holds every 64-bit integer and every double.
  static long double Number(const Node& v) {
    if (const auto* u = v.get_ptr<const Node::number_unsigned_t*>()) return static_cast<long double>(*u);
    if (const auto* i = v.get_ptr<const Node::number_integer_t*>()) return static_cast<long double>(*i);
    return static_cast<long double>(*v.get_ptr<const Node::number_float_t*>());
  }
  static bool Integral(const Node& v) {
    if (v.is_number_integer()) return true;  // signed and unsigned
    const double d = *v.get_ptr<const Node::number_float_t*>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  static const std::string& Text(const Node& v) { return *v.get_ptr<const Node::string_t*>(); }
  static const Items& ItemsOf(const Node& v) { return *v.get_ptr<const Items*>(); }
  static const Members& MembersOf(const Node& v) { return *v.get_ptr<const Members*>(); }
};

/// Any integer or float kind is a number; any-keyed maps and objects (named kinds) have no
/// JSON form and are kOther.
struct ValueView {
  using Node = util::Value;
  using Items = util::List;
  using Members = util::TextMap;

  static JsonKind KindOf(const Node& v) {
    return std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) return JsonKind::kNull;
          else if constexpr (std::is_same_v<T, bool>) return JsonKind::kBoolean;
          else if constexpr (std::is_same_v<T, std::string>) return JsonKind::kString;
          else if constexpr (std::is_same_v<T, std::shared_ptr<util::List>>) return JsonKind::kArray;
          else if constexpr (std::is_same_v<T, std::shared_ptr<util::TextMap>>) return JsonKind::kObject;
          else if constexpr (requires { T::kKind; }) return JsonKind::kNumber;
          else return JsonKind::kOther;
        },
        v.rep());
  }
  static bool Boolean(const Node& v) { return *v.AsBool(); }
  static long double Number(const Node& v) {
    if (const auto* d = v.Get<util::F64>()) return d->v;
    return std::visit(
        [](const auto& x) -> long double {
          if constexpr (requires { x.v; }) return static_cast<long double>(x.v);
          else return 0;
        },
        v.rep());
  }
  static bool Integral(const Node& v) {
    if (!v.IsFloat()) return true;
    const long double d = Number(v);
    return std::isfinite(d) && std::floor(d) == d;
  }
  static const std::string& Text(const Node& v) { return *v.AsString(); }
  static const Items& ItemsOf(const Node& v) { return *v.AsList(); }
  static const Members& MembersOf(const Node& v) { return *v.AsTextMap(); }
};

/// Whether trees nest arrays and objects deeper than a limit. Iterative, so it is safe on
/// trees of any depth; one walk may serve many trees and keeps its stack between them.
template <class View>
class NestingWalk {
 public:
  bool Exceeds(const typename View::Node& root, std::size_t max_depth) {
    if (!Structured(root)) return false;
    todo_.clear();
    todo_.push_back({&root, 1});
    while (!todo_.empty()) {
      const Frame f = todo_.back();
      todo_.pop_back();
      if (f.depth > max_depth) return true;
      if (View::KindOf(*f.node) == JsonKind::kArray) {
        for (const auto& item : View::ItemsOf(*f.node)) Push(item, f.depth + 1);
      } else {
        for (const auto& [key, member] : View::MembersOf(*f.node)) Push(member, f.depth + 1);
      }
    }
    return false;
  }

 private:
  struct Frame {
    const typename View::Node* node;
    std::size_t depth;
  };
  static bool Structured(const typename View::Node& v) {
    const JsonKind k = View::KindOf(v);
    return k == JsonKind::kArray || k == JsonKind::kObject;
  }
  void Push(const typename View::Node& child, std::size_t depth) {
    if (Structured(child)) todo_.push_back({&child, depth});
  }
  std::vector<Frame> todo_;
};

template <class View>
bool NestsDeeper(const typename View::Node& root, std::size_t max_depth) {
  return NestingWalk<View>().Exceeds(root, max_depth);
}

/// Compares two values by their JSON meaning, in nlohmann::json's order: null < boolean <
/// number < object < array < string, then by value, containers lexicographically (objects
/// by their sorted members, key before value). Negative, zero (equal) or positive. Values
/// of kind kOther are equal only to themselves.
template <class A, class B>
int CompareJson(const typename A::Node& a, const typename B::Node& b) {
  auto rank = [](JsonKind k) {
    constexpr int kRanks[] = {0 /*null*/, 1 /*boolean*/, 2 /*number*/, 5 /*string*/, 4 /*array*/, 3 /*object*/,
                              6 /*other*/};
    return kRanks[static_cast<int>(k)];
  };
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  const JsonKind ka = A::KindOf(a), kb = B::KindOf(b);
  if (ka != kb) return sign(rank(ka), rank(kb));
  switch (ka) {
    case JsonKind::kNull: return 0;
    case JsonKind::kBoolean: return sign(A::Boolean(a), B::Boolean(b));
    case JsonKind::kNumber: return sign(A::Number(a), B::Number(b));
    case JsonKind::kString: return A::Text(a).compare(B::Text(b));
    case JsonKind::kArray: {
      const auto& x = A::ItemsOf(a);
      const auto& y = B::ItemsOf(b);
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (const int c = CompareJson<A, B>(x[i], y[i]); c != 0) return c;
      }
      return sign(x.size(), y.size());
    }
    case JsonKind::kObject: {
      const auto& x = A::MembersOf(a);
      const auto& y = B::MembersOf(b);
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (const int c = i->first.compare(j->first); c != 0) return c;
        if (const int c = CompareJson<A, B>(i->second, j->second); c != 0) return c;
      }
      return sign(x.size(), y.size());
    }
    case JsonKind::kOther: break;
  }
  return sign(static_cast<const void*>(&a), static_cast<const void*>(&b));
}

}  // namespace orvo::validator
