// c-ares driven by poll() in the calling thread: every wait ends at the earlier of the
// resolver's next retry and the deadline, and destroying the channel at the end closes its
// sockets and drops whatever was still asked.
#include "kesh/name_lookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace orvo::kesh {
namespace {

// The resolver's sockets, opened by us: close-on-exec and non-blocking from the first
// moment (a child started meanwhile inherits none), and never raising SIGPIPE.
ares_socket_t OpenSocket(int domain, int type, int protocol, void* /*data*/) {
  return socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

int CloseSocket(ares_socket_t fd, void* /*data*/) { return close(fd); }

int ConnectSocket(ares_socket_t fd, const sockaddr* addr, ares_socklen_t len, void* /*data*/) {
  return connect(fd, addr, len);
}

ares_ssize_t ReceiveFrom(ares_socket_t fd, void* buf, size_t len, int flags, sockaddr* from, ares_socklen_t* fromLen,
                         void* /*data*/) {
  return recvfrom(fd, buf, len, flags, from, fromLen);
}

ares_ssize_t SendVector(ares_socket_t fd, const iovec* iov, int count, void* /*data*/) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<std::size_t>(count);
  return sendmsg(fd, &msg, MSG_NOSIGNAL);
}

const ares_socket_functions kSocketFunctions = {OpenSocket, CloseSocket, ConnectSocket, ReceiveFrom, SendVector};

struct ChannelFree {
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using ChannelPtr = std::unique_ptr<ares_channeldata, ChannelFree>;

struct Answer {
  std::uint16_t port = 0;  // network byte order
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<SocketAddress> addresses;
};

void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (result == nullptr) return;
  for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
    SocketAddress a;
    if (node->ai_addr == nullptr || node->ai_addrlen > sizeof a.addr) continue;
    std::memcpy(&a.addr, node->ai_addr, node->ai_addrlen);
    a.len = node->ai_addrlen;
    if (a.addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = answer->port;
    } else if (a.addr.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = answer->port;
    } else {
      continue;
    }
    answer->addresses.push_back(a);
  }
  ares_freeaddrinfo(result);
}

LookupOutcome Failed(const std::string& host, const std::string& reason, bool timedOut = false) {
  return {{}, "lookup " + host + ": " + reason, timedOut};
}

/// An address literal, which needs no look-up; nullopt for a name.
std::optional<LookupOutcome> Literal(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_NONAME) return std::nullopt;
  if (rc != 0) return Failed(host, gai_strerror(rc));
  LookupOutcome outcome;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    SocketAddress a;
    if (ai->ai_addrlen > sizeof a.addr) continue;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    outcome.addresses.push_back(a);
  }
  freeaddrinfo(found);
  return outcome;
}

/// The port in network byte order: a decimal number, or a service name of the services
/// database; nullopt for neither. (Left to c-ares, a service would be looked up with the
/// C library's non-reentrant getservbyname, a race between dialling threads.)
std::optional<std::uint16_t> PortNumber(const std::string& port) {
  if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long n = std::stoul(port);
    if (n <= 65535) return htons(static_cast<std::uint16_t>(n));
    return std::nullopt;
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(found->s_port);
}

/// Milliseconds until the earlier of the resolver's next retry and the deadline; -1 for
/// neither.
int WaitMillis(ares_channel channel, const Deadline& deadline) {
  timeval left{};
  const timeval* next = ares_timeout(channel, nullptr, &left);
  int ms = deadline.PollMillis();
  if (next != nullptr) {
    const long long retry = static_cast<long long>(next->tv_sec) * 1000 + (next->tv_usec + 999) / 1000;
    if (ms < 0 || retry < ms) ms = static_cast<int>(retry);
  }
  return ms;
}

/// Serves the channel's sockets until the answer came or the deadline passed.
std::optional<std::string> Wait(ares_channel channel, const Answer& answer, const Deadline& deadline) {
  while (!answer.done) {
    if (deadline.Passed()) return "i/o timeout";
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[n++] = {socks[i], events, 0};
    }
    const int wait = WaitMillis(channel, deadline);
    if (n == 0 && wait < 0) return "the resolver stopped without an answer";
    const int ready = poll(fds, n, wait);
    if (ready < 0 && errno != EINTR) return std::string("poll: ") + std::strerror(errno);
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retries that are due
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      const short got = fds[i].revents;
      if (got == 0) continue;
      const bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      ares_process_fd(channel, (got & POLLIN) != 0 || failed ? fds[i].fd : ARES_SOCKET_BAD,
                      (got & POLLOUT) != 0 || failed ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  return std::nullopt;
}

}  // namespace

LookupOutcome LookupForDial(const std::string& host, const std::string& port, const Deadline& deadline) {
  if (auto literal = Literal(host, port)) return *literal;

  static std::once_flag once;
  static int initialised = ARES_SUCCESS;
  std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL); });
  if (initialised != ARES_SUCCESS) return Failed(host, ares_strerror(initialised));

  // Declared before the channel: destroying the channel may still report to it.
  Answer answer;
  const auto port_number = PortNumber(port);
  if (!port_number) return Failed(host, "unknown port " + port);
  answer.port = *port_number;
  ares_channel raw = nullptr;
  if (const int rc = ares_init(&raw); rc != ARES_SUCCESS) return Failed(host, ares_strerror(rc));
  ChannelPtr channel(raw);
  ares_set_socket_functions(channel.get(), &kSocketFunctions, nullptr);

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ares_getaddrinfo(channel.get(), host.c_str(), nullptr, &hints, OnAnswer, &answer);
  if (auto failure = Wait(channel.get(), answer, deadline)) {
    return Failed(host, *failure, deadline.Passed());
  }
  if (answer.status == ARES_ENOTFOUND) return Failed(host, "no such host");
  if (answer.status != ARES_SUCCESS) return Failed(host, ares_strerror(answer.status));
  if (answer.addresses.empty()) return Failed(host, "no such host");
  return {std::move(answer.addresses), "", false};
}

}  // namespace orvo::kesh
