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
#include "kesh/session.h"
#include "kesh/stream.h"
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

/// `n` look-ups that show `before` (the row before the accept), then `after`.
std::vector<SocketRow> AcceptedLate(SocketRow before, int n, SocketRow after) {
  std::vector<SocketRow> rows(n, before);
  rows.push_back(after);
  return rows;
}

/// This host's kernel as the check sees it: the look-up and our own end's state.
struct FakeKernel {
  SocketLookup look_up;
  PeerHungUpFn hung_up;
};

/// A kernel that shows the server's side of the connection from `client` to `server` as
/// `rows` in turn, the last one from then on (none: no such socket), our own end when
/// `own_end`, and nothing else. Once the server's side has been asked `hangs_up_at` times
/// (0: never), our end shows that the server closed or reset the connection.
FakeKernel Kernel(const std::string& server, const std::string& client, std::vector<SocketRow> rows,
                  bool own_end = true, std::size_t hangs_up_at = 0) {
  SocketEndpoint s, c;
  ParseSocketEndpoint(server, &s);
  ParseSocketEndpoint(client, &c);
  auto asked = std::make_shared<std::size_t>(0);
  return {[=](const SocketEndpoint& local, const SocketEndpoint& remote) -> util::Result<SocketRow> {
            if (local == s && remote == c) {
              const std::size_t i = (*asked)++;
              if (!rows.empty()) return {rows[std::min(i, rows.size() - 1)], nullptr};
            }
            if (own_end && local == c && remote == s) return {Row(geteuid(), 1), nullptr};
            return {SocketRow{}, nullptr};
          },
          [=] { return hangs_up_at != 0 && *asked >= hangs_up_at; }};
}

/// The pauses of one check, added up; no time passes.
struct Pauses {
  microseconds total{0};
  OwnerCheckPause Fn() {
    return [this](microseconds d) { total += d; };
  }
};

/// What a check came to.
enum class Verdict { kTalk, kRefuse, kNoAnswer };

