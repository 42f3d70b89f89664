// The connection-owner check: the server's side of a connection as each kernel shows it,
// given through the look-up seam, and this host's own kernel with real sockets.
#include "connectionpool/connection_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "connectionpool/testing/pool_testing.h"
#include "util/base/unique_fd.h"

namespace orvo::connectionpool {
namespace connection_owner_test {

using ::testing::HasSubstr;
using std::chrono::microseconds;

/// An account that is neither root nor the test's own, and the account nobody.
constexpr std::uint32_t kOther = 4242;
constexpr std::uint32_t kNobody = 65534;
constexpr std::uint32_t kInode = 77;

SocketRow Row(std::uint32_t uid, std::uint32_t inode) { return {true, uid, inode}; }

/// `n` look-ups that show the row before the accept, then `after`.
std::vector<SocketRow> AcceptedLate(SocketRow before, int n, SocketRow after) {
  std::vector<SocketRow> rows(n, before);
  rows.push_back(after);
  return rows;
}

/// A kernel that shows the server's side of the connection from `client` to `server` as
/// `rows` in turn, the last one from then on (none: no such socket), our own end when
/// `own_end`, and nothing else.
SocketLookup Kernel(const std::string& server, const std::string& client, std::vector<SocketRow> rows,
                    bool own_end = true) {
  SocketEndpoint s, c;
  ParseSocketEndpoint(server, &s);
  ParseSocketEndpoint(client, &c);
  auto asked = std::make_shared<std::size_t>(0);
  return [=](const SocketEndpoint& local, const SocketEndpoint& remote) -> util::Result<SocketRow> {
    if (local == s && remote == c && !rows.empty()) return {rows[std::min((*asked)++, rows.size() - 1)], nullptr};
    if (own_end && local == c && remote == s) return {Row(geteuid(), 1), nullptr};
    return {SocketRow{}, nullptr};
  };
}

/// The pauses of one check, added up; no time passes.
struct Pauses {
  microseconds total{0};
  OwnerCheckPause Fn() {
    return [this](microseconds d) { total += d; };
  }
};

TEST(ConnectionOwnerTest, TheServersSideDecidesOnceItIsAccepted) {
  ASSERT_NE(geteuid(), kOther);
  const std::string me = "127.0.0.1:40000";
  const std::string server = "127.0.0.1:27017";
  const std::string squatter =
      "belongs to uid 4242; it must belong to root or orvodb (the account that runs the server)";
  const std::string not_accepted =
      "the server's side of this connection (port 27017, from 127.0.0.1:40000) was not "
      "accepted within 1500 ms, so its owner cannot be checked; it must belong to ";
  struct Case {
    const char* name;
    std::string local, peer;
    std::vector<SocketRow> rows;  // the server's side, look-up by look-up
    std::string account;
    std::string refusal;  // empty: the peer may be talked to
    bool own_end = true;
  };
  const Case cases[] = {
      {"root", me, server, {Row(0, kInode)}, "orvodb", ""},
      {"this process's own account", me, server, {Row(geteuid(), kInode)}, "", ""},
      {"the server's account", me, server, {Row(kNobody, kInode)}, "nobody", ""},
      {"another account",
       me,
       server,
       {Row(kOther, kInode)},
       "orvodb",
       "Refusing to talk to 127.0.0.1:27017: the socket that accepted this connection on port 27017 " + squatter},
      // Before 6.17 a connection not accepted yet shows uid 0 (root's) and inode 0; the
      // accept gives the accepter's uid and an inode.
      {"before 6.17: root's server accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(0, kInode)), "orvodb", ""},
      {"before 6.17: the server's account accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(kNobody, kInode)),
       "nobody", ""},
      {"before 6.17: a squatter accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(kOther, kInode)), "orvodb",
       squatter},
      {"before 6.17: never accepted", me, server, {Row(0, 0)}, "orvodb", not_accepted + "root or orvodb"},
      // From 6.17 on it shows the listener's uid with inode 0 until the accept.
      {"6.17+: the server's account accepts late", me, server, AcceptedLate(Row(kNobody, 0), 3, Row(kNobody, kInode)),
       "nobody", ""},
      {"6.17+: a squatter accepts late", me, server, AcceptedLate(Row(kOther, 0), 3, Row(kOther, kInode)), "orvodb",
       squatter},
      {"6.17+: this account's listener never accepts",
       me,
       server,
       {Row(geteuid(), 0)},
       "",
       not_accepted + "root or this process's own account"},
      {"no side for this connection",
       me,
       server,
       {},
       "orvodb",
       "the server's side of this connection (port 27017, from 127.0.0.1:40000) is not among this host's sockets"},
      {"neither end shown",
       me,
       server,
       {},
       "orvodb",
       "this host's kernel shows neither end of this connection (from 127.0.0.1:40000)",
       false},
      {"IPv6 loopback", "[::1]:40000", "[::1]:27017", {Row(0, kInode)}, "orvodb", ""},
      {"a server elsewhere is not checked", "10.0.0.5:40000", "10.1.2.3:27017", {}, "orvodb", ""},
      {"a server elsewhere, neither end shown",
       "10.0.0.5:40000",
       "10.1.2.3:27017",
       {},
       "orvodb",
       "shows neither end of this connection",
       false},
      {"this host by its own address", "10.0.0.5:40000", "10.0.0.5:27017", {Row(kOther, kInode)}, "orvodb", squatter},
      {"this host by its own address, accepted late", "10.0.0.5:40000", "10.0.0.5:27017",
       AcceptedLate(Row(0, 0), 2, Row(0, kInode)), "orvodb", ""},
      {"addresses that are no addresses",
       "localhost:40000",
       server,
       {Row(0, kInode)},
       "orvodb",
       "the connection's addresses (localhost:40000, 127.0.0.1:27017) cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pauses pauses;
    const util::Error err = CheckConnectionOwner(c.local, c.peer, c.account, Kernel(c.peer, c.local, c.rows, c.own_end),
                                                 pauses.Fn());
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err.Text(), HasSubstr(c.refusal));
    }
    // The wait is bounded, and a side that never gets an inode is waited for to the end.
    EXPECT_LE(pauses.total, kAcceptWait + microseconds(100'000));
    if (c.refusal.starts_with(not_accepted)) {
      EXPECT_GE(pauses.total, kAcceptWait);
    }
  }
}

// A kernel that cannot be asked, at the first look-up, while waiting for the accept, or for
// our own end, refuses the peer.
TEST(ConnectionOwnerTest, ALookUpThatFailsRefusesThePeer) {
  struct Case {
    const char* name;
    std::string local, peer;
    std::vector<SocketRow> rows;
    int fails_at;  // the look-up that fails, counting from 0
  };
  const Case cases[] = {
      {"the first look-up", "127.0.0.1:40000", "127.0.0.1:27017", {Row(0, kInode)}, 0},
      {"while waiting for the accept", "127.0.0.1:40000", "127.0.0.1:27017", {Row(0, 0)}, 2},
      {"for our own end", "10.0.0.5:40000", "10.1.2.3:27017", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SocketLookup shown = Kernel(c.peer, c.local, c.rows);
    auto asked = std::make_shared<int>(0);
    const SocketLookup failing = [&c, &shown, asked](const SocketEndpoint& l,
                                                     const SocketEndpoint& r) -> util::Result<SocketRow> {
      if ((*asked)++ == c.fails_at) return {{}, util::NewError("socket diagnostics: a reply without an answer")};
      return shown(l, r);
    };
    Pauses pauses;
    const util::Error err = CheckConnectionOwner(c.local, c.peer, "orvodb", failing, pauses.Fn());
    EXPECT_EQ(err.Text(), "Refusing to talk to " + c.peer +
                              ": this host's kernel cannot be asked who holds the server's side of this connection, "
                              "so the owner of port 27017 cannot be checked: socket diagnostics: a reply without an "
                              "answer");
  }
}

/// A listener on 127.0.0.1 and a connection to it that nobody has accepted yet.
struct Pending {
  util::UniqueFd listener, client;
  std::string local, peer;
};
Pending Connect() {
  Pending p;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  p.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(p.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(p.listener.get(), 4), 0);
  EXPECT_EQ(::getsockname(p.listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  p.peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  p.client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::getsockname(p.client.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  p.local = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  return p;
}

// This host's kernel, whichever it is: a server of this account that accepts 50 ms late is
// talked to; one that never accepts is refused once the wait is over.
TEST(ConnectionOwnerTest, ThisHostsKernelIsWaitedForUntilTheAccept) {
  Pending late = Connect();
  util::UniqueFd accepted;
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    accepted.reset(::accept4(late.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  });
  const util::Error err = CheckConnectionOwner(late.local, late.peer, "", LookUpSocket);
  server.join();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(accepted.valid());

  Pending never = Connect();
  EXPECT_THAT(CheckConnectionOwner(never.local, never.peer, "", LookUpSocket).Text(),
              HasSubstr("was not accepted within 1500 ms"));
}

}  // namespace connection_owner_test
}  // namespace orvo::connectionpool
