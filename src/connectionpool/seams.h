// PoolSeams: where the outside world enters a connection pool, so that tests can replace
// it: the clock of connection ages and dial budgets, the driver's dial and session close,
// the sweeper's sleep and timing, kinit, and the kernel's socket look-up made before
// anything goes to a server on this host. The defaults are the real ones. A pool copies its
// seams at creation; each function must be callable from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "connectionpool/socket_lookup.h"
#include "kesh/session.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

struct PoolSeams {
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<kesh::DialReport(kesh::DialInfo)> dial = [](kesh::DialInfo info) {
    return kesh::Session::DialWithOutcome(std::move(info));
  };
  std::function<util::Error(kesh::Session&)> close = [](kesh::Session& s) { return s.Close(); };
  /// The sweeper's wait between sweeps.
  std::function<void(Duration)> sleep;  // empty: std::this_thread::sleep_for
  std::function<util::Error(std::string_view principal, std::string_view keytab,
                            const util::DvtContext* ctx)>
      kinit;  // empty: util::Kinit
  /// Asks the kernel for a socket by its ends (socket_lookup.h).
  SocketLookup look_up_socket = LookUpSocket;
  Duration sweep_interval = std::chrono::seconds(30);
  /// Idle connections created longer ago than this are dropped at a sweep.
  Duration max_age = std::chrono::seconds(300);
};

}  // namespace orvo::connectionpool
