// LookupForDial: the addresses a dial connects to for a host and a port, found before the
// dial's deadline. An address literal is taken as it is, without any look-up. A name is
// looked up with c-ares, in the calling thread, as the host's resolver configuration says
// (the files and DNS of /etc/nsswitch.conf's hosts line, /etc/hosts, /etc/resolv.conf): the
// look-up ends at the deadline, its sockets are closed then, and nothing of it lives on.
// (The C library's resolver cannot be bounded that way: it waits for the name server by
// its own time-outs, and its asynchronous form leaves a timed-out look-up running in a
// helper thread of a small shared pool, where stuck look-ups hold up later ones.)
// Thread-safe; each call has its own resolver state.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "kesh/stream.h"

namespace orvo::kesh {

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

struct LookupOutcome {
  std::vector<SocketAddress> addresses;  // in the order to try; empty on failure
  std::string failure;                   // why there are none: "lookup <host>: <reason>"
  bool timed_out = false;                // the deadline passed before the answer came
};

/// The stream-socket addresses of host (a name or an address literal) with the port (a
/// number or a service name).
LookupOutcome LookupForDial(const std::string& host, const std::string& port, const Deadline& deadline);

}  // namespace orvo::kesh
