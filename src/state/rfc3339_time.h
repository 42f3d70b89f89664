// Time: a point in time with nanoseconds and the zone offset it was written with, as the
// cluster configuration carries its time stamps ("lastRestart", "lastRepair"...). JSON reads
// and writes it as RFC 3339 text with only as many fractional digits as needed; a missing key
// leaves the zero time, year 1, January 1, 00:00:00 UTC. Years 0 to 9999 are representable.
// A plain value; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::state {

class Time {
 public:
  /// The zero time.
  Time() = default;
  /// The instant `unix_seconds` + `nanos` after the epoch (UTC), shown in the zone
  /// `offset_seconds` east of UTC.
  Time(std::int64_t unix_seconds, std::int32_t nanos, std::int32_t offset_seconds = 0);

  /// Parses RFC 3339 text: "2006-01-02T15:04:05.999999999Z07:00" with an optional fraction
  /// of up to nine digits and "Z" or a numeric offset.
  [[nodiscard]] static util::Result<Time> Parse(std::string_view text);

  bool IsZero() const;
  std::int64_t UnixSeconds() const { return unix_seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  std::int32_t OffsetSeconds() const { return offset_seconds_; }

  /// RFC 3339 in the time's own zone ("Z" for UTC), trailing fractional zeros dropped.
  std::string Rfc3339() const;
  /// "2006-01-02 15:04:05.999999999 +0000 UTC" (the zone name only for UTC); what %v prints.
  std::string String() const;

  /// Same instant and same zone offset.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  std::int64_t unix_seconds_ = kZeroUnixSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_seconds_ = 0;

  // 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;
};

/// JSON decoding: RFC 3339 text; null leaves the time as it is.
[[nodiscard]] util::Error DvtFromValue(const util::Value& v, Time* out);
void DvtAppendJson(std::string& out, const Time& t);

}  // namespace orvo::state
