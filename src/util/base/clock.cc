/*
 * Reads the time through a replaceable function pointer and splits it into local calendar fields.
 * The pointer is the only shared state, and it is read and swapped atomically.
 */
#include "util/base/clock.h"

#include <atomic>
#include <ctime>

namespace orvo::util {

namespace {
std::atomic<NowFunc> g_now{nullptr};
}  // namespace

TimePoint Now() {
  // Loaded once, so the null test and the call see the same function even when another thread
  // swaps it in between.
  NowFunc now = g_now.load(std::memory_order_acquire);
  return now ? now() : std::chrono::system_clock::now();
}

NowFunc SetNowForTesting(NowFunc now) { return g_now.exchange(now, std::memory_order_acq_rel); }

LocalTime ToLocalTime(TimePoint t) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  // The cast rounds towards zero: 0.5 s before the epoch gives 0, which is later than the time
  // itself, so it becomes -1 and the milliseconds come out as 500, not -500.
  if (secs > since_epoch) secs -= seconds(1);  // floor for times before 1970
  const auto ms = duration_cast<milliseconds>(since_epoch - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

std::tm CivilTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return tm;
}

}  // namespace orvo::util
