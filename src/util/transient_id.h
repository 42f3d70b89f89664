// Transient ids: the user and group id under which code that root must not run (a build's
// programs) runs. One number serves as both; it is chosen per run in a range of its own, as
// a dynamic service user's is, so that no account and no other process shares it: none but
// root may signal or trace that code, and what it leaves has no owner another process has.
// Free means no entry in the user or group database (every source of nsswitch.conf), no
// thread of any process of this host with it as a real, effective, saved or file-system id
// or among its groups, and not held by another run of this process. Thread-safe: the ids
// this process holds are kept under a lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "util/base/error.h"

namespace orvo::util {

/// The range transient ids come from, both ends included.
inline constexpr std::uint32_t kTransientIdFirst = 61184;
inline constexpr std::uint32_t kTransientIdLast = 65519;

/// Where the choice looks; tests fake it.
class IdSources {
 public:
  virtual ~IdSources() = default;
  /// Whether the user database has an entry with this user id.
  virtual Result<bool> HasUser(std::uint32_t uid) = 0;
  /// Whether the group database has an entry with this group id.
  virtual Result<bool> HasGroup(std::uint32_t gid) = 0;
  /// Every user and group id some thread of some process of this host has.
  virtual Result<std::unordered_set<std::uint32_t>> ProcessIds() = 0;
};

/// The running system: getpwuid_r and getgrgid_r, and the status of every thread of every
/// process (/proc/*/task/*/status). Immortal.
IdSources& SystemIdSources();

/// Adds the ids of the Uid:, Gid: and Groups: lines of a /proc/<pid>/status text.
void AddStatusIds(std::string_view status, std::unordered_set<std::uint32_t>& ids);

/// An id held for one run; it is free again for this process when the object ends.
class TransientId {
 public:
  TransientId() = default;
  explicit TransientId(std::uint32_t id) : id_(id), held_(true) {}
  ~TransientId();
  TransientId(TransientId&& other) noexcept;
  TransientId& operator=(TransientId&& other) noexcept;
  TransientId(const TransientId&) = delete;
  TransientId& operator=(const TransientId&) = delete;

  std::uint32_t id() const { return id_; }

 private:
  std::uint32_t id_ = 0;
  bool held_ = false;
};

/// A free id, from a random point of the range on. When none is free the error says so
/// ("no user and group id in 61184-65519 is free: ..."); a database that cannot answer
/// for an id is an error too, since the id might be an account's.
[[nodiscard]] Result<TransientId> ChooseTransientId(IdSources& sources);

}  // namespace orvo::util
