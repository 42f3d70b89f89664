// Socket look-up: what this host's kernel says of one TCP socket, found by its exact local
// and remote end through the socket-diagnostics netlink interface (NETLINK_SOCK_DIAG). The
// kernel answers from its connection hash, without walking a table, so a look-up costs the
// same however many sockets are open. A look-up runs in the calling thread's network
// namespace. Stateless; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "util/base/error.h"

namespace orvo::connectionpool {

/// One end of a TCP connection: an IPv6 address (an IPv4 one in its mapped form,
/// ::ffff:a.b.c.d) and a port.
struct SocketEndpoint {
  std::array<std::uint8_t, 16> addr{};
  std::uint16_t port = 0;
  friend bool operator==(const SocketEndpoint&, const SocketEndpoint&) = default;
};

/// "1.2.3.4:5" or "[::1]:5", as streams give their addresses; false for anything else.
bool ParseSocketEndpoint(std::string_view text, SocketEndpoint* out);

/// What the kernel shows of a socket: the uid it gives and the socket's inode. Inode 0: the
/// socket has no file (yet), as a connection that its listener has not accepted.
struct SocketRow {
  bool found = false;
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;
};

/// Looks up the socket whose local end is `local` and whose remote end is `remote`.
using SocketLookup = std::function<util::Result<SocketRow>(const SocketEndpoint& local, const SocketEndpoint& remote)>;

/// The kernel's row of the connection with exactly these ends; not found when there is none
/// (a listener on `local` or a connection in TIME_WAIT is none). An error when the kernel
/// cannot be asked or its reply cannot be read.
[[nodiscard]] util::Result<SocketRow> LookUpSocket(const SocketEndpoint& local, const SocketEndpoint& remote);

}  // namespace orvo::connectionpool
