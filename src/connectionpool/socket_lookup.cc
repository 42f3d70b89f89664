/*
 * Asks the kernel over netlink for the one TCP socket with two given ends. ParseSocketEndpoint
 * turns address text into a SocketEndpoint, ToId puts both ends into the request, and FromId turns
 * the ends in the reply back into the same form for comparison. LookUpSocket opens its own netlink
 * socket for each call, so calls share no state and cannot receive each other's replies. Its
 * result has three outcomes: an error, a row with found false, or the connection's uid and inode.
 */
#include "connectionpool/socket_lookup.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/base/unique_fd.h"
#include "util/host_port_text.h"

namespace orvo::connectionpool {
namespace {

// The kernel's TCP states that are no connection's socket.
constexpr std::uint8_t kTimeWait = 6;
constexpr std::uint8_t kListen = 10;
constexpr std::uint32_t kSequence = 1;
// The kernel answers while it takes the request; the wait only guards against a hang.
constexpr int kReplyWaitMillis = 1000;

// True for ::ffff:a.b.c.d: ten zero bytes, then two of 0xff. The last four bytes are the IPv4
// address and are not looked at.
bool IsMapped(const SocketEndpoint& e) {
  for (int i = 0; i < 10; ++i) {
    if (e.addr[i] != 0) return false;
  }
  return e.addr[10] == 0xff && e.addr[11] == 0xff;
}

// Digits only, so signs and spaces are refused. At most five digits keep v at 99999 or less, so it
// cannot overflow before the range test, which refuses 65536.
bool ParsePort(std::string_view text, std::uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<std::uint16_t>(v);
  return true;
}

/// An endpoint as the kernel's socket id holds it: the address in network order (IPv4 in
/// the first word), the port in network order.
void ToId(const SocketEndpoint& e, bool v4, __be32 addr[4], __be16* port) {
  // Clears all four words first, because an IPv4 address fills just the first.
  std::memset(addr, 0, 16);
  if (v4) {
    std::memcpy(addr, &e.addr[12], 4);
  } else {
    std::memcpy(addr, e.addr.data(), 16);
  }
  *port = htons(e.port);
}

SocketEndpoint FromId(std::uint8_t family, const __be32 addr[4], __be16 port) {
  SocketEndpoint e;
  if (family == AF_INET) {
    e.addr[10] = e.addr[11] = 0xff;
    std::memcpy(&e.addr[12], addr, 4);
  } else {
    std::memcpy(e.addr.data(), addr, 16);
  }
  e.port = ntohs(port);
  return e;
}

util::Error Failure(const std::string& what) { return util::NewError("socket diagnostics: " + what); }

util::Error SystemFailure(const std::string& what, int err) { return Failure(what + ": " + util::SysErrorText(err)); }

}  // namespace

bool ParseSocketEndpoint(std::string_view text, SocketEndpoint* out) {
  const util::HostPortParts parts = util::SplitHostPort(text, util::HostPortRule::kAddress);
  if (!parts.has_port) return false;
  const std::string host(parts.host);
  SocketEndpoint e;
  // An IPv4 address goes straight into the last four bytes and the mapped prefix is added after.
  // If that parse fails, the IPv6 one writes all 16 bytes. The caller's endpoint is set only once
  // address and port are both good.
  if (inet_pton(AF_INET, host.c_str(), &e.addr[12]) == 1) {
    e.addr[10] = e.addr[11] = 0xff;
  } else if (inet_pton(AF_INET6, host.c_str(), e.addr.data()) != 1) {
    return false;
  }
  if (!ParsePort(parts.port, &e.port)) return false;
  *out = e;
  return true;
}

util::Result<SocketRow> LookUpSocket(const SocketEndpoint& local, const SocketEndpoint& remote) {
  // The query goes out as IPv4 only when both ends are mapped, since the IPv4 form keeps just the
  // last four bytes of each address and would cut a real IPv6 one.
  const bool v4 = IsMapped(local) && IsMapped(remote);
  const util::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return {{}, SystemFailure("cannot open a netlink socket", errno)};

  // One exact look-up (no dump): the kernel finds the socket by its ends in its hash.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = kSequence;
  request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  // Asks for all states; the unwanted ones are sorted out from the row in the reply.
  request.body.idiag_states = ~0u;
  ToId(local, v4, request.body.id.idiag_src, &request.body.id.idiag_sport);
  ToId(remote, v4, request.body.id.idiag_dst, &request.body.id.idiag_dport);
  // No cookie is known for the socket, and this value tells the kernel to match by the ends alone.
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    return {{}, SystemFailure("cannot send the query", errno)};
  }

