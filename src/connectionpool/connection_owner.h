// Connection owner: a server on this host is talked to only when the socket on its side of
// this very connection belongs to root, to this process's account or to the account that
// runs it. Any account may bind the server's port (or 127.0.1.1) while it is down; a login
// sent there hands over a password or a proof to test guesses against, and an answer
// believed from there steers what root does. The kernel is asked for that socket by the
// connection's exact ends; a peer elsewhere is not checked. A check sleeps, asking again,
// until the server has accepted the connection, within a bound; a connection that no server
// took (never accepted, or closed or reset first) is no answer, not a refusal. Stateless;
// callable from any thread, which it blocks while it waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "connectionpool/socket_lookup.h"
#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::connectionpool {

/// How long a check waits for the server to accept the connection.
inline constexpr std::chrono::milliseconds kAcceptWait{1500};

/// Waits between two look-ups; empty: the thread sleeps.
using OwnerCheckPause = std::function<void(std::chrono::microseconds)>;

/// Whether this host's kernel shows that the server closed or reset the connection.
using PeerHungUpFn = std::function<bool()>;

/// The check made on a connection from `local` (our end, as getsockname gives it) to `peer`
/// (the address dialled), each "host:port" or "[v6addr]:port", before any byte goes over it:
/// nothing for a peer elsewhere; otherwise the server's side (local end `peer`, remote end
/// `local`) decides once it is accepted: it must belong to root, to this process's account or
/// to `account` ("" when there is none). A side not accepted within kAcceptWait, or gone
/// before it was seen accepted while `hung_up` says so, gives a kesh::NotAnsweredError.
/// Anything else refuses the peer, with an error that names it, the port and the owner
/// expected (and the uid found).
[[nodiscard]] util::Error CheckConnectionOwner(const std::string& local, const std::string& peer,
                                               const std::string& account, const SocketLookup& look_up,
                                               const PeerHungUpFn& hung_up, const OwnerCheckPause& pause = {});

/// CheckConnectionOwner on a new connection, as the driver's peer check.
std::function<util::Error(const kesh::Stream&)> ConnectionOwnerGate(std::string account, SocketLookup look_up);

}  // namespace orvo::connectionpool
