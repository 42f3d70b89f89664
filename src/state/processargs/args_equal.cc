/*
 * Compares two option trees key by key and collects the dotted keys that differ among the options
 * changed by one mechanism. The ProcArgs comparisons call argsEqualHelper, which starts a Walk at
 * the roots; the walk descends where both sides hold a map and compares values at the leaves. A
 * key that only one side has goes to OneSided, which accepts it when its leaves are defaults or
 * belong to another mechanism. Differences go into a single list, and the trees are equal when it
 * stays empty. Tracers receive the reasons on the way.
 */
#include "state/processargs/args_equal.h"

#include <optional>
#include <utility>
#include <vector>

#include "state/processargs/arg_defs.h"
#include "util/base/format.h"
#include "util/base/secret_keys.h"
#include "util/convert.h"
#include "util/files.h"

namespace orvo::state::processargs {
namespace {

using orvoversion::OrvoVersion;
using util::Value;

bool IsMap(const Value& v) { return v.AsTextMap() != nullptr || v.AsAnyMap() != nullptr; }

// The entries of a text-keyed or any-keyed map, keyed by their text form.
std::vector<std::pair<std::string, const Value*>> Entries(const Value& map) {
  // The values are pointers into the map, so the list is usable only while the map lives
  // unchanged. A value that is not a map gives an empty list.
  std::vector<std::pair<std::string, const Value*>> out;
  if (const util::TextMap* m = map.AsTextMap()) {
    for (const auto& [k, v] : *m) out.emplace_back(k, &v);
  } else if (const util::AnyMap* m = map.AsAnyMap()) {
    for (const auto& [k, v] : *m) out.emplace_back(util::ToText(k), &v);
  }
  return out;
}

// The caller has to pass a map, since whatever is not text-keyed is read as any-keyed. Null means
// the key is absent; a key that holds a null value still gives a pointer.
const Value* Lookup(const Value& map, const std::string& key) {
  if (const util::TextMap* m = map.AsTextMap()) {
    auto it = m->find(key);
    return it == m->end() ? nullptr : &it->second;
  }
  for (const auto& [k, v] : *map.AsAnyMap()) {
    if (util::ToText(k) == key) return &v;
  }
  return nullptr;
}

std::string LastPiece(const std::string& key) {
  const std::size_t dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

// What a tracer may record of a value under a key.
Value Traced(const std::string& key, const Value& v) { return util::MaskedUnder(LastPiece(key), v); }

// When the table has a default for the key, only that default counts. An unknown key, or a known
// one without a default such as net.port, counts as default when it holds false or one of the
// texts false and undefined.
bool isDefault(const std::string& k, const Value& i, const OrvoVersion& version) {
  auto [arg, found] = ArgFromKeyString(k, version);
  if (found) {
    if (std::optional<Value> def = arg.Default.ToValue()) {
      // Brings both to comparable types first, so that the text true matches a default of true.
      auto [a, b] = util::ComparableTypes(i, *def);
      return a == b;
    }
  }
  return i == Value("undefined") || i == Value(false) || i == Value("false");
}

struct NestedDefault {
  std::string badKey;
  bool allFalse = true;
};

// Follows a value that only one side has down to its leaves and stops at the first one that
// belongs to this mechanism and is not a default. A subtree therefore reports one key at most: net
// with a default bindIp and http.enabled set to true gives net.http.enabled.
NestedDefault isNestedDefault(ChangeMechanism change_mechanism, const std::string& k, const Value& i,
                              const OrvoVersion& version, const reason::Reasons& reasons) {
  if (IsMap(i)) {
    reasons.StartAnd();
    for (const auto& [key, value] : Entries(i)) {
      NestedDefault child = isNestedDefault(change_mechanism, util::Sprintf("%v.%v", k, key), *value, version, reasons);
      if (!child.allFalse) {
        // The group has to be closed on the early way out too, or the tracer would be left with an
        // open one.
        reasons.EndAnd();
        return child;
      }
    }
    reasons.EndAnd();
    return {};
  }
  const ChangeMechanism mechanism = ChangeMechanismFor(k, version);
  if (mechanism != change_mechanism) {
    reasons.WhyTrue->Because("%v should be changed by %v, but this check is for %v", k, mechanism, change_mechanism);
    // A leaf that changes by another mechanism is no difference in this check, whatever its value.
    return {};
  }
  if (isDefault(k, i, version)) return {};
  return {k, false};
}

// At the root the key is empty, so net first becomes .net and then loses its leading dot. A key of
// nothing but dots ends up empty.
std::string ChildKey(const std::string& key, const std::string& map_key) {
  std::string child = util::Sprintf("%v.%v", key, map_key);
  const std::size_t start = child.find_first_not_of('.');
  return start == std::string::npos ? "" : child.substr(start);
}

Value ExpandedPath(const Value& v) {
  const std::string* text = v.AsString();
  if (text == nullptr) return v;
  return Value(util::ExpandPathOrFakeIt(*text).value);
}

// Holds references to the caller's versions and tracers and a pointer to its list, so it must not
// outlive the call that made it. The fields are filled by position, so their order matters.
struct Walk {
  ChangeMechanism change_mechanism;
  std::vector<std::string>* differences;
  const OrvoVersion& version1;
  const OrvoVersion& version2;
  const reason::Reasons& reasons;
  bool windows;

  // One side's keys that the other lacks; `first_side` says the keys are the first map's.
  void OneSided(const std::string& child, const Value& value, const Value& map1, const Value& map2, bool first_side) {
    // An extra key is judged by the version of the side that has it, while keys on both sides go
    // by version1 alone.
    const NestedDefault d = isNestedDefault(change_mechanism, child, value, first_side ? version1 : version2, reasons);
    // Whole maps go into the reasons, so both are masked before either branch can print them.
    const Value shown1 = util::MaskSecrets(map1);
    const Value shown2 = util::MaskSecrets(map2);
    if (d.allFalse) {
      if (first_side) {
        reasons.WhyTrue->Because("key='%v' is absent from map2=%v, and map1=%v has a default value=%v", child, shown2,
                                 shown1, Traced(child, value));
      } else {
        reasons.WhyTrue->Because("key='%v' is absent from map1=%v, and map2=%v has a default value=%v", child, shown1,
                                 shown2, Traced(child, value));
      }
      return;
    }
    if (first_side) {
      reasons.WhyFalse->Because("key='%v' is absent from map2=%v, but in map1=%v has non-default value=%v", d.badKey,
                                shown2, shown1, Traced(child, value));
    } else {
      reasons.WhyFalse->Because("key='%v' is absent from map1=%v, but in map2=%v has non-default value=%v", d.badKey,
                                shown1, shown2, Traced(child, value));
    }
    differences->push_back(d.badKey);
  }

  // For two maps the result says whether the whole list is still empty, earlier siblings included;
  // at a leaf it speaks for that leaf only. The recursion ignores it and relies on the list.
  bool argsEquivalent(const std::string& key, const Value& i1, const Value& i2) {
    if (IsMap(i1) && IsMap(i2)) {
      reasons.StartAnd();
      for (const auto& [k, v1] : Entries(i1)) {
        const std::string child = ChildKey(key, k);
        if (const Value* v2 = Lookup(i2, k)) {
          argsEquivalent(child, *v1, *v2);
        } else {
          OneSided(child, *v1, i1, i2, true);
        }
      }
      for (const auto& [k, v2] : Entries(i2)) {
        if (Lookup(i1, k) == nullptr) OneSided(ChildKey(key, k), *v2, i1, i2, false);
      }
      reasons.EndAnd();
      return differences->empty();
    }
    if (!key.empty()) {
      const ChangeMechanism m = ChangeMechanismFor(key, version1);
      // The three tests must all agree, so a SETTABLE check takes in whatever is neither rolling,
      // mode nor bounce. That includes storage.engine, whose mechanism at 3.0 is IGNORE_RESTART.
      const bool compared = (m == ROLLING_RESTART) == (change_mechanism == ROLLING_RESTART) &&
                            (m == MODE_RESTART) == (change_mechanism == MODE_RESTART) &&
                            (m == BOUNCE_RESTART) == (change_mechanism == BOUNCE_RESTART);
      if (!compared) return true;
    }
    auto [a, b] = util::ComparableTypes(i1, i2);
    bool equal;
    // Null and zero values count as equal to one another, so an empty string equals false and 0
    // equals null. A zero value against a non-zero one is a difference.
    if (!util::IsNilOrZero(a) && !util::IsNilOrZero(b)) {
      if (windows) {
        // Only path options are expanded, so that on Windows %ProgramFiles%\orvo and C:\Program
        // Files\orvo agree.
        auto [arg, found] = ArgFromKeyString(key, version1);
        if (found && arg.NeedExpand) {
          a = ExpandedPath(a);
          b = ExpandedPath(b);
        }
      }
      equal = a == b;
    } else {
      equal = util::IsNilOrZero(a) && util::IsNilOrZero(b);
    }
    if (equal) {
      reasons.WhyTrue->BecauseThisEqualsThat(Value(key), Value(key), Traced(key, a));
      return true;
    }
    reasons.WhyFalse->BecauseThisDoesNotEqualThat(Value(key), Value(key), Traced(key, a), Traced(key, b));
    differences->push_back(key);
    return false;
  }
};

// The tree as the walk sees it: the null tree is an empty map.
Value TreeOf(const ProcArgs& args) { return args.IsNull() ? Value(util::TextMap{}) : Value(args.ToMap()); }

}  // namespace

ArgsEqualResult argsEqualHelper(ChangeMechanism change_mechanism, const std::string& desc1, const ProcArgs& args1,
                                const OrvoVersion& version1, const std::string& desc2, const ProcArgs& args2,
                                const OrvoVersion& version2, const reason::Reasons& reasons, bool windows,
                                const util::DvtContext*) {
  ArgsEqualResult result;
  Walk walk{change_mechanism, &result.differences, version1, version2, reasons, windows};
  result.equal = walk.argsEquivalent("", TreeOf(args1), TreeOf(args2));
  if (result.equal) {
    reasons.WhyTrue->BecauseThisEqualsThat(Value(desc1), Value(desc2), args1.Masked());
  } else {
    reasons.WhyFalse->BecauseThisDoesNotEqualThat(Value(desc1), Value(desc2), args1.Masked(), args2.Masked());
  }
  return result;
}

// Passes empty descriptions because this comparison records no reasons.
ArgsEqualResult ProcArgs::RollingRestartArgsEqual(const ProcArgs& args2, const OrvoVersion& version1,
                                                  const OrvoVersion& version2, bool windows,
                                                  const util::DvtContext* ctx) const {
  return argsEqualHelper(ROLLING_RESTART, "", *this, version1, "", args2, version2, reason::NoReasons(), windows, ctx);
}

ArgsEqualResult ProcArgs::BounceRestartArgsEqual(const ProcArgs& args2, const OrvoVersion& version1,
                                                 const OrvoVersion& version2, bool windows,
                                                 const util::DvtContext* ctx) const {
  return argsEqualHelper(BOUNCE_RESTART, "", *this, version1, "", args2, version2, reason::NoReasons(), windows, ctx);
}

// Different values of storage.engine on both sides show up here and not in the other two
// comparisons.
ArgsEqualResult ProcArgs::SettableArgsEqual(const ProcArgs& args2, const OrvoVersion& version1,
                                            const OrvoVersion& version2, bool windows,
                                            const util::DvtContext* ctx) const {
  return argsEqualHelper(SETTABLE, "", *this, version1, "", args2, version2, reason::NoReasons(), windows, ctx);
}

}  // namespace orvo::state::processargs