  pollfd ready{fd.get(), POLLIN, 0};
  int polled;
  do {
    // A signal can interrupt the wait, which is no failure; each retry starts the full wait again.
    polled = ::poll(&ready, 1, kReplyWaitMillis);
  } while (polled < 0 && errno == EINTR);
  if (polled < 0) return {{}, SystemFailure("no reply", errno)};
  if (polled == 0) return {{}, Failure("no reply within a second")};
  alignas(nlmsghdr) char buffer[8192];
  sockaddr_nl sender{};
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // poll has reported the socket ready, and MSG_DONTWAIT keeps this read from blocking past the
  // time limit if there is nothing to read after all.
  const ssize_t got = ::recvmsg(fd.get(), &message, MSG_DONTWAIT);
  if (got < 0) return {{}, SystemFailure("cannot read the reply", errno)};
  if ((message.msg_flags & MSG_TRUNC) != 0) return {{}, Failure("the reply is longer than expected")};
  // Port id 0 is the kernel's own; other processes can have netlink sockets too, and a message
  // from one of them is no answer.
  if (sender.nl_pid != 0) return {{}, Failure("a reply that is not the kernel's")};

  // NLMSG_NEXT lowers this count as it steps, and NLMSG_OK uses it to keep a message's stated
  // length within the bytes received. Every path through the loop returns, so the first whole
  // message decides the result.
  auto left = static_cast<unsigned>(got);
  for (const auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != kSequence) return {{}, Failure("a reply to another query")};
    if (h->nlmsg_type == NLMSG_ERROR) {
      // The length is tested before the copy so that memcpy reads nothing beyond this message.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {{}, Failure("a truncated error reply")};
      nlmsgerr answer;
      std::memcpy(&answer, NLMSG_DATA(h), sizeof answer);
      // No such socket is a normal answer, not a failure: found stays false and the error is null.
      // Other codes come as negative errno values, hence the minus sign below.
      if (answer.error == -ENOENT) return {SocketRow{}, nullptr};
      return {{}, SystemFailure("the kernel refused the query", -answer.error)};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return {{}, Failure("a reply that is not a socket's row")};
    }
    inet_diag_msg row;
    std::memcpy(&row, NLMSG_DATA(h), sizeof row);
    if (row.idiag_family != AF_INET && row.idiag_family != AF_INET6) {
      return {{}, Failure("a row of address family " + std::to_string(row.idiag_family))};
    }
    // With no connection of these ends the kernel answers with a listener on the local end,
    // if there is one; a socket in TIME_WAIT is none any more (and shows uid 0).
    if (FromId(row.idiag_family, row.id.idiag_src, row.id.idiag_sport) != local ||
        FromId(row.idiag_family, row.id.idiag_dst, row.id.idiag_dport) != remote || row.idiag_state == kListen ||
        row.idiag_state == kTimeWait) {
      return {SocketRow{}, nullptr};
    }
    return {SocketRow{true, row.idiag_uid, row.idiag_inode}, nullptr};
  }
  // Reached when the bytes received hold no whole message, as with an empty reply. It is an error,
  // so that it is not taken for a socket that does not exist.
  return {{}, Failure("a reply without an answer")};
}

}  // namespace orvo::connectionpool
