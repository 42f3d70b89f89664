// Conversions of loosely typed values: to the native int, uint64, float64, bool and text;
// numeric equality across kinds; ComparableTypes, which brings two option values to
// comparable kinds before a deep-equality test; and the null-or-zero test.
// Number texts follow strict grammars: no blanks, no locale, no hexadecimal, no "inf" or
// "nan". A float converted to an integer is truncated toward zero; NaN and values outside
// the target's range give the parse-style "value out of range" error instead.
// Pure functions (ToBool logs); thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// Base-10 signed 64-bit integer: an optional "+" or "-", then digits only. Errors read
/// `ParseInt: parsing "<text>": invalid syntax` or `...: value out of range`.
Result<std::int64_t> ParseInt10(std::string_view text);
/// Base-10 unsigned 64-bit integer: digits only, no sign.
Result<std::uint64_t> ParseUint10(std::string_view text);
/// Decimal floating-point: optional sign, digits with an optional fraction (at least one
/// digit in all), optional exponent. A finite text beyond the float64 range is out of range.
Result<double> ParseFloatDecimal(std::string_view text);

/// Integers as they are (unsigned 64-bit values above the int64 range wrap to negative),
/// floats truncated toward zero, anything else its text form parsed by ParseInt10.
Result<std::int64_t> ToInt(const Value& v);
/// Signed integers sign-extended and read as unsigned, floats truncated toward zero across
/// the whole unsigned range (a negative float is out of range), anything else its text form
/// parsed by ParseUint10.
Result<std::uint64_t> ToUint64(const Value& v);
/// The twelve numeric kinds converted to the nearest float64; anything else its text form
/// parsed by ParseInt10 and converted.
Result<double> ToFloat64(const Value& v);
/// true/"true" and false/"false"; anything else gives false and the logged error
/// "Invalid bool input: %v".
Result<bool> ToBool(const Value& v, const DvtContext* ctx);
/// The default text form, as %v prints it.
std::string ToString(const Value& v);

/// True when the values are deeply equal or both convert by ToFloat64 to equal numbers.
bool CompareNum(const Value& a, const Value& b);

/// Converts at most one of two values among text, bool, native int and float64 so that a
/// following deep-equality test compares like with like; every other pair comes back as it
/// was. Never fails.
std::pair<Value, Value> ComparableTypes(const Value& a, const Value& b);

/// True for null and for the zero value of the value's own kind (0, "", false, an object
/// that says it is zero). A non-null empty list or map is not zero.
bool IsNilOrZero(const Value& v);

}  // namespace orvo::util
