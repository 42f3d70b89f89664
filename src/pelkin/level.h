// Level: the severity of a log record, and its name. Constant data; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvo::pelkin {

enum class Level : std::uint8_t {
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kOff = 5,
};

/// "debug", "info", "warn", "error", "fatal", "off"; "off?" for any value above 5.
std::string_view LevelName(Level level);

}  // namespace orvo::pelkin
