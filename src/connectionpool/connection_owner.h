// Connection owner: a server on this host is talked to only when the socket on its side of
// this very connection belongs to root, to this process's own account, or to the account
// that runs the server (the one its init script starts it as). Any local account may bind a
// server's port while the server is down, or 127.0.1.1 where the server binds 127.0.0.1
// only; a login sent there hands over a password, or a proof that can be tested against
// guesses offline, and an answer believed from there (a pid) steers what root does. The
// owner is the uid of the row whose local end is the address dialled and whose remote end
// is ours, in this host's socket tables (the dialling thread's network namespace): not a
// listener, so neither a listener closed after it accepted nor one that never got the
// connection decides. A peer counts as on this host when its address is a loopback one or
// ours, or when its side of the connection is in those tables; a peer elsewhere is not
// checked. The tables are read through a seam so that tests can give their own. Pure
// functions of their arguments; thread-safe.
#pragma once

#include <functional>
#include <string>

#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::connectionpool {

/// Gives the text of a socket table by its path.
using SocketTableReader = std::function<util::Result<std::string>(const std::string& path)>;

inline constexpr char kTcpTable[] = "/proc/thread-self/net/tcp";
inline constexpr char kTcp6Table[] = "/proc/thread-self/net/tcp6";

/// Reads the host's own tables; a host without IPv6 has no tcp6 table, which reads as empty.
[[nodiscard]] util::Result<std::string> ReadSocketTable(const std::string& path);

/// The check made on a connection from `local` (our end, as getsockname gives it) to `peer`
/// (the address dialled), each "host:port" or "[v6addr]:port", before any byte goes over it:
/// nothing for a peer elsewhere; otherwise the server's side of this connection (local end
/// `peer`, remote end `local`) must be in the tables and belong to root, to this process's
/// account or to `account` ("" when there is none). The error names the peer, the port, the
/// uid found and the account expected; a table that cannot be read or a side not found
/// refuses the peer too.
[[nodiscard]] util::Error CheckConnectionOwner(const std::string& local, const std::string& peer,
                                               const std::string& account, const SocketTableReader& read);

/// CheckConnectionOwner on a new connection, as the driver's peer check.
std::function<util::Error(const kesh::Stream&)> ConnectionOwnerGate(std::string account, SocketTableReader read);

}  // namespace orvo::connectionpool
