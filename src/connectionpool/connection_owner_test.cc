// The connection-owner check: socket tables as the kernel writes them, given through the
// seam, and this host's own tables with real sockets.
#include "connectionpool/connection_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "connectionpool/testing/pool_testing.h"
#include "kesh/stream.h"
#include "kesh/testserver/server.h"
#include "util/base/unique_fd.h"

namespace orvo::connectionpool {
namespace connection_owner_test {

using ::testing::HasSubstr;

/// An account that is neither root nor the test's own.
constexpr std::uint32_t kOther = 4242;

using test_support::Accepted;
using test_support::Listening;
using test_support::Socket;
using test_support::Tables;

TEST(ConnectionOwnerTest, OnlyTheSideOfThisConnectionDecides) {
  ASSERT_NE(geteuid(), kOther);
  const std::string me = "127.0.0.1:40000";
  const std::string server = "127.0.0.1:27017";
  struct Case {
    const char* name;
    std::string local, peer;
    std::vector<Socket> sockets;
    std::string account;
    const char* refusal;  // nullptr: the peer may be talked to
  };
  const Case cases[] = {
      {"root", me, server, {Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, 0)}, "orvodb", nullptr},
      {"this process's own account",
       me,
       server,
       {Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, geteuid())},
       "",
       nullptr},
      {"the server's account",
       me,
       server,
       {Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, 65534)},
       "nobody",
       nullptr},
      {"another account",
       me,
       server,
       {Listening("127.0.0.1", 27017, 0), Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, kOther)},
       "orvodb",
       "Refusing to talk to 127.0.0.1:27017: the socket that accepted this connection on port 27017 belongs to uid "
       "4242; it must belong to root or orvodb (the account that runs the server)"},
      {"a squatter that closed its listener: root's listener now holds the port",
       me,
       server,
       {Listening("0.0.0.0", 27017, 0), Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, kOther)},
       "",
       "belongs to uid 4242; it must belong to root or this process's own account"},
      {"a listener of another account that never got the connection",
       me,
       server,
       {Listening("::", 27017, kOther), Listening("0.0.0.0", 27017, 0),
        Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, 0)},
       "orvodb",
       nullptr},
      {"another connection of another account to the same port",
       me,
       server,
       {Accepted("127.0.0.1", 27017, "127.0.0.1", 40001, kOther), Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, 0)},
       "orvodb",
       nullptr},
      {"an IPv4 connection accepted by a dual-stack socket",
       me,
       server,
       {Accepted("::ffff:127.0.0.1", 27017, "::ffff:127.0.0.1", 40000, kOther)},
       "orvodb",
       "belongs to uid 4242"},
      {"IPv6 loopback", "[::1]:40000", "[::1]:27017", {Accepted("::1", 27017, "::1", 40000, 0)}, "orvodb", nullptr},
      {"a connection in TIME_WAIT vouches for nothing",
       me,
       server,
       {Accepted("127.0.0.1", 27017, "127.0.0.1", 40000, 0, 0x06)},
       "orvodb",
       "the server's side of this connection (port 27017, from 127.0.0.1:40000) is not to be found"},
      {"a listener alone is not this connection",
       me,
       server,
       {Listening("127.0.0.1", 27017, 0)},
       "orvodb",
       "is not to be found in this host's socket tables"},
      {"a server elsewhere is not checked",
       "10.0.0.5:40000",
       "10.1.2.3:27017",
       {Listening("0.0.0.0", 27017, kOther)},
       "orvodb",
       nullptr},
      {"this host by its own address",
       "10.0.0.5:40000",
       "10.0.0.5:27017",
       {Accepted("10.0.0.5", 27017, "10.0.0.5", 40000, kOther)},
       "orvodb",
       "belongs to uid 4242"},
      {"this host by its own address, its side not found",
       "10.0.0.5:40000",
       "10.0.0.5:27017",
       {},
       "orvodb",
       "is not to be found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Error err = CheckConnectionOwner(c.local, c.peer, c.account, Tables(c.sockets));
    if (c.refusal == nullptr) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err.Text(), HasSubstr(c.refusal));
    }
  }
}

TEST(ConnectionOwnerTest, TablesThatCannotBeReadRefuseThePeer) {
  const std::map<std::string, SocketTableReader> readers = {
      {"cannot be read",
       [](const std::string&) -> util::Result<std::string> {
         return {"", util::NewError("permission denied")};
       }},
      {"a line that is not the kernel's",
       [](const std::string&) -> util::Result<std::string> {
         return {"header\n 0: 0100007F 0A\n", nullptr};
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    const util::Error err = CheckConnectionOwner("127.0.0.1:40000", "127.0.0.1:27017", "orvodb", read);
    EXPECT_THAT(err.Text(), HasSubstr("Refusing to talk to 127.0.0.1:27017: this host's socket table cannot be read"));
  }
}

/// A listening socket on [::]:0 that takes IPv4 connections too; its port in *port.
util::UniqueFd DualStackListener(int* port) {
  util::UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  const int off = 0;
  setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  socklen_t len = sizeof a;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 4) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return util::UniqueFd();
  }
  *port = ntohs(a.sin6_port);
  return fd;
}

// This host's own tables: the server's side of a real connection is found, also when a
// dual-stack socket accepted an IPv4 connection (its row is in tcp6, the address mapped);
// an address nothing answers on has no side to find.
TEST(ConnectionOwnerTest, ReadsThisHostsOwnTables) {
  kesh::testserver::Server server;
  ASSERT_FALSE(server.Start());
  auto [stream, err] = kesh::DialTcp(server.Addr(), kesh::Deadline::After(std::chrono::seconds(5)));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(CheckConnectionOwner(stream->LocalAddr(), stream->RemoteAddr(), "", ReadSocketTable));
  EXPECT_THAT(CheckConnectionOwner(stream->LocalAddr(), "127.0.0.1:" + std::to_string(test_support::FreePort()), "",
                                   ReadSocketTable)
                  .Text(),
              HasSubstr("is not to be found in this host's socket tables"));

  int port = 0;
  util::UniqueFd dual = DualStackListener(&port);
  if (!dual.valid()) GTEST_SKIP() << "no IPv6 here";
  auto [v4, verr] = kesh::DialTcp("127.0.0.1:" + std::to_string(port), kesh::Deadline::After(std::chrono::seconds(5)));
  ASSERT_FALSE(verr) << verr.Text();
  EXPECT_FALSE(CheckConnectionOwner(v4->LocalAddr(), v4->RemoteAddr(), "", ReadSocketTable));
}

}  // namespace connection_owner_test
}  // namespace orvo::connectionpool
