/*
 * Number conversion works in two layers: strict text parsers for int64, uint64 and float64, and
 * converters that look at the kind a Value holds. ToInt, ToUint64 and ToFloat64 try the numeric
 * kinds first, then hand the value's text form to an integer parser; CompareNum builds on
 * ToFloat64. ComparableTypes takes another path: its text helpers give back the original text when
 * parsing fails instead of an error. A Result pairs a value with an error, where nullptr means
 * success.
 */
#include "util/convert.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/base/format.h"

namespace orvo::util {
namespace {

constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";
// 2^63 and 2^64, exactly representable as doubles.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

Error ParseError(std::string_view parse, std::string_view text, std::string_view reason) {
  return NewError(std::string(parse) + ": parsing " + Quote(text) + ": " + std::string(reason));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Digits only (checked by the caller); false on overflow of uint64.
bool AccumulateDigits(std::string_view digits, std::uint64_t* out) {
  std::uint64_t n = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because a wrapped product could look valid. With n =
    // 1844674407370955161 a digit 5 passes and gives 2^64 - 1, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

// The float behind a numeric Value, and whether there is one.
bool FloatOf(const Value& v, double* out) {
  if (const auto* f = v.Get<F64>()) {
    *out = f->v;
    return true;
  }
  if (const auto* f = v.Get<F32>()) {
    *out = static_cast<double>(f->v);
    return true;
  }
  return false;
}

// Truncation toward zero into int64; NaN and values outside the range are refused, since
// the plain conversion would be undefined.
Result<std::int64_t> TruncateToInt(double d) {
  const double t = std::trunc(d);
  // The test is negated so that NaN, for which both comparisons are false, is refused. -2^63 is
  // included because int64 holds it; 2^63 is excluded because the largest int64 is one less.
  if (!(t >= -kTwoTo63 && t < kTwoTo63)) return {0, ParseError("ParseInt", FloatText(d), kOutOfRange)};
  return {static_cast<std::int64_t>(t), nullptr};
}

Result<std::uint64_t> TruncateToUint(double d) {
  const double t = std::trunc(d);
  // Truncation comes first, so -0.5 becomes -0.0, passes t >= 0 and gives 0, while -1.5 becomes -1
  // and is refused.
  if (!(t >= 0 && t < kTwoTo64)) return {0, ParseError("ParseUint", FloatText(d), kOutOfRange)};
  return {static_cast<std::uint64_t>(t), nullptr};
}

bool IsUnsignedKind(const Value& v) {
  return v.Get<Uint>() || v.Get<U8>() || v.Get<U16>() || v.Get<U32>() || v.Get<U64>();
}

// The decimal exponent of the leading significant digit of a well-formed decimal text;
// tells overflow from underflow when the float parse reports a range error.
long LeadingExponent(std::string_view text) {
  // Needs a non-empty text that has passed the float grammar. The result p places the value as
  // 0.d... times 10^p: "1e400" gives 401, "1e-400" gives -399 and "0.001" gives -2.
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  long position = 0;  // digits before the point, minus leading zeros
  bool seen_point = false, seen_significant = false;
  long leading_fraction_zeros = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      seen_point = true;
    } else if (!seen_point) {
      if (text[i] != '0' || seen_significant) {
        seen_significant = true;
        ++position;
      }
    } else if (!seen_significant) {
      if (text[i] == '0') ++leading_fraction_zeros;
      else seen_significant = true;
    }
  }
  long exponent = 0;
  if (i < text.size()) {
    std::string_view e = text.substr(i + 1);
    const bool negative = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
    for (char c : e) {
      // The cap keeps a long run of exponent digits from overflowing long; the sign is applied
      // afterwards.
      exponent = std::min<long>(exponent * 10 + (c - '0'), 100000);
    }
    if (negative) exponent = -exponent;
  }
  return exponent + (position > 0 ? position : -leading_fraction_zeros);
}

}  // namespace

Result<std::int64_t> ParseInt10(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!AllDigits(digits)) return {0, ParseError("ParseInt", text, kInvalidSyntax)};
  std::uint64_t magnitude;
  // The negative side reaches one further, so "-9223372036854775808" is accepted and the same
  // digits without the sign are not.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  // magnitude is set only when accumulation succeeds, so the order of the two tests matters. A
  // number out of range still returns the nearest int64 bound beside its error.
  if (!AccumulateDigits(digits, &magnitude) || magnitude > limit) {
    return {negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max(),
            ParseError("ParseInt", text, kOutOfRange)};
  }
  // Negating as unsigned avoids signed overflow for 2^63, which has no positive int64; its bit
  // pattern becomes the minimum.
  return {negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude), nullptr};
}

Result<std::uint64_t> ParseUint10(std::string_view text) {
  if (!AllDigits(text)) return {0, ParseError("ParseUint", text, kInvalidSyntax)};
  std::uint64_t n;
  if (!AccumulateDigits(text, &n)) {
    return {std::numeric_limits<std::uint64_t>::max(), ParseError("ParseUint", text, kOutOfRange)};
  }
  return {n, nullptr};
}

Result<double> ParseFloatDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa_start = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  bool ok = digits > 0 && i > mantissa_start;
  if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    ok = exponent_digits > 0;
  }
  // An unread remainder such as the blank in "1 " is refused here. So is an empty text, which
  // makes the later reads of text[0] valid.
  if (!ok || i != text.size()) return {0, ParseError("ParseFloat", text, kInvalidSyntax)};
  // The grammar is checked; from_chars takes no "+" and is not affected by the locale.
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // from_chars leaves d unchanged on a range error and reports too large and too small alike, so
  // the result is rebuilt from the sign and the leading exponent: "-1e-400" gives -0.0 without an
  // error, "1e400" gives infinity with one.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text[0] == '-';
    if (LeadingExponent(text) <= 0) return {negative ? -0.0 : 0.0, nullptr};  // underflow
    return {negative ? -HUGE_VAL : HUGE_VAL, ParseError("ParseFloat", text, kOutOfRange)};
  }
  if (ec != std::errc() || end != body.data() + body.size()) {
    return {0, ParseError("ParseFloat", text, kInvalidSyntax)};
  }
  return {d, nullptr};
}

