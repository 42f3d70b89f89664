/*
 * Both conversions fill a std::tm through CivilTm and differ only in the C call that makes it a
 * time_t, so the instants fall on whole seconds.
 */
#include "util/testing/civil_time.h"

#include <ctime>

namespace orvo::util::test_support {

TimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = CivilTm(year, month, day, hour, minute, second);
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TimePoint UtcTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = CivilTm(year, month, day, hour, minute, second);
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

}  // namespace orvo::util::test_support
