// Atoi: reads a whole text as a signed decimal integer (an optional sign, then digits), the
// way the system reads CPU indexes and port numbers. Pure function; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orvo::util {

/// The integer, or the error `strconv.Atoi: parsing "<text>": invalid syntax` (also for
/// the empty text, blanks or a second sign) or `...: value out of range` beyond 64 bits.
Result<std::int64_t> Atoi(std::string_view text);

}  // namespace orvo::util
