/*
 * Converts between RFC 3339 text and a Time that holds UTC seconds, nanoseconds and the zone
 * offset of the text. Parse checks the fixed-width fields, then the fraction and the zone, and
 * turns the local date into seconds through DaysFromCivil, less the offset. Rfc3339 and String go
 * the other way: they add the offset back and let FieldsOf and CivilFromDays split the sum. The
 * JSON hooks at the end are thin layers over Parse and Rfc3339.
 */
#include "state/rfc3339_time.h"

#include <cstdlib>

#include "util/base/format.h"
#include "util/base/json.h"

namespace orvo::state {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so the leap day comes last and January and February belong to the
  // year before: 1970-01-01 is counted in 1969, on day 306.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative z, which keeps doe within
  // 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so the last day of a leap year does not spill into the
  // next: doe 146096 gives 145999 / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes kDays.
unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at pos.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

struct Fields {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Fields FieldsOf(std::int64_t local_seconds) {
  std::int64_t days = local_seconds / kSecondsPerDay;
  std::int64_t rem = local_seconds % kSecondsPerDay;
  // Division truncates toward zero, so local times before 1970 need a step back: -1 becomes day -1
  // and second 86399, which is 23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const Civil c = CivilFromDays(days);
  return {c.year,
          c.month,
          c.day,
          static_cast<unsigned>(rem / 3600),
          static_cast<unsigned>(rem / 60 % 60),
          static_cast<unsigned>(rem % 60)};
}

std::string Fraction(std::int32_t nanos) {
  // Without this return, zero would lose all its digits below and leave a bare point.
  if (nanos == 0) return "";
  std::string digits = util::Sprintf("%09d", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

}  // namespace

Time::Time(std::int64_t unix_seconds, std::int32_t nanos, std::int32_t offset_seconds)
    : unix_seconds_(unix_seconds), nanos_(nanos), offset_seconds_(offset_seconds) {}

util::Result<Time> Time::Parse(std::string_view text) {
  auto fail = [&]() -> util::Result<Time> {
    return {Time(), util::NewError(util::Sprintf(
                        "parsing time \"%v\" as \"2006-01-02T15:04:05Z07:00\": not an RFC 3339 time", text))};
  };
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &hour) ||
      text[13] != ':' || !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
    return fail();
  }
  // The month is tested before DaysInMonth uses it as an index. Second 60 is refused, so leap
  // seconds cannot be read.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return fail();
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit fails rather than being rounded, which also keeps nanos below one billion.
      if (++digits > 9) return fail();
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return fail();
    // Scales to nanoseconds: ".5" reads 5, which is multiplied by ten eight times to give
    // 500000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!Digits(text, pos + 1, 2, &oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail();
  }
  if (pos != text.size()) return fail();
  // 1969-12-31T23:59:59-01:30 is local second -1; less its offset of -5400 it becomes UTC second
  // 5399.
  const std::int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                                 kSecondsPerDay +
                             hour * 3600 + minute * 60 + second;
  return {Time(local - offset, nanos, offset), nullptr};
}

// The offset plays no part, so 0001-01-01T02:00:00+02:00 is zero too, though it does not equal
// Time().
bool Time::IsZero() const { return unix_seconds_ == kZeroUnixSeconds && nanos_ == 0; }

std::string Time::Rfc3339() const {
  const Fields f = FieldsOf(unix_seconds_ + offset_seconds_);
  std::string zone = "Z";
  if (offset_seconds_ != 0) {
    const std::int32_t abs = std::abs(offset_seconds_);
    zone = util::Sprintf("%c%02d:%02d", offset_seconds_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return util::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d%v%v", f.year, f.month, f.day, f.hour, f.minute, f.second,
                       Fraction(nanos_), zone);
}

std::string Time::String() const {
  const Fields f = FieldsOf(unix_seconds_ + offset_seconds_);
  const std::int32_t abs = std::abs(offset_seconds_);
  const std::string zone = util::Sprintf("%c%02d%02d", offset_seconds_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return util::Sprintf("%04d-%02d-%02d %02d:%02d:%02d%v %v%v", f.year, f.month, f.day, f.hour, f.minute, f.second,
                       Fraction(nanos_), zone, offset_seconds_ == 0 ? " UTC" : "");
}

util::Error DvtFromValue(const util::Value& v, Time* out) {
  const std::string* text = v.AsString();
  if (text == nullptr) return util::NewError("Time.UnmarshalJSON: input is not a JSON string");
  auto [t, err] = Time::Parse(*text);
  // Returning before the assignment leaves *out as it was when the text is malformed.
  if (err) return err;
  *out = t;
  return nullptr;
}

void DvtAppendJson(std::string& out, const Time& t) { out += util::JsonQuote(t.Rfc3339()); }

}  // namespace orvo::state
