/*
 * Holds a point in time as a floor millisecond plus 0..999999 nanoseconds above it, and writes it
 * as UTC text. The constructor enforces that form, and equality, ordering and Text rely on it.
 * Text splits millis_ into a day count and a time of day, and CivilFromDays turns the days into a
 * date.
 */
#include "kesh/date_time.h"

#include <cstdio>

namespace orvo::kesh {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Rounds down where C++ division rounds toward zero: -1 over 1000000 gives -1, not 0. Callers pass
// a positive b.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  // Moves day 0 to 0000-03-01, so a leap day ends its year. For 1970-01-01, z becomes 719468, era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, which is January 1; January and February then add
  // one to the year.
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

DateTime::DateTime(std::int64_t millis, std::int32_t sub_nanos) : millis_(millis), sub_nanos_(0) {
  // Keep the sub-millisecond part in 0..999999 by moving whole milliseconds into millis_;
  // saturate instead of overflowing at the ends of the range.
  std::int64_t carry = FloorDiv(sub_nanos, 1000000);
  // DateTime(5, -1) has carry -1 and becomes millisecond 4 with 999999 nanoseconds.
  sub_nanos_ = static_cast<std::int32_t>(sub_nanos - carry * 1000000);
  if (__builtin_add_overflow(millis_, carry, &millis_)) {
    millis_ = carry > 0 ? INT64_MAX : INT64_MIN;
  }
}

DateTime DateTime::FromUnixNanos(std::int64_t nanos) {
  const std::int64_t ms = FloorDiv(nanos, 1000000);
  return DateTime(ms, static_cast<std::int32_t>(nanos - ms * 1000000));
}

std::int64_t DateTime::UnixMillis() const { return (millis_ < 0 && sub_nanos_ > 0) ? millis_ + 1 : millis_; }

std::string DateTime::Text(char date_time_sep, bool zone_suffix) const {
  const std::int64_t days = FloorDiv(millis_, kMsPerDay);
  std::int64_t ms_of_day = millis_ % kMsPerDay;  // days * kMsPerDay may overflow at the ends
  // The remainder takes the sign of millis_: -1 becomes 86399999, or 23:59:59.999 on day -1.
  if (ms_of_day < 0) ms_of_day += kMsPerDay;
  std::int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  const int secs = static_cast<int>(ms_of_day / 1000);
  const std::int64_t nanos = (ms_of_day % 1000) * 1000000 + sub_nanos_;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02d%c%02d:%02d:%02d", year < 0 ? "-" : "",
                static_cast<long long>(year < 0 ? -year : year), month, day, date_time_sep, secs / 3600, secs / 60 % 60,
                secs % 60);
  std::string out = buf;
  // Being nonzero also guarantees that trimming zeros stops at a digit.
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += zone_suffix ? " +0000 UTC" : "Z";
  return out;
}

std::string DateTime::String() const { return Text(' ', true); }

std::string DateTime::JsonText() const { return "\"" + Text('T', false) + "\""; }

bool DateTime::Equals(const util::Object& other) const {
  const auto* o = dynamic_cast<const DateTime*>(&other);
  return o != nullptr && o->millis_ == millis_ && o->sub_nanos_ == sub_nanos_;
}

int DateTime::Compare(const util::Object& other) const {
  const auto* o = dynamic_cast<const DateTime*>(&other);
  if (o == nullptr) return Object::Compare(other);
  // Also right before the epoch, because sub_nanos_ counts upward from the floor.
  if (millis_ != o->millis_) return millis_ < o->millis_ ? -1 : 1;
  return sub_nanos_ < o->sub_nanos_ ? -1 : (sub_nanos_ > o->sub_nanos_ ? 1 : 0);
}

}  // namespace orvo::kesh
