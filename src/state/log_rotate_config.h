// LogRotateConfig: when a server's (or an agent's) log is rotated, and how many rotated
// files stay uncompressed. A plain record decoded from the cluster configuration; use from
// one task at a time.
#pragma once

#include <cstdint>

#include "util/base/record.h"

namespace orvo::state {

struct LogRotateConfig {
  double SizeThresholdMB = 0;
  std::int64_t TimeThresholdHrs = 0;
  std::int64_t NumUncompressed = 0;
  double PercentOfDiskspace = 0;
};

// The last two keys are written capitalised; the document's "numUncompressed" and
// "percentOfDiskspace" reach them through the case-blind match.
// clang-format off
DVT_RECORD(LogRotateConfig, "state.LogRotateConfig",
           DVT_FIELD(SizeThresholdMB, "sizeThresholdMB", 0),
           DVT_FIELD(TimeThresholdHrs, "timeThresholdHrs", 0),
           DVT_FIELD(NumUncompressed, "NumUncompressed", 0),
           DVT_FIELD(PercentOfDiskspace, "PercentOfDiskspace", 0))
// clang-format on

/// NumUncompressed; `def` when the record is absent or the value is 0.
std::int64_t NumUncompressedWithDefault(const LogRotateConfig* config, std::int64_t def);
/// PercentOfDiskspace; `def` when the record is absent or the value is 0.
double PercentOfDiskspaceWithDefault(const LogRotateConfig* config, double def);

}  // namespace orvo::state
