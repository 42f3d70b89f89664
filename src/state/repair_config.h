// RepairConfig: how a repair of a process's data runs, and when it last ran. A plain record
// decoded from the cluster configuration; use from one task at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "state/rfc3339_time.h"
#include "util/base/record.h"

namespace orvo::state {

struct RepairConfig {
  bool PreserveClonedFilesOnFailure = false;
  bool BackupOriginalFiles = false;
  Time LastRepair;

  /// Sets LastRepair; returns this record so that calls chain.
  RepairConfig& SetLastRepair(const Time& t) {
    LastRepair = t;
    return *this;
  }
};

// clang-format off
DVT_RECORD(RepairConfig, "state.RepairConfig",
           DVT_FIELD(PreserveClonedFilesOnFailure, "preserveClonedFilesOnFailure", 0),
           DVT_FIELD(BackupOriginalFiles, "backupOriginalFiles", 0),
           DVT_FIELD(LastRepair, "lastRepair", 0))
// clang-format on

/// Repair settings by name, as a process holds them.
using RepairMap = std::map<std::string, std::shared_ptr<RepairConfig>>;

}  // namespace orvo::state
