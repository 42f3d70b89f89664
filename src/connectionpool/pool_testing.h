// Test support for pools (tests only): a settable clock, a fresh identity store per test,
// targets of the loopback test server, and a free port. Use from a test's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "connectionpool/seams.h"
#include "core/conn_params.h"
#include "global/globalauth/identity_knowledge.h"
#include "hosts/host_port.h"

namespace orvo::connectionpool::testing {

/// A clock that moves only when told; safe from any thread.
class FakeClock {
 public:
  SteadyTime Now() const { return SteadyTime{} + std::chrono::hours(1000) + Duration(offset_.load()); }
  void Advance(Duration d) { offset_ += d.count(); }
  std::function<SteadyTime()> Fn() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<std::int64_t> offset_{0};
};

inline core::ConnParams Target(const std::string& addr, bool local = false) {
  return core::ConnParams{hosts::HostPort(addr), local};
}

/// A loopback port that nothing listens on.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

/// Puts a fresh, empty identity store in place for the test's lifetime.
struct FreshIdentities {
  FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
  ~FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
};

}  // namespace orvo::connectionpool::testing
