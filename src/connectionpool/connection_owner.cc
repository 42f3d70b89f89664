#include "connectionpool/connection_owner.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "util/base/format.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/host_port_text.h"

namespace orvo::connectionpool {
namespace {

// A table of a few hundred thousand sockets; beyond that the peer is refused.
constexpr std::size_t kTableLimit = 64u << 20;
constexpr int kTimeWait = 0x06;
// Reads of the tables while the server's side of a connection to this host is not there yet.
constexpr int kAttempts = 5;

/// Addresses as IPv6, an IPv4 one in its mapped form (::ffff:a.b.c.d).
using Addr = std::array<std::uint8_t, 16>;

struct Endpoint {
  Addr addr{};
  std::uint32_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Row {
  Endpoint local, remote;
  int state = 0;
  std::uint32_t uid = 0;
};

Addr Mapped(const std::uint8_t v4[4]) {
  Addr a{};
  a[10] = a[11] = 0xff;
  std::memcpy(&a[12], v4, 4);
  return a;
}

bool IsMapped(const Addr& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

bool IsLoopback(const Addr& a) {
  if (IsMapped(a)) return a[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

bool ParseDecimal(std::string_view text, std::uint64_t max, std::uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool ParsePort(std::string_view text, std::uint32_t* port) { return ParseDecimal(text, 65535, port); }

/// "1.2.3.4:5" or "[::1]:5", as streams give their addresses.
bool ParseEndpoint(const std::string& text, Endpoint* out) {
  const util::HostPortParts parts = util::SplitHostPort(text, util::HostPortRule::kAddress);
  if (!parts.has_port) return false;
  const std::string host(parts.host);
  std::uint8_t raw[16];
  if (inet_pton(AF_INET, host.c_str(), raw) == 1) {
    out->addr = Mapped(raw);
  } else if (inet_pton(AF_INET6, host.c_str(), raw) == 1) {
    std::memcpy(out->addr.data(), raw, 16);
  } else {
    return false;
  }
  return ParsePort(parts.port, &out->port);
}

bool ParseHex(std::string_view text, std::uint32_t* v) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t r = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    r = r << 4 | static_cast<std::uint32_t>(d);
  }
  *v = r;
  return true;
}

/// "0100007F:6989" of tcp, or 32 hex digits and a port of tcp6. The kernel prints each
/// 32-bit word of the address as the number its bytes make in this machine's order, so the
/// word goes back into memory the same way.
bool ParseTableEndpoint(std::string_view text, Endpoint* out) {
  const util::HostPortParts parts = util::SplitHostPort(text, util::HostPortRule::kFirstColon);
  if (!parts.has_port) return false;
  const std::string_view hex = parts.host;
  if (!ParseHex(parts.port, &out->port) || out->port > 65535) return false;
  if (hex.size() != 8 && hex.size() != 32) return false;
  std::uint8_t raw[16];
  for (std::size_t i = 0; i < hex.size() / 8; ++i) {
    std::uint32_t word = 0;
    if (!ParseHex(hex.substr(8 * i, 8), &word)) return false;
    std::memcpy(raw + 4 * i, &word, 4);
  }
  if (hex.size() == 8) {
    out->addr = Mapped(raw);
  } else {
    std::memcpy(out->addr.data(), raw, 16);
  }
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

/// The rows of one table: "sl local rem st tx:rx tr:when retrnsmt uid ...", after a header.
util::Error ParseTable(std::string_view text, const std::string& path, std::vector<Row>* rows) {
  bool header = true;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    if (header) {
      header = false;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    if (f.empty()) continue;
    Row row;
    std::uint32_t state = 0;
    if (f.size() < 8 || !ParseTableEndpoint(f[1], &row.local) || !ParseTableEndpoint(f[2], &row.remote) ||
        !ParseHex(f[3], &state) || !ParseDecimal(f[7], UINT32_MAX, &row.uid)) {
      return util::NewError(util::Sprintf("cannot read line %v of %v", number, path));
    }
    row.state = static_cast<int>(state);
    rows->push_back(row);
  }
  return nullptr;
}

/// The uid of the account; false when there is no such account.
bool UidOf(const std::string& account, uid_t* uid) {
  if (account.empty()) return false;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr) return false;
  *uid = found->pw_uid;
  return true;
}

}  // namespace

util::Result<std::string> ReadSocketTable(const std::string& path) {
  auto [text, err] = util::ReadBoundedFile(path, kTableLimit, util::FinalLink::kFollow, nullptr);
  if (err && path == kTcp6Table && util::IsNotExist(err)) return {"", nullptr};
  return {std::move(text), err};
}

util::Error CheckConnectionOwner(const std::string& local, const std::string& peer, const std::string& account,
                                 const SocketTableReader& read) {
  const std::string expected = account.empty() ? "root or this process's own account"
                                               : "root or " + account + " (the account that runs the server)";
  auto refuse = [&](const std::string& why) {
    return util::NewError(util::Sprintf("Refusing to talk to %v: %v", peer, why));
  };
  Endpoint me, them;
  if (!ParseEndpoint(local, &me) || !ParseEndpoint(peer, &them)) {
    return refuse(util::Sprintf("the connection's addresses (%v, %v) cannot be told", local, peer));
  }
  // A connection to this host's own address leaves from that address.
  const bool surely_here = IsLoopback(them.addr) || them.addr == me.addr;
  std::vector<Row> sides;
  for (int attempt = 0;; ++attempt) {
    std::vector<Row> rows;
    for (const char* path : {kTcpTable, kTcp6Table}) {
      auto [text, err] = read(path);
      if (!err) err = ParseTable(text, path, &rows);
      if (err) {
        return refuse(util::Sprintf(
            "this host's socket table cannot be read, so the owner of port %v cannot be checked: %v", them.port, err));
      }
    }
    // A socket in TIME_WAIT is no socket any more: its row shows uid 0 whoever held it.
    for (const Row& row : rows) {
      if (row.local == them && row.remote == me && row.state != kTimeWait) sides.push_back(row);
    }
    if (!sides.empty() || !surely_here || attempt == kAttempts - 1) break;
    // Our end is connected once the server's answer came; its side follows at once, unless
    // the kernel deferred the last step of the handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
  }
  if (sides.empty()) {
    if (!surely_here) return nullptr;  // a server elsewhere
    return refuse(util::Sprintf(
        "the server's side of this connection (port %v, from %v) is not to be found in this host's socket tables, "
        "so its owner cannot be checked; it must belong to %v",
        them.port, local, expected));
  }
  uid_t account_uid = 0;
  const bool have_account = UidOf(account, &account_uid);
  for (const Row& row : sides) {
    if (row.uid == 0 || row.uid == ::geteuid() || (have_account && row.uid == account_uid)) continue;
    return refuse(
        util::Sprintf("the socket that accepted this connection on port %v belongs to uid %v; it must "
                      "belong to %v",
                      them.port, row.uid, expected));
  }
  return nullptr;
}

std::function<util::Error(const kesh::Stream&)> ConnectionOwnerGate(std::string account, SocketTableReader read) {
  return [account = std::move(account), read = std::move(read)](const kesh::Stream& stream) {
    return CheckConnectionOwner(stream.LocalAddr(), stream.RemoteAddr(), account, read);
  };
}

}  // namespace orvo::connectionpool
