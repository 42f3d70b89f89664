// Plain TCP streams over non-blocking sockets, each wait bounded by poll().
#include "kesh/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kesh/name_lookup.h"
#include "util/base/unique_fd.h"
#include "util/host_port_text.h"

namespace orvo::kesh {

// Opens TCP connections and moves bytes over them without ever blocking in a socket call that
// outlasts the caller's limit. DialTcp gets a connected socket from ConnectTcp, which tries the
// looked-up addresses in turn, and wraps it in a stream that owns it. Reads, writes and connects
// try the system call first and go to WaitFor only when the kernel has nothing ready. A Deadline
// is a fixed point in time, so one value bounds a whole operation, however many waits it takes.
// Failures pass through TcpOpErr, with error number 0 and the time-out flag for a passed deadline.
Deadline Deadline::After(Duration limit) {
  if (limit == Duration::zero()) return {};
  // One nanosecond in the past is enough: Passed() is true at once and PollMillis() gives 0.
  if (limit < Duration::zero()) return {SteadyClock::now() - Duration(1)};
  const auto now = SteadyClock::now();
  // A limit beyond the clock's range is no limit.
  if (limit > SteadyClock::time_point::max() - now) return {};
  return {now + limit};
}

// A missing time point counts as later than any other, so the result is unlimited only when both
// are.
Deadline Deadline::Earlier(const Deadline& a, const Deadline& b) {
  if (!a.at) return b;
  if (!b.at) return a;
  return *a.at < *b.at ? a : b;
}

int Deadline::PollMillis() const {
  if (!at) return -1;
  const auto left = *at - SteadyClock::now();
  if (left <= Duration::zero()) return 0;
  // Rounded up so that 300 microseconds left become 1 ms; rounding down would give 0 and make
  // WaitFor spin until the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A wait cut to INT_MAX is not lost time: WaitFor sees that the deadline has not passed and
  // polls again.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

namespace {

// The port is stored in network byte order, hence ntohs. Brackets keep an IPv6 host apart from its
// port: ::1 with port 27017 gives [::1]:27017.
std::string SockAddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

}  // namespace

std::string LocalAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockAddrText(reinterpret_cast<sockaddr*>(&ss));
}

std::string RemoteAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockAddrText(reinterpret_cast<sockaddr*>(&ss));
}

bool PeerHungUp(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  // A failed query counts as not hung up, so false is no proof that the peer is there.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  switch (info.tcpi_state) {
    case TCP_CLOSE_WAIT:
    case TCP_CLOSE:
    case TCP_LAST_ACK:
    case TCP_CLOSING: return true;
    default: return false;
  }
}

util::Error TcpOpErr(const char* op, const std::string& addr, int err, bool timeout, std::string detail) {
  return util::Error(std::make_shared<util::NetOpError>(op, "tcp", addr, err, timeout, std::move(detail)));
}

// Returns 0 also when poll() reports only an error or a hang-up, which it does unasked; the
// caller's next system call then yields the actual error. With a passed deadline the socket is
// still polled once, so one that is ready wins over the time-out.
int WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, deadline.PollMillis());
    if (n > 0) return 0;
    if (n == 0) {
      if (deadline.Passed()) return ETIMEDOUT;
      continue;  // poll's millisecond rounding woke us a little early
    }
    // After a signal the loop computes the time left afresh, so interruptions do not extend the
    // wait.
    if (errno != EINTR) return errno;
  }
}

namespace {

class TcpStream final : public Stream {
 public:
  // fd_ is the first member: the addresses are read from it.
  explicit TcpStream(util::UniqueFd fd)
      : fd_(std::move(fd)), local_(LocalAddrOf(fd_.get())), remote_(RemoteAddrOf(fd_.get())) {}
  ~TcpStream() override { Close(); }

  // Each send may take only part of the bytes; the view shrinks by that part and the loop goes on
  // with the rest. An empty view succeeds without touching the socket, even after Close().
  util::Error WriteAll(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      if (!fd_.valid()) return TcpOpErr("write", Pair(), EBADF, false);
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed could end the process by
      // SIGPIPE; with it the call fails with EPIPE.
      const ssize_t n = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return TcpOpErr("write", Pair(), errno, false);
      const int w = WaitFor(fd_.get(), POLLOUT, deadline);
      if (w == ETIMEDOUT) return TcpOpErr("write", Pair(), 0, true);
      if (w != 0) return TcpOpErr("write", Pair(), w, false);
    }
    return nullptr;
  }

