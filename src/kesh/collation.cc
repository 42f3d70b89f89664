/*
 * Writes a Collation as display text, JSON or a generic map, and fills one from such a map. On
 * reading, find locates a setting's value, text or flag checks its kind and stores it, and
 * WrongKind words the error. Strength comes after the other eight because it accepts two kinds of
 * number. ToMap writes the same keys that CollationFromMap looks up.
 */
#include "kesh/collation.h"

#include <cmath>

#include "util/base/format.h"

namespace orvo::kesh {
namespace {

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the process locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

util::Error WrongKind(std::string_view key, const util::Value& v, std::string_view want) {
  return util::NewError(util::Sprintf("collation setting %s: cannot use %v (%T) as %s", util::Quote(key), v, v, want));
}

}  // namespace

std::string Collation::String() const {
  return util::Sprintf("&{%s %v %s %v %v %s %s %v %v}", locale, case_level, case_first, strength, numeric_ordering,
                       alternate, max_variable, normalization, backwards);
}

std::string Collation::JsonText() const {
  return util::Sprintf(
      "{\"Locale\":%s,\"CaseLevel\":%v,\"CaseFirst\":%s,\"Strength\":%v,\"NumericOrdering\":%v,"
      "\"Alternate\":%s,\"MaxVariable\":%s,\"Normalization\":%v,\"Backwards\":%v}",
      util::JsonQuote(locale), case_level, util::JsonQuote(case_first), strength, numeric_ordering,
      util::JsonQuote(alternate), util::JsonQuote(max_variable), normalization, backwards);
}

util::TextMap Collation::ToMap() const {
  return {{"locale", locale},
          {"caseLevel", case_level},
          {"caseFirst", case_first},
          {"strength", util::Int{strength}},
          {"numericOrdering", numeric_ordering},
          {"alternate", alternate},
          {"maxVariable", max_variable},
          {"normalization", normalization},
          {"backwards", backwards}};
}

util::Result<Collation> CollationFromMap(const util::TextMap& m) {
  Collation c;
  // An exact key match wins over one that differs only in case.
  auto find = [&](std::string_view key) -> const util::Value* {
    if (auto it = m.find(key); it != m.end()) return &it->second;
    const std::string lower = Lower(key);
    // Reached only without an exact match. If several keys differ only in case, the first in map
    // order is taken.
    for (const auto& [k, v] : m) {
      if (Lower(k) == lower) return &v;
    }
    return nullptr;
  };
  auto text = [&](std::string_view key, std::string* out) -> util::Error {
    const util::Value* v = find(key);
    // A missing key and an explicit null are treated alike: the default stays.
    if (v == nullptr || v->IsNull()) return nullptr;
    if (const std::string* s = v->AsString()) {
      *out = *s;
      return nullptr;
    }
    return WrongKind(key, *v, "string");
  };
  auto flag = [&](std::string_view key, bool* out) -> util::Error {
    const util::Value* v = find(key);
    if (v == nullptr || v->IsNull()) return nullptr;
    if (const bool* b = v->AsBool()) {
      *out = *b;
      return nullptr;
    }
    return WrongKind(key, *v, "bool");
  };
  util::Error err;
  // Each call stores its error in err, and || stops at the first one set. With several bad
  // settings, the one reported follows this order and not the map's.
  if ((err = text("locale", &c.locale)) || (err = flag("caseLevel", &c.case_level)) ||
      (err = text("caseFirst", &c.case_first)) || (err = flag("numericOrdering", &c.numeric_ordering)) ||
      (err = text("alternate", &c.alternate)) || (err = text("maxVariable", &c.max_variable)) ||
      (err = flag("normalization", &c.normalization)) || (err = flag("backwards", &c.backwards))) {
    // Gives back a default record, so a half-filled one never reaches the caller.
    return {{}, err};
  }
  if (const util::Value* v = find("strength"); v != nullptr && !v->IsNull()) {
    std::int64_t i;
    if (v->AsInt64(&i)) {
      c.strength = i;
    } else if (const util::F64* f = v->Get<util::F64>();
               f != nullptr && std::trunc(f->v) == f->v && std::fabs(f->v) < 9.2e18) {
      // 3.0 is accepted as 3; 2.5 and NaN fail the trunc test. The bound 9.2e18 lies just under
      // 2^63, so it stops infinity and keeps this cast from overflowing.
      c.strength = static_cast<std::int64_t>(f->v);
    } else {
      return {{}, WrongKind("strength", *v, "int")};
    }
  }
  return {c, nullptr};
}

}  // namespace orvo::kesh
