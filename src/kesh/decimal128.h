// Decimal128: a 128-bit decimal floating-point number in the binary integer decimal (BID)
// encoding of IEEE 754-2008 that the binary document format stores: a sign, a coefficient
// of at most 34 decimal digits and an exponent in -6176..6111, or an infinity or NaN.
// Parse accepts decimal text and keeps its precision ("1.0" stays "1.0"); String gives the
// canonical text. Immutable; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::kesh {

class Decimal128 : public util::Object {
 public:
  Decimal128() = default;
  /// The value of the two 64-bit halves of the encoding (high holds the sign bit).
  Decimal128(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  /// Parses "[+-]digits[.digits][(e|E)[+-]digits]", "Infinity"/"Inf" and "NaN" (any case,
  /// infinities signed). Digits beyond 34 and exponents out of range are accepted only when
  /// the value stays exact (trailing zeros dropped or added); otherwise an error.
  static util::Result<Decimal128> Parse(std::string_view text);

  std::uint64_t high() const { return high_; }
  std::uint64_t low() const { return low_; }
  bool IsNaN() const;
  bool IsInf() const;

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.Decimal128"; }
  /// The canonical text: "1.0", "-0", "1.23E+5", "0E-6176", "Infinity", "NaN".
  std::string String() const override;
  bool Equals(const util::Object& other) const override;
  int Compare(const util::Object& other) const override;
  bool IsZero() const override { return high_ == 0 && low_ == 0; }

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

}  // namespace orvo::kesh
