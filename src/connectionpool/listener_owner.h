// Listener owner: a login goes to a server on this host only when the socket listening on
// the address and port dialled belongs to root, to this process's own account, or to the
// account that runs the server (the one its init script starts it as). Any local account
// may bind a server's port while the server is down, or 127.0.1.1 where the server binds
// 127.0.0.1 only; a login sent there hands over a password, or a proof that can be tested
// against guesses offline. The owner is the uid of the listening socket in this host's
// socket tables (the dialling thread's network namespace). A peer counts as on this host
// when its address is a loopback one or when the other end of the connection is in those
// tables; a peer elsewhere is not checked. The tables are read through a seam so that tests
// can give their own. Pure functions of their arguments; thread-safe.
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

/// The check made on a connection from `local` to `peer` ("host:port" or "[v6addr]:port"
/// each) before a login goes over it: nothing for a peer elsewhere; otherwise every socket
/// listening on the peer's address and port (the exact address or a wildcard one) must
/// belong to root, to this process's account or to `account` ("" when there is none). The
/// error names the peer, the port, the uid found and the account expected; a table that
/// cannot be read or no listening socket found refuses the login too.
[[nodiscard]] util::Error CheckListenerOwner(const std::string& local, const std::string& peer,
                                             const std::string& account, const SocketTableReader& read);

/// CheckListenerOwner on a connection, as the driver's login gate.
std::function<util::Error(const kesh::Stream&)> ListenerOwnerGate(std::string account, SocketTableReader read);

}  // namespace orvo::connectionpool
