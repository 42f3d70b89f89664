// ConnectionPoolInterface: what the global settings need of the process-wide connection
// pool, which lives in a package above this one; the pool implements it, and its users
// reach the pool's own operations through the pool package. Implementations must allow
// calls from any thread.
#pragma once

namespace orvo::global {

class ConnectionPoolInterface {
 public:
  virtual ~ConnectionPoolInterface() = default;
  /// Closes every idle session and returns when that is done; the pool stays usable.
  virtual void CloseAllSessions() = 0;
};

}  // namespace orvo::global