TEST(ConnectionOwnerTest, TheServersSideDecidesOnceItIsAccepted) {
  ASSERT_NE(geteuid(), kOther);
  const std::string me = "127.0.0.1:40000";
  const std::string server = "127.0.0.1:27017";
  const std::string squatter =
      "belongs to uid 4242; it must belong to root or orvodb (the account that runs the server)";
  const std::string not_accepted =
      "127.0.0.1:27017 did not answer: the server's side of this connection (port 27017, from 127.0.0.1:40000) was "
      "not accepted within 1500 ms; nothing was sent";
  const std::string gone =
      "127.0.0.1:27017 did not answer: the server closed or reset this connection (port 27017, from "
      "127.0.0.1:40000) before its side could be checked; nothing was sent";
  const std::vector<SocketRow> none;
  struct Case {
    const char* name;
    std::string local, peer;
    std::vector<SocketRow> rows;  // the server's side, look-up by look-up
    std::string account;
    Verdict verdict;
    std::string text;  // a part of the refusal or of the finding that nobody answered
    bool own_end = true;
    std::size_t hangs_up_at = 0;  // the look-up of the server's side after which our end shows it gone
  };
  const Case cases[] = {
      {"root", me, server, {Row(0, kInode)}, "orvodb", Verdict::kTalk, ""},
      {"this process's own account", me, server, {Row(geteuid(), kInode)}, "", Verdict::kTalk, ""},
      {"the server's account", me, server, {Row(kNobody, kInode)}, "nobody", Verdict::kTalk, ""},
      {"another account",
       me,
       server,
       {Row(kOther, kInode)},
       "orvodb",
       Verdict::kRefuse,
       "Refusing to talk to 127.0.0.1:27017: the socket that accepted this connection on port 27017 " + squatter},
      // An accepted side that still exists decides, whatever our end shows: the server may
      // have closed its sending half only.
      {"the server's account accepts and half-closes",
       me,
       server,
       {Row(kNobody, kInode)},
       "nobody",
       Verdict::kTalk,
       "",
       true,
       1},
      {"a squatter accepts and half-closes",
       me,
       server,
       {Row(kOther, kInode)},
       "orvodb",
       Verdict::kRefuse,
       squatter,
       true,
       1},
      // Before 6.17 a connection not accepted yet shows uid 0 (root's) and inode 0; the
      // accept gives the accepter's uid and an inode.
      {"before 6.17: root's server accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(0, kInode)), "orvodb",
       Verdict::kTalk, ""},
      {"before 6.17: the server's account accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(kNobody, kInode)),
       "nobody", Verdict::kTalk, ""},
      {"before 6.17: a squatter accepts late", me, server, AcceptedLate(Row(0, 0), 3, Row(kOther, kInode)), "orvodb",
       Verdict::kRefuse, squatter},
      {"before 6.17: never accepted", me, server, {Row(0, 0)}, "orvodb", Verdict::kNoAnswer, not_accepted},
      // A server that accepts and closes at once (FIN) leaves an orphan: before 6.17 it
      // shows root with inode 0, from 6.17 on the accepter with inode 0.
      {"before 6.17: accepted and closed, an orphan",
       me,
       server,
       {Row(0, 0)},
       "orvodb",
       Verdict::kNoAnswer,
       gone,
       true,
       1},
      {"before 6.17: not accepted, then reset", me, server, AcceptedLate(Row(0, 0), 3, SocketRow{}), "orvodb",
       Verdict::kNoAnswer, gone, false, 4},
      // From 6.17 on it shows the listener's uid with inode 0 until the accept.
      {"6.17+: the server's account accepts late", me, server, AcceptedLate(Row(kNobody, 0), 3, Row(kNobody, kInode)),
       "nobody", Verdict::kTalk, ""},
      {"6.17+: a squatter accepts late", me, server, AcceptedLate(Row(kOther, 0), 3, Row(kOther, kInode)), "orvodb",
       Verdict::kRefuse, squatter},
      {"6.17+: this account's listener never accepts",
       me,
       server,
       {Row(geteuid(), 0)},
       "",
       Verdict::kNoAnswer,
       not_accepted},
      {"6.17+: accepted and closed, an orphan",
       me,
       server,
       {Row(kNobody, 0)},
       "nobody",
       Verdict::kNoAnswer,
       gone,
       true,
       1},
      {"6.17+: a squatter's orphan is no answer either",
       me,
       server,
       {Row(kOther, 0)},
       "orvodb",
       Verdict::kNoAnswer,
       gone,
       true,
       1},
      {"6.17+: not accepted, then reset", me, server, AcceptedLate(Row(kNobody, 0), 3, SocketRow{}), "nobody",
       Verdict::kNoAnswer, gone, false, 4},
      // A reset leaves neither end on any kernel; our own end's state tells it from a kernel
      // that shows nothing.
      {"reset at once, neither end shown", me, server, none, "orvodb", Verdict::kNoAnswer, gone, false, 1},
      {"no side for this connection", me, server, none, "orvodb", Verdict::kRefuse,
       "the server's side of this connection (port 27017, from 127.0.0.1:40000) is not among this host's sockets"},
      {"neither end shown", me, server, none, "orvodb", Verdict::kRefuse,
       "this host's kernel shows neither end of this connection (from 127.0.0.1:40000)", false},
      {"IPv6 loopback", "[::1]:40000", "[::1]:27017", {Row(0, kInode)}, "orvodb", Verdict::kTalk, ""},
      {"a server elsewhere is not checked", "10.0.0.5:40000", "10.1.2.3:27017", none, "orvodb", Verdict::kTalk, ""},
      {"a server elsewhere, neither end shown", "10.0.0.5:40000", "10.1.2.3:27017", none, "orvodb", Verdict::kRefuse,
       "shows neither end of this connection", false},
      {"a server elsewhere that reset", "10.0.0.5:40000", "10.1.2.3:27017", none, "orvodb", Verdict::kNoAnswer,
       "10.1.2.3:27017 did not answer: the server closed or reset this connection", false, 1},
      {"this host by its own address",
       "10.0.0.5:40000",
       "10.0.0.5:27017",
       {Row(kOther, kInode)},
       "orvodb",
       Verdict::kRefuse,
       squatter},
      {"this host by its own address, accepted late", "10.0.0.5:40000", "10.0.0.5:27017",
       AcceptedLate(Row(0, 0), 2, Row(0, kInode)), "orvodb", Verdict::kTalk, ""},
      {"addresses that are no addresses",
       "localhost:40000",
       server,
       {Row(0, kInode)},
       "orvodb",
       Verdict::kRefuse,
       "the connection's addresses (localhost:40000, 127.0.0.1:27017) cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pauses pauses;
    const FakeKernel kernel = Kernel(c.peer, c.local, c.rows, c.own_end, c.hangs_up_at);
    const util::Error err = CheckConnectionOwner(c.local, c.peer, c.account, kernel.look_up, kernel.hung_up,
                                                 pauses.Fn());
    switch (c.verdict) {
      case Verdict::kTalk: EXPECT_FALSE(err) << err.Text(); break;
      case Verdict::kRefuse:
        EXPECT_THAT(err.Text(), HasSubstr(c.text));
        EXPECT_EQ(err.As<kesh::NotAnsweredError>(), nullptr) << "a refusal stops the run";
        break;
      case Verdict::kNoAnswer:
        EXPECT_THAT(err.Text(), HasSubstr(c.text));
        EXPECT_NE(err.As<kesh::NotAnsweredError>(), nullptr) << "told apart by its kind";
        break;
    }
    // The wait is bounded; a side that never gets an inode is waited for to the end, and one
    // that is gone is not waited for any longer.
    EXPECT_LE(pauses.total, kAcceptWait + microseconds(100'000));
    if (c.text == not_accepted) {
      EXPECT_GE(pauses.total, kAcceptWait);
    }
    if (c.hangs_up_at != 0) {
      EXPECT_LT(pauses.total, kAcceptWait);
    }
  }
}

// A server that resets at once may beat the stream to its address: gone, that is no answer;
// an address that cannot be told of a live connection is still refused.
TEST(ConnectionOwnerTest, AnAddressLostToAResetIsNoAnswer) {
  const SocketLookup never_asked = [](const SocketEndpoint&, const SocketEndpoint&) -> util::Result<SocketRow> {
    ADD_FAILURE() << "no look-up without both addresses";
    return {SocketRow{}, nullptr};
  };
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "reset" : "still open");
    Pauses pauses;
    const util::Error err = CheckConnectionOwner(
        "127.0.0.1:40000", "?", "orvodb", never_asked, [gone] { return gone; }, pauses.Fn());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.As<kesh::NotAnsweredError>() != nullptr, gone) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr(gone ? "before its address could be read; nothing was sent"
                                           : "the connection's addresses (127.0.0.1:40000, ?) cannot be told"));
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
    const SocketLookup shown = Kernel(c.peer, c.local, c.rows).look_up;
    auto asked = std::make_shared<int>(0);
    const SocketLookup failing = [&c, &shown, asked](const SocketEndpoint& l,
                                                     const SocketEndpoint& r) -> util::Result<SocketRow> {
      if ((*asked)++ == c.fails_at) return {{}, util::NewError("socket diagnostics: a reply without an answer")};
      return shown(l, r);
    };
    Pauses pauses;
    const util::Error err = CheckConnectionOwner(
        c.local, c.peer, "orvodb", failing, [] { return false; }, pauses.Fn());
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

/// The check on a pending connection with this host's kernel, our end's state included.
util::Error CheckOnThisHost(const Pending& p) {
  const int fd = p.client.get();
  return CheckConnectionOwner(p.local, p.peer, "", LookUpSocket, [fd] { return kesh::PeerHungUp(fd); });
}

// This host's kernel, whichever it is: a server of this account that accepts 50 ms late is
// talked to; one that accepts and closes or resets before the check, or never accepts, did
// not answer (the last once the wait is over).
TEST(ConnectionOwnerTest, ThisHostsKernelIsWaitedForUntilTheAccept) {
  Pending late = Connect();
  util::UniqueFd accepted;
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    accepted.reset(::accept4(late.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  });
  const util::Error err = CheckOnThisHost(late);
  server.join();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(accepted.valid());

  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "accepted and reset" : "accepted and closed");
    Pending closed = Connect();
    util::UniqueFd side(::accept4(closed.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(side.valid());
    if (reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(side.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    side.reset();
    const util::Error gone = CheckOnThisHost(closed);
    EXPECT_THAT(gone.Text(), HasSubstr("did not answer: the server closed or reset this connection"));
    EXPECT_NE(gone.As<kesh::NotAnsweredError>(), nullptr);
  }

  Pending never = Connect();
  const util::Error silent = CheckOnThisHost(never);
  EXPECT_THAT(silent.Text(), HasSubstr("was not accepted within 1500 ms"));
  EXPECT_NE(silent.As<kesh::NotAnsweredError>(), nullptr);
}

}  // namespace connection_owner_test
}  // namespace orvo::connectionpool
