// Test support for pools (tests only): a settable clock, a fresh identity store per test,
// targets of the loopback test server, a free port, and socket tables written as the kernel
// writes them. Use from a test's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "connectionpool/listener_owner.h"
#include "connectionpool/seams.h"
#include "core/conn_params.h"
#include "global/globalauth/identity_knowledge.h"
#include "hosts/host_port.h"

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

/// "ADDR:PORT" as the kernel writes it in a socket table: each 32-bit word of the address
/// as the number its bytes make in this machine's order, then the port, in hexadecimal.
inline std::string TableEndpoint(const std::string& addr, int port) {
  unsigned char raw[16] = {};
  const bool v4 = inet_pton(AF_INET, addr.c_str(), raw) == 1;
  if (!v4) (void)inet_pton(AF_INET6, addr.c_str(), raw);
  std::string text;
  for (int i = 0; i < (v4 ? 1 : 4); ++i) {
    std::uint32_t word;
    std::memcpy(&word, raw + 4 * i, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    text += hex;
  }
  char p[8];
  std::snprintf(p, sizeof p, "%04X", port);
  return text + ":" + p;
}

/// One row of a socket table.
struct Socket {
  std::string local;
  int local_port;
  std::string remote;
  int remote_port;
  int state;  // 0x0A listening, 0x01 established
  std::uint32_t uid;
};

inline Socket Listening(const std::string& addr, int port, std::uint32_t uid) {
  return {addr, port, addr.find(':') != std::string::npos ? "::" : "0.0.0.0", 0, 0x0A, uid};
}

/// The tcp (IPv4 rows) or tcp6 (IPv6 rows) table of the sockets.
inline std::string SocketTable(const std::vector<Socket>& sockets, bool v6) {
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  int n = 0;
  for (const Socket& s : sockets) {
    if ((s.local.find(':') != std::string::npos) != v6) continue;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%4d: %s %s %02X 00000000:00000000 00:00000000 00000000 %5u        0 %d 1 0000000000000000 100 0 0 "
                  "10 0\n",
                  n, TableEndpoint(s.local, s.local_port).c_str(), TableEndpoint(s.remote, s.remote_port).c_str(),
                  s.state, s.uid, 1000 + n);
    text += line;
    ++n;
  }
  return text;
}

/// A reader that gives the tables of these sockets.
inline SocketTableReader Tables(const std::vector<Socket>& sockets) {
  return [sockets](const std::string& path) -> util::Result<std::string> {
    return {SocketTable(sockets, path == kTcp6Table), nullptr};
  };
}

/// Puts a fresh, empty identity store in place for the test's lifetime.
struct FreshIdentities {
  FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
  ~FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
};

}  // namespace orvo::connectionpool::test_support
