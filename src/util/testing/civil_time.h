// Instants from calendar fields, for tests that need a fixed moment: the fields read as the
// local time of the process's time zone (TZ) or as UTC. Pure functions; the local form reads
// the time zone as mktime(3) does.
#pragma once

#include "util/base/clock.h"

namespace orvo::util::test_support {

/// The instant at which the local time shows these fields (month and day count from 1).
TimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second);
/// The instant at which UTC shows these fields (month and day count from 1).
TimePoint UtcTimePoint(int year, int month, int day, int hour, int minute, int second);

}  // namespace orvo::util::test_support
