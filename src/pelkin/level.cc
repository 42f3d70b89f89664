/*
 * Names a level by using its value as a table index.
 */
#include "pelkin/level.h"

#include <array>

namespace orvo::pelkin {

namespace {
// Entries must stay in enumerator order: kWarn is 2, so index 2 holds "warn".
constexpr std::array<std::string_view, 6> kLevelNames = {"debug", "info", "warn", "error", "fatal", "off"};
}  // namespace

std::string_view LevelName(Level level) {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelNames.size() ? kLevelNames[i] : "off?";
}

}  // namespace orvo::pelkin
