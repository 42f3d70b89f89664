// The socket look-up against this host's own kernel: what it shows of real loopback
// connections before and after the accept, and what it must not take for a connection.
#include "connectionpool/socket_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "util/base/unique_fd.h"

namespace orvo::connectionpool {
namespace socket_lookup_test {

/// Both ends of a connection on loopback; `accepted` is invalid until Accept.
struct Connection {
  util::UniqueFd listener, client, accepted;
  SocketEndpoint server, local;  // the listener's address, the client's end
  void Accept() { accepted.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

SocketEndpoint EndpointOf(int fd, bool peer) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  (void)(peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
              : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
  }
  SocketEndpoint e;
  const std::string text = a.ss_family == AF_INET ? std::string(host) + ":" + std::to_string(port)
                                                  : "[" + std::string(host) + "]:" + std::to_string(port);
  EXPECT_TRUE(ParseSocketEndpoint(text, &e)) << text;
  return e;
}

/// A connection to a listener on `addr` (of `family`); false when it cannot be made.
bool Connect(int family, const char* addr, bool dual_stack, Connection* c) {
  sockaddr_storage a{};
  socklen_t len;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    v4->sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &v4->sin_addr);
    len = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, addr, &v6->sin6_addr);
    len = sizeof *v6;
  }
  c->listener.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int v6only = dual_stack ? 0 : 1;
  if (family == AF_INET6) ::setsockopt(c->listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  if (::bind(c->listener.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(c->listener.get(), 4) != 0) {
    return false;
  }
  ::getsockname(c->listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  if (dual_stack) {  // dialled over IPv4
    auto port = reinterpret_cast<sockaddr_in6*>(&a)->sin6_port;
    a = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    v4->sin_family = AF_INET;
    v4->sin_port = port;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *v4;
  }
  c->client.reset(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(c->client.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) return false;
  c->server = EndpointOf(c->client.get(), true);
  c->local = EndpointOf(c->client.get(), false);
  return true;
}

// Both ends of an accepted connection show this process's uid and an inode, over IPv4,
// IPv6, and IPv4 accepted by a dual-stack listener (whose side is an IPv6 socket).
TEST(SocketLookupTest, BothEndsOfAnAcceptedConnection) {
  const struct {
    const char* name;
    int family;
    const char* addr;
    bool dual_stack;
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", false},
      {"IPv6", AF_INET6, "::1", false},
      {"IPv4 to a dual-stack listener", AF_INET6, "::", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    if (!Connect(c.family, c.addr, c.dual_stack, &conn)) {
      if (c.family == AF_INET6) continue;  // no IPv6 here
      FAIL() << "cannot connect";
    }
    conn.Accept();
    for (const auto& [local, remote] : {std::pair{conn.server, conn.local}, std::pair{conn.local, conn.server}}) {
      auto [row, err] = LookUpSocket(local, remote);
      ASSERT_FALSE(err) << err.Text();
      EXPECT_TRUE(row.found);
      EXPECT_EQ(row.uid, geteuid());
      EXPECT_NE(row.inode, 0u);
    }
  }
}

// Before the accept the server's side is there without an inode; the uid it shows depends
// on the kernel (0 before 6.17, the listener's from 6.17 on), so only the inode is relied on.
TEST(SocketLookupTest, TheServersSideHasNoInodeBeforeTheAccept) {
  Connection conn;
  ASSERT_TRUE(Connect(AF_INET, "127.0.0.1", false, &conn));
  auto [row, err] = LookUpSocket(conn.server, conn.local);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(row.found);
  EXPECT_EQ(row.inode, 0u);
  EXPECT_TRUE(row.uid == 0 || row.uid == geteuid()) << row.uid;
  conn.Accept();
  EXPECT_NE(LookUpSocket(conn.server, conn.local).value.inode, 0u);
}

// Without a connection of these ends the kernel answers with the listener on the local end;
// that is no connection. Nor is a socket in TIME_WAIT.
TEST(SocketLookupTest, AListenerOrTimeWaitIsNoConnection) {
  Connection conn;
  ASSERT_TRUE(Connect(AF_INET, "127.0.0.1", false, &conn));
  conn.Accept();
  SocketEndpoint stranger = conn.local;
  stranger.port = static_cast<std::uint16_t>(stranger.port == 65535 ? 1024 : stranger.port + 1);
  auto [listener, err] = LookUpSocket(conn.server, stranger);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(listener.found);

  // The client closes first, so its end waits in TIME_WAIT once the server closes too.
  conn.client.reset();
  conn.accepted.reset();
  auto [closed, cerr] = LookUpSocket(conn.local, conn.server);
  ASSERT_FALSE(cerr) << cerr.Text();
  EXPECT_FALSE(closed.found);
}

TEST(SocketLookupTest, EndpointsAsStreamsGiveThem) {
  const struct {
    const char* text;
    bool ok;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:27017", true, 27017}, {"[::1]:5", true, 5},       {"[::ffff:10.0.0.1]:1", true, 1},
      {"localhost:27017", false, 0},    {"127.0.0.1", false, 0},    {"127.0.0.1:65536", false, 0},
      {"127.0.0.1:", false, 0},         {"127.0.0.1:+5", false, 0}, {"[::1]", false, 0},
  };
  for (const auto& c : cases) {
    SocketEndpoint e;
    EXPECT_EQ(ParseSocketEndpoint(c.text, &e), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.port, c.port) << c.text;
    }
  }
  SocketEndpoint v4, mapped;
  ASSERT_TRUE(ParseSocketEndpoint("10.0.0.1:1", &v4) && ParseSocketEndpoint("[::ffff:10.0.0.1]:1", &mapped));
  EXPECT_EQ(v4, mapped);  // one form for IPv4, as the kernel shows a dual-stack socket's ends
}

}  // namespace socket_lookup_test
}  // namespace orvo::connectionpool
