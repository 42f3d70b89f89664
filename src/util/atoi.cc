/*
 * Splits off the sign, checks that the rest is nothing but digits, and leaves the conversion and
 * the range check to std::from_chars.
 */
#include "util/atoi.h"

#include <charconv>
#include <string>
#include <system_error>

#include "util/format.h"

namespace orvo::util {

Result<std::int64_t> Atoi(std::string_view text) {
  const auto fail = [text](const char* why) {
    return Result<std::int64_t>{0, NewError("strconv.Atoi: parsing " + Quote(text) + ": " + why)};
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");
  // Refuses a second sign, as in "+-5", which from_chars would otherwise read as -5 once the plus
  // is gone.
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
  }
  // Parse with the sign attached so that the most negative value still fits.
  const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // 9223372036854775808 ends here, while the same digits after a minus sign still fit.
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) {
    return fail("invalid syntax");
  }
  return {value, nullptr};
}

}  // namespace orvo::util
