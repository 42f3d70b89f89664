/*
 * Builds the names of rotated log files and reads them back. A name is matched against one
 * pattern, then its stamp is checked field by field, and its serial is parsed last; the first step
 * that fails ends the reading with an error. The writer uses local time and the reader takes the
 * same digits as UTC, so outside a UTC zone the time read back differs from the instant written.
 */
#include "pelkin/rolling_file_appender/rotation_time.h"

#include <charconv>
#include <ctime>

#include <re2/re2.h>

#include "util/base/clock.h"
#include "util/base/format.h"

namespace orvo::pelkin::rolling_file_appender {

namespace {

// For "app.log.2017-01-02T03-04-05-7" the groups give the stamp, "-7" and "7". The object is never
// destroyed, so code that runs at exit can still use it.
const RE2& RotatedTimeRegExp() {
  static const RE2& re = *new RE2(R"(\.(\d+-\d\d-\d\dT\d\d-\d\d-\d\d)(-(\d+))?$)");
  return re;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12 because it indexes the table; ParseStamp checks it first.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Expects only digits, few enough for an int; ParseStamp passes two or four.
int Digits(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Reads "YYYY-MM-DDThh-mm-ss" (digits already checked by the pattern, the year's count not)
// as a UTC time; the failure names the field that is out of range.
util::Result<util::TimePoint> ParseStamp(std::string_view stamp) {
  const std::size_t dash = stamp.find('-');
  if (dash != 4)
    return {{}, util::NewError(util::Sprintf("parsing time %v: year must have four digits", util::Quote(stamp)))};
  // With the year cut off, the fields of "01-02T03-04-05" begin at 0, 3, 6, 9 and 12.
  const std::string_view rest = stamp.substr(dash + 1);  // "MM-DDThh-mm-ss"
  const int year = Digits(stamp.substr(0, 4));
  const int month = Digits(rest.substr(0, 2));
  const int day = Digits(rest.substr(3, 2));
  const int hour = Digits(rest.substr(6, 2));
  const int minute = Digits(rest.substr(9, 2));
  const int second = Digits(rest.substr(12, 2));
  const char* bad = nullptr;
  // The month goes first because DaysIn needs a valid one. Only the first bad field is named:
  // month 13 with day 40 reports the month.
  if (month < 1 || month > 12) {
    bad = "month";
  } else if (day < 1 || day > DaysIn(month, year)) {
    bad = "day";
  } else if (hour > 23) {
    bad = "hour";
  } else if (minute > 59) {
    bad = "minute";
  } else if (second > 59) {
    bad = "second";
  }
  if (bad) {
    return {{}, util::NewError(util::Sprintf("parsing time %v: %v out of range", util::Quote(stamp), bad))};
  }
  std::tm tm = util::CivilTm(year, month, day, hour, minute, second);
  // timegm takes the fields as UTC whatever the process's time zone, where mktime would apply that
  // zone.
  return {std::chrono::system_clock::from_time_t(timegm(&tm)), nullptr};
}

}  // namespace

bool RotationTimeLess(const RotationTime& a, const RotationTime& b) {
  if (a.time != b.time) return a.time < b.time;
  return a.serial < b.serial;
}

std::string RotatedFilename(std::string_view path, util::TimePoint t, std::int64_t serial) {
  const util::LocalTime lt = util::ToLocalTime(t);
  std::string name = util::Sprintf("%s.%d-%02d-%02dT%02d-%02d-%02d", path, lt.year, lt.month, lt.day, lt.hour,
                                   lt.minute, lt.second);
  // Serial 0 adds no suffix, which matches the 0 that the reader gives for a name without one.
  if (serial >= 1) name = util::Sprintf("%s-%d", name, serial);
  return name;
}

util::Result<RotationTime> ExtractRotationTimeFromFilename(std::string_view path) {
  const re2::StringPiece input(path.data(), path.size());
  re2::StringPiece stamp, serial_part, serial;
  // The match may start anywhere but must reach the end of the path, so a stamp in a directory
  // name is not taken.
  if (!RE2::PartialMatch(input, RotatedTimeRegExp(), &stamp, &serial_part, &serial)) {
    return {{}, util::NewError(util::Sprintf("Filename does not match rotation time format: %s", path))};
  }
  const std::string_view stamp_text(stamp.data(), stamp.size());
  auto [time, err] = ParseStamp(stamp_text);
  if (err) {
    return {{}, util::NewError(util::Sprintf("Time %s in filename %s did not parse: %v", stamp_text, path, err))};
  }
  RotationTime result{time, 0, std::string(path)};
  // The pattern wants at least one digit after the dash, so an empty serial means there was no
  // suffix.
  if (!serial.empty()) {
    const char* end = serial.data() + serial.size();
    // 9223372036854775807 still fits; one more sets ec to an out-of-range error.
    const auto [ptr, ec] = std::from_chars(serial.data(), end, result.serial);
    if (ec != std::errc() || ptr != end) {
      const std::string_view text(serial.data(), serial.size());
      return {{},
              util::NewError(util::Sprintf("Could not parse serial number in filename %s: %v", path,
                                           util::Sprintf("parsing %v: integer out of range", util::Quote(text))))};
    }
  }
  return {std::move(result), nullptr};
}

}  // namespace orvo::pelkin::rolling_file_appender
