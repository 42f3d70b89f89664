/*
 * Defines the process-wide settings and fills in two of them at start-up. InitGlobal also
 * registers two resetters, so the pool's sessions are closed when a resetter runs, not at
 * start-up.
 */
#include "global/settings.h"

#include <cstdlib>
#include <mutex>

#include "global/flag_registries.h"
#include "reset/reset.h"
#include "util/files.h"

namespace orvo::global {

std::string VkqBaseUrl;
std::string VkqUiBaseUrl;
std::string VkqGroupId;
std::string VkqApiKey;
std::string VkqConfigBackup;
std::string DefaultVkqConfigBackup;
util::TimePoint DrovantStartTime;
bool DisallowDowngrades = false;
std::shared_ptr<ConnectionPoolInterface> ConnectionPool;

std::shared_mutex& GlobalClusterConfigLock() {
  // Allocated once and not deleted, so the lock stays usable while statics are destroyed at exit.
  static std::shared_mutex& lock = *new std::shared_mutex;
  return lock;
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

namespace {

util::Error clearConnectionPoolReset(reset::TestHandle*, util::DvtContext*) {
  // Without a pool it returns before taking the lock, so it cannot block there.
  if (ConnectionPool == nullptr) return nullptr;
  std::unique_lock lock(GlobalClusterConfigLock());
  if (ConnectionPool != nullptr) ConnectionPool->CloseAllSessions();
  return nullptr;
}

}  // namespace

void InitGlobal() {
  DefaultVkqConfigBackup = util::JoinPath({TempDir(), "orvodb-vkq-drovant-cluster-backup.json"});
  DrovantStartTime = util::Now();
  reset::Register("global-flags", FlagOrFileReset);
  reset::Register("clearconnectionpool", clearConnectionPoolReset);
}

}  // namespace orvo::global
