// DateTime: a point in time as the binary document format stores it, milliseconds since
// the Unix epoch in a signed 64-bit count, so every stored date (about ±292 million years)
// is representable; a finer part below the millisecond may be carried for values built
// here. Text forms are in UTC. Immutable; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>

#include "util/base/value.h"

namespace orvo::kesh {

class DateTime : public util::Object {
 public:
  /// The point `millis` milliseconds plus `sub_nanos` nanoseconds (0..999999) after the epoch.
  explicit DateTime(std::int64_t millis = 0, std::int32_t sub_nanos = 0);
  /// The point `nanos` nanoseconds after the epoch (negative before it).
  static DateTime FromUnixNanos(std::int64_t nanos);

  /// Whole milliseconds since the epoch, truncated toward zero: half a millisecond before
  /// the epoch gives 0. This is what the binary form stores.
  std::int64_t UnixMillis() const;
  /// The floor millisecond and the nanoseconds above it (0..999999).
  std::int64_t floor_millis() const { return millis_; }
  std::int32_t sub_nanos() const { return sub_nanos_; }

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.DateTime"; }
  /// "2006-01-02 15:04:05.123 +0000 UTC"; the fraction's trailing zeros are dropped.
  std::string String() const override;
  /// RFC 3339 in UTC as a JSON string: "2006-01-02T15:04:05.123Z".
  std::string JsonText() const override;
  bool Equals(const util::Object& other) const override;
  int Compare(const util::Object& other) const override;
  bool IsZero() const override { return millis_ == 0 && sub_nanos_ == 0; }

 private:
  std::string Text(char date_time_sep, bool zone_suffix) const;

  std::int64_t millis_;
  std::int32_t sub_nanos_;
};

}  // namespace orvo::kesh
