// The listener-owner check: socket tables as the kernel writes them, given through the
// seam, and this host's own tables with a real listener.
#include "connectionpool/listener_owner.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "connectionpool/pool_testing.h"
#include "kesh/testserver/server.h"

namespace orvo::connectionpool {
namespace listener_owner_test {

using ::testing::HasSubstr;

/// An account that is neither root nor the test's own.
constexpr std::uint32_t kOther = 4242;

using test_support::Listening;
using test_support::Socket;
using test_support::Tables;

// Each case gives the two ends of a connection, the sockets on the host and the server's account,
// and expects either no error or a piece of the error's text. No connection is opened: the ends
// are plain strings.
TEST(ListenerOwnerTest, ALoginGoesOnlyToASocketOfRootOurselvesOrTheServersAccount) {
  // The refusals below need a uid that is not the test's own. Run as uid 4242, those sockets would
  // count as this process's and the logins would be let through.
  ASSERT_NE(geteuid(), kOther);
  const std::string me = "127.0.0.1:40000";
  struct Case {
    const char* name;
    std::string local, peer;
    std::vector<Socket> sockets;
    std::string account;
    const char* refusal;  // nullptr: the login may go
  };
  // The "nobody" case needs an account of that name with uid 65534 on the machine running the
  // test, since the table holds the number and the check is given the name. In the last case the
  // second socket is the server's side of the connection, with the case's local end as its remote
  // one; it shows that a peer without a loopback address is on this host.
  const Case cases[] = {
      {"root", me, "127.0.0.1:27017", {Listening("127.0.0.1", 27017, 0)}, "orvodb", nullptr},
      {"this process's own account", me, "127.0.0.1:27017", {Listening("127.0.0.1", 27017, geteuid())}, "", nullptr},
      {"the server's account", me, "127.0.0.1:27017", {Listening("127.0.0.1", 27017, 65534)}, "nobody", nullptr},
      {"another account",
       me,
       "127.0.0.1:27017",
       {Listening("127.0.0.1", 27017, kOther)},
       "orvodb",
       "Refusing to log in to 127.0.0.1:27017: the socket listening on port 27017 belongs to uid 4242; it must "
       "belong to root or orvodb (the account that runs the server)"},
      {"127.0.1.1 held by another account beside the server on 127.0.0.1",
       me,
       "127.0.1.1:27017",
       {Listening("127.0.0.1", 27017, 0), Listening("127.0.1.1", 27017, kOther)},
       "orvodb",
       "the socket listening on port 27017 belongs to uid 4242"},
      {"a wildcard listener",
       me,
       "127.0.1.1:27017",
       {Listening("0.0.0.0", 27017, kOther)},
       "orvodb",
       "belongs to uid 4242"},
      {"an IPv6 wildcard listener takes IPv4 too",
       me,
       "127.0.0.1:27017",
       {Listening("::", 27017, kOther)},
       "",
       "belongs to uid 4242; it must belong to root or this process's own account"},
      {"IPv6 loopback", "[::1]:40000", "[::1]:27017", {Listening("::1", 27017, 0)}, "orvodb", nullptr},
      {"a listener of another port only",
       me,
       "127.0.0.1:27017",
       {Listening("127.0.0.1", 27018, 0)},
       "orvodb",
       "no socket listening on port 27017 is to be found on this host"},
      {"a server elsewhere is not checked",
       "10.0.0.5:40000",
       "10.1.2.3:27017",
       {Listening("0.0.0.0", 27017, kOther)},
       "orvodb",
       nullptr},
      {"this host by its own address: the other end is in the table",
       "10.0.0.5:40000",
       "10.0.0.5:27017",
       {Listening("0.0.0.0", 27017, kOther), {"10.0.0.5", 27017, "10.0.0.5", 40000, 0x01, kOther}},
       "orvodb",
       "belongs to uid 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tables puts sockets with a colon in their local address into the tcp6 table and the others
    // into tcp, so the "::" listener is found only if the check reads tcp6 for an IPv4 peer too.
    const util::Error err = CheckListenerOwner(c.local, c.peer, c.account, Tables(c.sockets));
    if (c.refusal == nullptr) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(err.Text(), HasSubstr(c.refusal));
    }
  }
}

// An unreadable table needs its own message: taken as empty, it would be reported as a port
// without a listener, which hides the cause.
TEST(ListenerOwnerTest, TablesThatCannotBeReadRefuseTheLogin) {
  const std::map<std::string, SocketTableReader> readers = {
      {"cannot be read",
       [](const std::string&) -> util::Result<std::string> {
         return {"", util::NewError("permission denied")};
       }},
      {"a line that is not the kernel's",
       [](const std::string&) -> util::Result<std::string> {
         // The row has an address without a port and too few fields. It must fail the read,
         // because skipping it could hide a listener.
         return {"header\n 0: 0100007F 0A\n", nullptr};
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    const util::Error err = CheckListenerOwner("127.0.0.1:40000", "127.0.0.1:27017", "orvodb", read);
    EXPECT_THAT(err.Text(),
                HasSubstr("Refusing to log in to 127.0.0.1:27017: this host's socket table cannot be read"));
  }
}

// This host's own tables: the test's own listener is found, and with it its owner.
TEST(ListenerOwnerTest, ReadsThisHostsOwnTables) {
  // The server runs inside the test process, so its listening socket has this process's uid and
  // passes although no account is given.
  kesh::testserver::Server server;
  ASSERT_FALSE(server.Start());
  EXPECT_FALSE(CheckListenerOwner("127.0.0.1:40000", server.Addr(), "", ReadSocketTable));
  // FreePort binds a port, notes its number and closes it again. The refusal for it shows that the
  // real tables were searched, not just accepted.
  const std::string closed = "127.0.0.1:" + std::to_string(test_support::FreePort());
  EXPECT_THAT(CheckListenerOwner("127.0.0.1:40000", closed, "", ReadSocketTable).Text(),
              HasSubstr("no socket listening on port"));
}

}  // namespace listener_owner_test
}  // namespace orvo::connectionpool
