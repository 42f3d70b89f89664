/*
 * Supplies fallbacks for two log rotation settings, where an explicit 0 cannot be told from an
 * unset field.
 */
#include "state/log_rotate_config.h"

namespace orvo::state {

std::int64_t NumUncompressedWithDefault(const LogRotateConfig* config, std::int64_t def) {
  if (config == nullptr || config->NumUncompressed == 0) return def;
  return config->NumUncompressed;
}

double PercentOfDiskspaceWithDefault(const LogRotateConfig* config, double def) {
  // Only exact zero falls back: 0.01 or -1 is returned unchanged.
  if (config == nullptr || config->PercentOfDiskspace == 0) return def;
  return config->PercentOfDiskspace;
}

}  // namespace orvo::state