  // If 16 bytes are wanted and the peer closes after 10, the result is util::Eof() with *got at
  // 10. The deadline is looked at only when no bytes are waiting, so data already received is
  // still delivered after it.
  util::Error ReadFull(char* buf, std::size_t n, Deadline deadline, std::size_t* got) override {
    *got = 0;
    while (*got < n) {
      if (!fd_.valid()) return TcpOpErr("read", Pair(), EBADF, false);
      const ssize_t r = recv(fd_.get(), buf + *got, n - *got, 0);
      if (r > 0) {
        *got += static_cast<std::size_t>(r);
        continue;
      }
      if (r == 0) return util::Eof();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return TcpOpErr("read", Pair(), errno, false);
      const int w = WaitFor(fd_.get(), POLLIN, deadline);
      if (w == ETIMEDOUT) return TcpOpErr("read", Pair(), 0, true);
      if (w != 0) return TcpOpErr("read", Pair(), w, false);
    }
    return nullptr;
  }

  void Close() override { fd_.reset(); }
  // Meant for a stream with no reply outstanding: a close, an error and unread bytes all make
  // poll() return 1, and only silence gives 0.
  bool LooksAlive() const override {
    if (!fd_.valid()) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // The kesh:: is needed, since this member hides the free function of the same name.
  bool PeerHungUp() const override { return fd_.valid() && kesh::PeerHungUp(fd_.get()); }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }

 private:
  std::string Pair() const { return local_ + "->" + remote_; }

  util::UniqueFd fd_;
  // Taken once at construction, so errors can still name both ends after the socket is closed or
  // the peer is gone.
  std::string local_, remote_;
};

// The parts of a dial address: both must be there, and a host with colons needs brackets.
bool DialParts(const std::string& addr, std::string* host, std::string* port) {
  const util::HostPortParts parts = util::SplitHostPort(addr, util::HostPortRule::kAddress);
  if (!parts.has_port) return false;
  if (!parts.bracketed && parts.host.find(':') != std::string_view::npos) return false;
  *host = parts.host;
  *port = parts.port;
  return !host->empty() && !port->empty();
}

}  // namespace

util::Result<std::unique_ptr<Stream>> DialTcp(const std::string& addr, Deadline deadline) {
  auto [fd, err] = ConnectTcp(addr, deadline);
  if (err) return {nullptr, err};
  return {NewTcpStream(std::move(fd)), nullptr};
}

util::Result<util::UniqueFd> ConnectTcp(const std::string& addr, Deadline deadline) {
  std::string host, port;
  if (!DialParts(addr, &host, &port)) {
    return {{}, TcpOpErr("dial", addr, 0, false, "missing port in address")};
  }
  LookupOutcome found = LookupForDial(host, port, deadline);
  if (found.addresses.empty() && found.undecided) {
    return {{}, NewNameNotResolvedError("dial tcp " + addr + ": " + found.failure)};
  }
  if (found.addresses.empty()) {
    return {{}, TcpOpErr("dial", addr, 0, false, found.failure)};
  }
  util::Error last;
  for (const SocketAddress& a : found.addresses) {
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a.addr);
    // Owned from the start, so each way out of this iteration except success closes the socket.
    util::UniqueFd socket_fd(socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socket_fd.get();
    if (fd < 0) {
      last = TcpOpErr("dial", addr, errno, false);
      continue;
    }
    int err = 0;
    if (connect(fd, sa, a.len) != 0) {
      err = errno;
      // An interrupted connect() carries on in the background just like one in progress; calling
      // it again would not restart it.
      if (err == EINPROGRESS || err == EINTR) {
        err = WaitFor(fd, POLLOUT, deadline);
        if (err == 0) {
          socklen_t len = sizeof err;
          // Writable means only that the attempt has ended. SO_ERROR overwrites err with its
          // outcome, 0 for a connection made.
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err != 0) {
      // ETIMEDOUT can also come from the kernel giving up on this address; while the deadline has
      // not passed, that is an ordinary failure and the next address gets its turn.
      last = err == ETIMEDOUT && deadline.Passed() ? TcpOpErr("dial", addr, 0, true)
                                                   : TcpOpErr("dial", addr, err, false);
      if (deadline.Passed()) break;
      continue;
    }
    const int one = 1;
    // Sends small writes at once instead of holding them back to be merged; a failure here costs
    // only speed, so it is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {std::move(socket_fd), nullptr};
  }
  if (!last) last = TcpOpErr("dial", addr, EADDRNOTAVAIL, false);
  return {{}, last};
}

std::unique_ptr<Stream> NewTcpStream(util::UniqueFd fd) { return std::make_unique<TcpStream>(std::move(fd)); }

}  // namespace orvo::kesh