Result<std::int64_t> ToInt(const Value& v) {
  // Uint and U64 are cast before the general integer path, so 2^64 - 1 comes back as -1 without an
  // error.
  if (const auto* u = v.Get<Uint>()) return {static_cast<std::int64_t>(u->v), nullptr};
  if (const auto* u = v.Get<U64>()) return {static_cast<std::int64_t>(u->v), nullptr};
  std::int64_t i;
  if (v.AsInt64(&i)) return {i, nullptr};
  double d;
  if (FloatOf(v, &d)) return TruncateToInt(d);
  return ParseInt10(ToText(v));
}

Result<std::uint64_t> ToUint64(const Value& v) {
  std::uint64_t u;
  if (v.AsUint64(&u)) return {u, nullptr};
  double d;
  if (FloatOf(v, &d)) return TruncateToUint(d);
  return ParseUint10(ToText(v));
}

Result<double> ToFloat64(const Value& v) {
  double d;
  if (FloatOf(v, &d)) return {d, nullptr};
  std::uint64_t u;
  // Unsigned kinds go first so that values above the int64 range stay positive; 2^64 - 1 rounds to
  // 2^64.
  if (IsUnsignedKind(v) && v.AsUint64(&u)) return {static_cast<double>(u), nullptr};
  std::int64_t i;
  if (v.AsInt64(&i)) return {static_cast<double>(i), nullptr};
  // Text goes through the integer grammar, so "1.5" is an error here although ParseFloatDecimal
  // accepts it.
  auto [parsed, err] = ParseInt10(ToText(v));
  return {static_cast<double>(parsed), err};
}

Result<bool> ToBool(const Value& v, const DvtContext* ctx) {
  if (const bool* b = v.AsBool()) return {*b, nullptr};
  if (const std::string* s = v.AsString()) {
    if (*s == "true") return {true, nullptr};
    if (*s == "false") return {false, nullptr};
  }
  return {false, Errorf(ctx, nullptr, "Invalid bool input: %v", v)};
}

std::string ToString(const Value& v) { return ToText(v); }

bool CompareNum(const Value& a, const Value& b) {
  if (a == b) return true;
  auto [x, err_x] = ToFloat64(a);
  if (err_x) return false;
  auto [y, err_y] = ToFloat64(b);
  if (err_y) return false;
  return x == y;
}

namespace {

// A text brought to the native int: integer parse, else float parse truncated.
Value TextToInt(const std::string& s) {
  if (auto [i, err] = ParseInt10(s); !err) return Value(Int{i});
  if (auto [d, err] = ParseFloatDecimal(s); !err) {
    // A text such as "1e30" parses as a float but doesn't fit int64, so it falls through and stays
    // text; "5.7" becomes 5.
    if (auto [i, range_err] = TruncateToInt(d); !range_err) return Value(Int{i});
  }
  return Value(s);
}

// A text brought to float64: float parse, else integer parse converted.
Value TextToFloat(const std::string& s) {
  if (auto [d, err] = ParseFloatDecimal(s); !err) return Value(F64{d});
  if (auto [i, err] = ParseInt10(s); !err) return Value(F64{static_cast<double>(i)});
  return Value(s);
}

Value TextToBool(const std::string& s) {
  if (s == "true") return Value(true);
  if (s == "false") return Value(false);
  return Value(s);
}

}  // namespace

std::pair<Value, Value> ComparableTypes(const Value& a, const Value& b) {
  const std::string* sa = a.AsString();
  const std::string* sb = b.AsString();
  // Get matches the exact kind, so I64, F32 and the other sized numbers pass through unconverted.
  const Int* ia = a.Get<Int>();
  const Int* ib = b.Get<Int>();
  const bool fa = a.Get<F64>() != nullptr;
  const bool fb = b.Get<F64>() != nullptr;
  if (sa && b.AsBool()) return {TextToBool(*sa), b};
  if (sa && ib) return {TextToInt(*sa), b};
  if (sa && fb) return {TextToFloat(*sa), b};
  if (a.AsBool() && sb) return {a, TextToBool(*sb)};
  if (ia && sb) return {a, TextToInt(*sb)};
  // Between native int and float64 the int is the side converted, so 2 against 2.5 becomes 2.0 and
  // the fraction isn't lost.
  if (ia && fb) return {Value(F64{static_cast<double>(ia->v)}), b};
  if (fa && sb) return {a, TextToFloat(*sb)};
  if (fa && ib) return {a, Value(F64{static_cast<double>(ib->v)})};
  return {a, b};
}

bool IsNilOrZero(const Value& v) {
  if (v.IsNull()) return true;
  if (const bool* b = v.AsBool()) return !*b;
  if (const std::string* s = v.AsString()) return s->empty();
  if (v.AsList() || v.AsTextMap() || v.AsAnyMap()) return false;
  if (const Object* o = v.AsObject()) return o->IsZero();
  double d;
  // NaN isn't equal to 0 and so isn't zero; -0.0 is.
  if (FloatOf(v, &d)) return d == 0;
  std::int64_t i;
  return v.AsInt64(&i) && i == 0;
}

}  // namespace orvo::util
