/*
 * Writes an edition as text: a tag unchanged, a time in the local zone with nine fractional
 * digits, no edition as a fixed word.
 */
#include "retriever/edition.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace orvo::retriever {

std::string Edition::String() const {
  if (const std::string* tag = AsTag()) return *tag;
  const util::TimePoint* t = AsTime();
  if (t == nullptr) return "<nil>";
  // Rounding down keeps the nanoseconds from going negative before 1970: -0.5 s becomes second -1
  // and 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(*t);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(*t - secs).count();
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm local {};
  localtime_r(&tt, &local);
  char date[32] = "", zone[48] = "";
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  strftime(zone, sizeof zone, "%z %Z", &local);
  char text[128];
  std::snprintf(text, sizeof text, "%s.%09lld %s", date, static_cast<long long>(nanos), zone);
  return text;
}

}  // namespace orvo::retriever
