// The global settings: process-wide values that a host program of the library may set and
// that several packages read (the management service's addresses and credentials, the
// backup path of the cluster configuration, the start time, the downgrade switch, a lock
// around the cluster configuration, the process-wide connection pool), and the start-up
// step of the package. This command sets only VkqUiBaseUrl (while reading the document) and
// ConnectionPool (right after creating the pool).
// Threads: the settings carry no lock. The main thread writes them before any other thread
// reads them; afterwards they are only read.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "global/connection_pool_interface.h"
#include "util/base/clock.h"

namespace orvo::global {

extern std::string VkqBaseUrl;
extern std::string VkqUiBaseUrl;
extern std::string VkqGroupId;
/// A secret: never logged or shown.
extern std::string VkqApiKey;
extern std::string VkqConfigBackup;
/// The suggested value of VkqConfigBackup: the system's temporary directory joined with
/// "orvodb-vkq-drovant-cluster-backup.json"; set by InitGlobal.
extern std::string DefaultVkqConfigBackup;
/// When InitGlobal ran.
extern util::TimePoint DrovantStartTime;
extern bool DisallowDowngrades;
/// Taken only by the resetter "clearconnectionpool", which holds it while the pool closes
/// its idle sessions.
std::shared_mutex& GlobalClusterConfigLock();
/// The process-wide connection pool; null until the command creates it.
extern std::shared_ptr<ConnectionPoolInterface> ConnectionPool;

/// The system's temporary directory: $TMPDIR when set and not empty, else "/tmp".
std::string TempDir();

/// Start-up step of the package: sets DefaultVkqConfigBackup and DrovantStartTime, then
/// registers the resetters "global-flags" (FlagOrFileReset) and "clearconnectionpool"
/// (without a pool nothing; else, holding GlobalClusterConfigLock exclusively, the pool
/// closes its idle sessions). Call once, from main's start-up sequence.
void InitGlobal();

}  // namespace orvo::global
