/*
 * Turns a mechanism's integer into its name and picks which of a spectrum's two mechanisms applies
 * to a server version.
 */
#include "state/processargs/change_mechanism.h"

#include <array>
#include <string_view>

#include "util/base/format.h"
#include "util/dvt_context.h"

namespace orvo::state::processargs {
namespace {

// Indexed by ChangeMechanism::v, so the order has to follow the constants 0 to 4 of the header:
// BOUNCE_RESTART{2} prints the third entry.
constexpr std::array<std::string_view, 5> changeMechanismStrings = {"SETTABLE", "ROLLING_RESTART", "BOUNCE_RESTART",
                                                                    "MODE_RESTART", "IGNORE_RESTART"};

}  // namespace

std::string ChangeMechanism::String() const {
  if (v < 0 || v >= static_cast<std::int64_t>(changeMechanismStrings.size())) return "";
  return std::string(changeMechanismStrings[static_cast<std::size_t>(v)]);
}

ChangeMechanism ChangeSpectrum::For(const orvoversion::OrvoVersion& version) const {
  const orvoversion::Spectrum family = version.VersionSpectrum();
  if (family.isAncient) {
    util::Panicf(nullptr, nullptr, "ChangeSpectrum given an ancient version: version=%v", version);
  }
  // A version that is neither ancient nor isV34 takes the V26 mechanism.
  return family.isV34 ? v34_ : v26_;
}

std::string ChangeSpectrum::String() const { return util::Sprintf("(V26:%v,V34:%v)", v26_, v34_); }

std::shared_ptr<const ChangeSpectrum> NewChangeSpectrum(ChangeMechanism v26, ChangeMechanism v34) {
  return std::make_shared<const ChangeSpectrum>(v26, v34);
}

}  // namespace orvo::state::processargs
