// The table of the 94 known server options (ArgDefs): each option's name per generation of
// the server's configuration format, run-time parameter name, path flag, server default and
// change spectrum, with the look-ups by index and by dotted key. The table is compile-time
// data and never changes; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvoversion/orvo_version.h"
#include "state/processargs/arg_index.h"
#include "state/processargs/change_mechanism.h"
#include "util/base/value.h"

namespace orvo::state::processargs {

/// A server default as compile-time data: none, or a boolean, native int, float64 or text.
struct ArgDefault {
  enum class Kind : std::uint8_t { kNone, kBool, kInt, kFloat, kText };
  Kind kind = Kind::kNone;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;

  /// The default as a value (integers as the native int); nothing for none.
  std::optional<util::Value> ToValue() const;
};

namespace defaults {
inline constexpr ArgDefault None() { return {}; }
inline constexpr ArgDefault Bool(bool b) { return {ArgDefault::Kind::kBool, b, 0, 0, {}}; }
inline constexpr ArgDefault Int(std::int64_t i) { return {ArgDefault::Kind::kInt, false, i, 0, {}}; }
inline constexpr ArgDefault Float(double f) { return {ArgDefault::Kind::kFloat, false, 0, f, {}}; }
inline constexpr ArgDefault Text(std::string_view s) { return {ArgDefault::Kind::kText, false, 0, 0, s}; }
}  // namespace defaults

/// One row of the option table.
struct Arg {
  std::string_view SingleName;    // before 2.6; "" when the option did not exist then
  std::string_view DottedName;    // 2.6; "" or equal to DottedName30
  std::string_view DottedName30;  // 2.7 on; "" when the option exists only before 2.6
  std::string_view Parameter;     // run-time parameter name, or ""
  bool NeedExpand = false;        // the value is a file-system path
  ArgDefault Default;
  const processargs::ChangeSpectrum* ChangeSpectrum = nullptr;  // never null in a row

  /// SingleName before 2.6, DottedName for 2.6, DottedName30 from 2.7 on; "" when the option
  /// does not exist for the version.
  std::string VersionSpecificName(const orvoversion::OrvoVersion& version) const;
  /// The part of the version-specific name after its last ".".
  std::string LastPartOfKey(const orvoversion::OrvoVersion& version) const;
  bool IsModeRestartArg(const orvoversion::OrvoVersion& version) const;
  bool IsRollingRestartArg(const orvoversion::OrvoVersion& version) const;
  bool IsBounceRestartArg(const orvoversion::OrvoVersion& version) const;
  bool IsSetParametersArg(const orvoversion::OrvoVersion& version) const;

  /// "{<single> <dotted> <dotted30> <parameter> <path> <default> <spectrum>}".
  std::string String() const;
  /// "processargs.Arg{SingleName:\"...\", ...}".
  std::string DebugString() const;
};

[[noreturn]] void PanicNilChangeSpectrum();

/// A row; a null change spectrum panics with "Nil changeSpectrum".
constexpr Arg NewArg(std::string_view single_name, std::string_view dotted_name, std::string_view dotted_name30,
                     std::string_view parameter, bool need_expand, ArgDefault def,
                     const ChangeSpectrum* change_spectrum) {
  if (std::is_constant_evaluated()) {
    (void)change_spectrum->V26();  // a null spectrum in compile-time data fails to compile
  } else if (change_spectrum == nullptr) {
    PanicNilChangeSpectrum();
  }
  return Arg{single_name, dotted_name, dotted_name30, parameter, need_expand, def, change_spectrum};
}

/// One entry of ArgDefs.
struct ArgDef {
  ArgIndex index;
  Arg arg;
};

/// The 94 rows in index order.
std::span<const ArgDef> ArgDefs();
/// The row of the index, or null for an index without a row.
const Arg* FindArg(ArgIndex index);

/// The row's version-specific name; "" for an index without a row.
std::string VersionSpecificName(ArgIndex index, const orvoversion::OrvoVersion& version);
/// The first row, in index order, whose name for the version equals the key exactly; an
/// all-empty row and false when none does.
std::pair<Arg, bool> ArgFromKeyString(std::string_view key, const orvoversion::OrvoVersion& version);
/// ROLLING_RESTART for a key without a row, else the row's mechanism for the version (which
/// panics for a version before 2.6).
ChangeMechanism ChangeMechanismFor(std::string_view key, const orvoversion::OrvoVersion& version);
bool IsModeRestartArg(std::string_view key, const orvoversion::OrvoVersion& version);
bool IsRollingRestartArg(std::string_view key, const orvoversion::OrvoVersion& version);
bool IsBounceRestartArg(std::string_view key, const orvoversion::OrvoVersion& version);

/// The host's form of a default data path or a path option's value: unchanged here.
std::string sysDepPath(std::string path);

}  // namespace orvo::state::processargs
