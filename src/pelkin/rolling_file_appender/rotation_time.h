// RotationTime: a rotated log file found on disk, with the stamp and serial read from its
// name, and the naming rule that produces such names. Pure functions over texts; the
// compiled name pattern is shared read-only, so everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/clock.h"
#include "util/base/error.h"

namespace orvo::pelkin::rolling_file_appender {

struct RotationTime {
  util::TimePoint time;     // the stamp of the name, read as UTC
  std::int64_t serial = 0;  // 0 when the name has no serial
  std::string filename;     // the full path
};

using RotationTimeSlice = std::vector<std::shared_ptr<RotationTime>>;

/// The order of rotated files: earlier stamp first, for equal stamps the lower serial.
bool RotationTimeLess(const RotationTime& a, const RotationTime& b);

/// The log's path, "." and the local time of t as "2017-01-02T03-04-05", then "-<serial>"
/// when serial is 1 or more.
std::string RotatedFilename(std::string_view path, util::TimePoint t, std::int64_t serial);

/// Reads the stamp and serial that end a rotated name; fails when the path does not end in
/// one, the stamp is no valid time, or the serial does not fit 64 bits.
util::Result<RotationTime> ExtractRotationTimeFromFilename(std::string_view path);

}  // namespace orvo::pelkin::rolling_file_appender
