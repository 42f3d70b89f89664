// FakeIdSources: user, group and process ids as a test sets them, for the choice of a
// transient id. Every id of the transient range but the ones a test frees can be given to
// one source at once. One fake belongs to one test thread (the runner asks it on the thread
// that calls Run).
#pragma once

#include <cstdint>
#include <set>
#include <unordered_set>

#include "util/transient_id.h"

namespace orvo::util::test_support {

class FakeIdSources final : public IdSources {
 public:
  /// Every id of the transient range except the given ones.
  static std::set<std::uint32_t> RangeExcept(const std::set<std::uint32_t>& free) {
    std::set<std::uint32_t> ids;
    for (std::uint32_t id = kTransientIdFirst; id <= kTransientIdLast; ++id) {
      if (free.count(id) == 0) ids.insert(id);
    }
    return ids;
  }

  Result<bool> HasUser(std::uint32_t uid) override {
    if (user_err) return {false, user_err};
    return {users.count(uid) != 0, nullptr};
  }
  Result<bool> HasGroup(std::uint32_t gid) override {
    if (group_err) return {false, group_err};
    return {groups.count(gid) != 0, nullptr};
  }
  Result<std::unordered_set<std::uint32_t>> ProcessIds() override {
    if (process_err) return {{}, process_err};
    return {{processes.begin(), processes.end()}, nullptr};
  }

  std::set<std::uint32_t> users, groups, processes;
  Error user_err, group_err, process_err;
};

}  // namespace orvo::util::test_support
