// Test support for pools (tests only): a settable clock, a fresh identity store per test,
// targets of the loopback test server, a free port, and this host's kernel with the owner
// of a port's sockets changed. Use from a test's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "connectionpool/seams.h"
#include "connectionpool/socket_lookup.h"
#include "core/conn_params.h"
#include "global/globalauth/identity_knowledge.h"
#include "hosts/host_port.h"
#include "util/base/unique_fd.h"

namespace orvo::connectionpool::test_support {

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
  const util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

/// This host's own kernel, with every socket whose local port is `port` shown as owned by
/// `uid`.
inline SocketLookup OwnedBy(int port, std::uint32_t uid) {
  return [port, uid](const SocketEndpoint& local, const SocketEndpoint& remote) -> util::Result<SocketRow> {
    auto [row, err] = LookUpSocket(local, remote);
    if (!err && row.found && local.port == port) row.uid = uid;
    return {row, err};
  };
}

/// Puts a fresh, empty identity store in place for the test's lifetime.
struct FreshIdentities {
  FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
  ~FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
};

}  // namespace orvo::connectionpool::test_support
