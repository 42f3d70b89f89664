// Stream: one open byte connection to a server, with a deadline on every operation, and
// the seam through which the driver opens it (ServerDialer), so that a TLS stream can take
// the place of plain TCP. Failures are util::NetOpError values: the system error number
// (ECONNRESET for a reset) or the time-out flag for a passed deadline; a peer that closed
// the connection gives util::Eof() itself.
// A Stream is used by one thread at a time; Close may be called from its owner only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/unique_fd.h"

namespace orvo::kesh {

using SteadyClock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

/// When an operation must have finished; no time point means no limit.
struct Deadline {
  std::optional<SteadyClock::time_point> at;

  /// A time limit from now: zero means no limit, a negative limit has already passed.
  static Deadline After(Duration limit);
  static Deadline None() { return {}; }
  /// The earlier of two deadlines.
  static Deadline Earlier(const Deadline& a, const Deadline& b);
  bool Passed() const { return at && SteadyClock::now() >= *at; }
  /// Milliseconds left for poll(): -1 without a limit, 0 when passed, rounded up otherwise.
  int PollMillis() const;
};

class Stream {
 public:
  virtual ~Stream() = default;
  /// Writes every byte before the deadline.
  [[nodiscard]] virtual util::Error WriteAll(std::string_view bytes, Deadline deadline) = 0;
  /// Reads exactly n bytes into buf before the deadline; *got tells how many arrived
  /// before a failure. A peer's close gives util::Eof().
  [[nodiscard]] virtual util::Error ReadFull(char* buf, std::size_t n, Deadline deadline, std::size_t* got) = 0;
  /// Closes the connection; later operations fail. Idempotent.
  virtual void Close() = 0;
  /// False when an idle connection shows that the peer closed or broke it (or sent bytes
  /// nobody asked for); never waits.
  virtual bool LooksAlive() const { return true; }
  /// True when this host's kernel shows that the peer has closed or reset the connection
  /// (PeerHungUp(int) below); false when it does not, or the stream cannot tell. Reads
  /// nothing, never waits.
  virtual bool PeerHungUp() const { return false; }
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
};

/// Opens a stream to one server address ("host:port") before the deadline.
using ServerDialer = std::function<util::Result<std::unique_ptr<Stream>>(const std::string& addr, Deadline deadline)>;

/// Plain TCP to "host:port" ("[v6addr]:port" for a literal IPv6 address): loopback or any
/// resolvable host, IPv4 or IPv6, a name looked up as the system does within the same
/// deadline. Writes on its streams never raise SIGPIPE. A refused connection is a NetOpError
/// with ECONNREFUSED; a passed deadline one with Timeout(); a name the system did not resolve
/// in time, or for a reason it calls temporary, a NameNotResolvedError (name_lookup.h).
util::Result<std::unique_ptr<Stream>> DialTcp(const std::string& addr, Deadline deadline);
/// DialTcp's connection as a bare non-blocking, close-on-exec socket (for a stream that
/// layers TLS over it); the same errors.
util::Result<util::UniqueFd> ConnectTcp(const std::string& addr, Deadline deadline);
/// The failure of a TCP operation ("dial", "read", "write") on addr (the address dialled, or
/// a connection's ends) as a util::NetOpError; a detail replaces the system's message.
util::Error TcpOpErr(const char* op, const std::string& addr, int err, bool timeout, std::string detail = "");
/// Waits for the events on the socket or the deadline: 0 when ready, else the error
/// number (ETIMEDOUT for the deadline).
int WaitFor(int fd, short events, const Deadline& deadline);
/// Whether the kernel shows the connected TCP socket's peer gone: our end in CLOSE_WAIT (a
/// FIN came), CLOSED (a reset came), or past them; not for unread bytes, whatever they are.
bool PeerHungUp(int fd);
/// "host:port" ("[v6addr]:port") of the socket's own end and of its peer; "?" when unknown.
std::string LocalAddrOf(int fd);
std::string RemoteAddrOf(int fd);

/// A stream over a connected non-blocking socket, which it owns from now on.
std::unique_ptr<Stream> NewTcpStream(util::UniqueFd fd);

}  // namespace orvo::kesh
