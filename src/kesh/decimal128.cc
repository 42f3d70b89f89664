/*
 * Converts between decimal text and the 128-bit form, kept as two 64-bit halves: a sign bit, a
 * 14-bit biased exponent and a 113-bit coefficient. Parse collects digits and an exponent, shifts
 * zeros between them until both fit, and packs the result; it refuses text that would need
 * rounding. String unpacks the halves and picks plain or scientific notation. Equality compares
 * the raw halves, so 1 and 1.0 differ.
 */
#include "kesh/decimal128.h"

#include <cstddef>

#include "util/base/format.h"

namespace orvo::kesh {
namespace {

using U128 = unsigned __int128;

constexpr int kMaxDigits = 34;
constexpr std::int64_t kMinExp = -6176;
constexpr std::int64_t kMaxExp = 6111;
constexpr std::int64_t kBias = 6176;
constexpr std::uint64_t kSignBit = 1ULL << 63;
constexpr std::uint64_t kInfBits = 0x7800000000000000ULL;
constexpr std::uint64_t kNaNBits = 0x7C00000000000000ULL;

// Folds only a, so b must already be lower case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

U128 MaxCoefficient() {
  U128 v = 1;
  for (int i = 0; i < kMaxDigits; ++i) v *= 10;
  return v - 1;
}

util::Error ParseError(std::string_view text, std::string_view why) {
  return util::NewError(util::Sprintf("cannot parse %s as decimal128: %s", util::Quote(text), why));
}

}  // namespace

util::Result<Decimal128> Decimal128::Parse(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::uint64_t sign = negative ? kSignBit : 0;
  if (EqualsIgnoreCase(s, "inf") || EqualsIgnoreCase(s, "infinity")) {
    return {Decimal128(sign | kInfBits, 0), nullptr};
  }
  // NaN drops the sign, so "-nan" and "nan" give the same bits.
  if (EqualsIgnoreCase(s, "nan")) return {Decimal128(kNaNBits, 0), nullptr};

  // Significant digits (leading zeros dropped) and the exponent of the last digit.
  std::string digits;
  std::int64_t exp = 0;
  bool seen_digit = false, seen_point = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (seen_point) return {{}, ParseError(text, "two decimal points")};
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      // A skipped leading zero still counts below when it follows the point: "0.05" gives digits
      // "5" and exp -2.
      if (!digits.empty() || c != '0') digits += c;
      if (seen_point) --exp;
    } else {
      break;
    }
  }
  if (!seen_digit) return {{}, ParseError(text, "no digits")};
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return {{}, ParseError(text, "unexpected character")};
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == s.size()) return {{}, ParseError(text, "no exponent digits")};
    std::int64_t e = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return {{}, ParseError(text, "unexpected character")};
      // Saturate: any exponent this large is out of range whatever the digits.
      if (e < 1000000000) e = e * 10 + (s[i] - '0');
    }
    // Adds to what the point already took off: "1.50e3" has digits "150" and exp -2 + 3 = 1.
    exp += exp_negative ? -e : e;
  }

  if (digits.empty()) {  // zero keeps its exponent, clamped into range
    exp = exp < kMinExp ? kMinExp : (exp > kMaxExp ? kMaxExp : exp);
    return {Decimal128(sign | static_cast<std::uint64_t>(exp + kBias) << 49, 0), nullptr};
  }
  // Dropping a trailing zero and raising exp keeps the value: 1 followed by 34 zeros becomes 34
  // digits with exp 1. Dropping any other digit would round.
  while (digits.size() > kMaxDigits) {
    if (digits.back() != '0') return {{}, ParseError(text, "too many significant digits")};
    digits.pop_back();
    ++exp;
  }
  // "10e-6177" becomes digits "1" with exp -6176, while "1e-6177" has no zero to give up and
  // fails.
  while (exp < kMinExp) {
    if (digits.back() != '0') return {{}, ParseError(text, "exponent underflow")};
    digits.pop_back();
    ++exp;
    if (digits.empty()) return {{}, ParseError(text, "exponent underflow")};
  }
  // The reverse move: "1e6112" becomes digits "10" with exp 6111. It ends once 34 digits are used,
  // so even a huge exponent costs few rounds.
  while (exp > kMaxExp) {
    if (digits.size() >= kMaxDigits) return {{}, ParseError(text, "exponent overflow")};
    digits += '0';
    --exp;
  }
  U128 coef = 0;
  for (char c : digits) coef = coef * 10 + static_cast<unsigned>(c - '0');
  // At most 34 digits stay below 2^113, so the upper part of coef is under 2^49 and cannot run
  // into the exponent bits.
  const std::uint64_t high = sign | static_cast<std::uint64_t>(exp + kBias) << 49 |
                             static_cast<std::uint64_t>(coef >> 64);
  return {Decimal128(high, static_cast<std::uint64_t>(coef)), nullptr};
}

bool Decimal128::IsNaN() const { return (high_ & kNaNBits) == kNaNBits; }

bool Decimal128::IsInf() const { return (high_ & kNaNBits) == kInfBits; }

std::string Decimal128::String() const {
  const bool negative = (high_ & kSignBit) != 0;
  if (IsNaN()) return "NaN";
  if (IsInf()) return negative ? "-Infinity" : "Infinity";

  std::int64_t exp;
  U128 coef;
  // Infinity and NaN also have both of these bits set, so they must be handled before this test.
  if ((high_ >> 61 & 3) == 3) {
    // The second form's implied coefficient exceeds 34 digits: non-canonical, read as zero.
    exp = static_cast<std::int64_t>(high_ >> 47 & 0x3FFF) - kBias;
    coef = 0;
  } else {
    exp = static_cast<std::int64_t>(high_ >> 49 & 0x3FFF) - kBias;
    coef = static_cast<U128>(high_ & ((1ULL << 49) - 1)) << 64 | low_;
    if (coef > MaxCoefficient()) coef = 0;
  }
  std::string digits;
  // Runs at least once, so a zero coefficient still gives the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(coef % 10)));
    coef /= 10;
  } while (coef != 0);

  std::string out = negative ? "-" : "";
  const std::int64_t n = static_cast<std::int64_t>(digits.size());
  const std::int64_t adjusted = exp + n - 1;
  // adjusted is the exponent with one digit before the point. Digits "150" with exp -2 give
  // adjusted 0 and print as 1.50; "1" with exp -7 prints as 1E-7. A positive exp goes to
  // scientific form, since written-out zeros would hide it: 1E+3.
  if (exp <= 0 && adjusted >= -6) {
    if (exp == 0) return out + digits;
    const std::int64_t point = n + exp;  // digits before the decimal point
    if (point > 0) {
      out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    } else {
      // Digits "5" with exp -2 give point -1, so one zero is put in: 0.05.
      out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    }
    return out;
  }
  out += digits[0];
  if (n > 1) out += "." + digits.substr(1);
  out += adjusted < 0 ? "E-" : "E+";
  out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  return out;
}

bool Decimal128::Equals(const util::Object& other) const {
  const auto* o = dynamic_cast<const Decimal128*>(&other);
  return o != nullptr && o->high_ == high_ && o->low_ == low_;
}

int Decimal128::Compare(const util::Object& other) const {
  const auto* o = dynamic_cast<const Decimal128*>(&other);
  if (o == nullptr) return Object::Compare(other);
  if (high_ != o->high_) return high_ < o->high_ ? -1 : 1;
  return low_ < o->low_ ? -1 : (low_ > o->low_ ? 1 : 0);
}

}  // namespace orvo::kesh
