/*
 * Writes a time span as short text. DurationText takes the sign off, picks the unit by the
 * magnitude and puts the sign back at the end, while Fixed writes the decimals for the units above
 * ns. The arithmetic is on integers, so no digit is lost to rounding.
 */
#include "connectionpool/duration_text.h"

#include <cstdint>

namespace orvo::connectionpool {
namespace {

/// v / 10^digits as "int[.frac]" with the fraction's trailing zeros removed.
std::string Fixed(std::uint64_t v, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Puts back the leading zeros that to_string drops: 1050000 with 6 digits leaves 50000, padded
  // to "050000" and trimmed to "05", which gives "1.05".
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Unsigned so that the most negative value has a magnitude.
  const std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = Fixed(u, 3) + "\xC2\xB5s";
  } else if (u < 1000000000) {
    out = Fixed(u, 6) + "ms";
  } else {
    const std::uint64_t secs_total = u / 1000000000;
    const std::uint64_t hours = secs_total / 3600;
    const std::uint64_t minutes = secs_total / 60 % 60;
    // Whole minutes are taken out because they are written separately: 90.5 s leaves 30500000000
    // and gives "1m30.5s".
    const std::uint64_t sub = u % 60000000000ULL;  // seconds and fraction, in ns
    if (hours > 0) out += std::to_string(hours) + "h";
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += Fixed(sub, 9) + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace orvo::connectionpool
