#include "util/testing/civil_time.h"

#include <ctime>

namespace orvo::util::test_support {
namespace {

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // whichever the zone has on that day
  return tm;
}

}  // namespace

TimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = Fields(year, month, day, hour, minute, second);
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TimePoint UtcTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = Fields(year, month, day, hour, minute, second);
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

}  // namespace orvo::util::test_support
