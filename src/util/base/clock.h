// The clock of log lines, prefixes and time stamps. Tests may replace it with a fixed
// clock; the replacement is an atomic swap, so reading the clock is safe from any thread.
#pragma once

#include <chrono>
#include <ctime>

namespace orvo::util {

using TimePoint = std::chrono::system_clock::time_point;
using NowFunc = TimePoint (*)();

/// The current time, from the installed clock (the system clock unless replaced).
TimePoint Now();

/// Installs a clock for tests and returns the previous one; nullptr restores the system
/// clock.
NowFunc SetNowForTesting(NowFunc now);

/// A time point's fields in the local zone; millis are truncated, not rounded.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};
LocalTime ToLocalTime(TimePoint t);

/// The std::tm of a civil date and time for mktime or timegm (tm_isdst -1: whichever the
/// zone has on that day). Fields are not checked.
std::tm CivilTm(int year, int month, int day, int hour, int minute, int second);

}  // namespace orvo::util
