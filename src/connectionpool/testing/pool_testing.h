// Test support for pools (tests only): a settable clock, a fresh identity store per test,
// targets of the loopback test server, a free port, and socket tables written as the kernel
// writes them or this host's own with the owner of a port changed. Use from a test's own thread.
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
#include <utility>
#include <vector>

#include "connectionpool/connection_owner.h"
#include "connectionpool/seams.h"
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

/// The server's side of an open connection from client:client_port to server:port.
inline Socket Accepted(const std::string& server, int port, const std::string& client, int client_port,
                       std::uint32_t uid, int state = 0x01) {
  return {server, port, client, client_port, state, uid};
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

/// This host's own tables, with every socket on the local port `port` shown as owned by
/// `uid`.
inline SocketTableReader OwnedBy(int port, std::uint32_t uid) {
  return [port, uid](const std::string& path) -> util::Result<std::string> {
    auto [text, err] = ReadSocketTable(path);
    if (err) return {"", err};
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // "sl local rem st tx:rx tr:when retrnsmt uid ...": the uid is the eighth field.
      std::vector<std::pair<std::size_t, std::size_t>> fields;
      for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t f = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > f) fields.emplace_back(f, i - f);
      }
      if (fields.size() > 7 && line.compare(fields[1].first + fields[1].second - 5, 5, hexPort) == 0) {
        line.replace(fields[7].first, fields[7].second, std::to_string(uid));
      }
      out += line + "\n";
    }
    return {out, nullptr};
  };
}

/// Puts a fresh, empty identity store in place for the test's lifetime.
struct FreshIdentities {
  FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
  ~FreshIdentities() { global::globalauth::ReplaceKnownIdentities(global::globalauth::NewIdentityKnowledge()); }
};

}  // namespace orvo::connectionpool::test_support
