// ChangeMechanism: how a change of a server option takes effect on a running deployment;
// ChangeSpectrum: an option's mechanism for servers 2.6 to 3.2 and for 3.4 on, with the
// seven shared spectra the option table uses. Immutable values; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "orvoversion/orvo_version.h"

namespace orvo::state::processargs {

struct ChangeMechanism {
  std::int64_t v = 0;

  /// The mechanism's name; "" for a value outside 0 to 4.
  std::string String() const;
  friend constexpr auto operator<=>(const ChangeMechanism&, const ChangeMechanism&) = default;
};

inline constexpr ChangeMechanism SETTABLE{0};
inline constexpr ChangeMechanism ROLLING_RESTART{1};
inline constexpr ChangeMechanism BOUNCE_RESTART{2};
inline constexpr ChangeMechanism MODE_RESTART{3};
inline constexpr ChangeMechanism IGNORE_RESTART{4};

class ChangeSpectrum {
 public:
  constexpr ChangeSpectrum(ChangeMechanism v26, ChangeMechanism v34) : v26_(v26), v34_(v34) {}

  constexpr ChangeMechanism V26() const { return v26_; }
  constexpr ChangeMechanism V34() const { return v34_; }
  /// The mechanism for the version's family. A version before 2.6 panics with
  /// "ChangeSpectrum given an ancient version: version=%v".
  ChangeMechanism For(const orvoversion::OrvoVersion& version) const;
  /// "(V26:<name>,V34:<name>)".
  std::string String() const;

 private:
  ChangeMechanism v26_;
  ChangeMechanism v34_;
};

/// A new spectrum, not one of the shared ones.
std::shared_ptr<const ChangeSpectrum> NewChangeSpectrum(ChangeMechanism v26, ChangeMechanism v34);

// The shared spectra of the option table. s26s34 has the values of r26r34 but is its own
// instance (the options also settable at run time).
inline constexpr ChangeSpectrum b26b34{BOUNCE_RESTART, BOUNCE_RESTART};
inline constexpr ChangeSpectrum b26mode34{BOUNCE_RESTART, MODE_RESTART};
inline constexpr ChangeSpectrum r26r34{ROLLING_RESTART, ROLLING_RESTART};
inline constexpr ChangeSpectrum i26i34{IGNORE_RESTART, IGNORE_RESTART};
inline constexpr ChangeSpectrum i26mode34{IGNORE_RESTART, MODE_RESTART};
inline constexpr ChangeSpectrum mode26mode34{MODE_RESTART, MODE_RESTART};
inline constexpr ChangeSpectrum s26s34{ROLLING_RESTART, ROLLING_RESTART};

}  // namespace orvo::state::processargs
