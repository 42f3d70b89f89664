#include "util/base/spin_wait.h"

#include <sched.h>

namespace orvo::util {

bool MayRunOnSeveralProcessors() {
  // Per thread: each thread has its own affinity. A failed read (more processors than a
  // cpu_set_t holds) counts as several.
  struct Cache {
    std::chrono::steady_clock::time_point read_at{};
    bool several = false;
    bool read = false;
  };
  thread_local Cache cache;
  const auto now = std::chrono::steady_clock::now();
  if (!cache.read || now - cache.read_at >= std::chrono::milliseconds(100)) {
    cpu_set_t set;
    CPU_ZERO(&set);
    cache.several = ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    cache.read_at = now;
    cache.read = true;
  }
  return cache.several;
}

}  // namespace orvo::util
