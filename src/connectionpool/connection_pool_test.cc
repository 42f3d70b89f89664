// The pool and its dialling against the loopback test server, with a fake clock and a
// fake sweeper sleep where time matters.
#include "connectionpool/connection_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "config/authconfig/auth_config.h"
#include "connectionpool/testing/pool_testing.h"
#include "kesh/testserver/private_names.h"
#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"
#include "util/base/unique_fd.h"
#include "util/error_classification.h"
#include "util/testing/log_capture.h"
#include "util/testing/unprivileged.h"

namespace orvo::connectionpool {
namespace connection_pool_test {

using namespace std::chrono_literals;
using config::authconfig::NewAuthInfo;
using global::globalauth::KnownIdentities;
using kesh::testserver::Fault;
using kesh::testserver::Server;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_support::FakeClock;
using test_support::FreePort;
using test_support::Target;

util::Error Ping(Connection& c) { return c.Session()->Ping(); }

/// Seams whose sweeper never sweeps, for pools whose other seams point into the test.
PoolSeams NoSweeps() {
  PoolSeams seams;
  seams.sleep = [](Duration) {
    while (true) std::this_thread::sleep_for(24h);
  };
  return seams;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    target_ = Target(server_.Addr());
    KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  }
  util::Error PingThrough(ConnectionPool* pool, const core::ConnParams& target,
                          core::SessionType st = core::DirectSession, bool failFast = true) {
    return WithConnectionFor(pool, &target, st, failFast, "admin", Ping, nullptr);
  }

  test_support::FreshIdentities identities_;
  Server server_;
  core::ConnParams target_;
};

TEST_F(PoolTest, ReusesASessionWhileItsIdentityIsStillPreferred) {
  auto pool = ConnectionPool::NewConnectionPool();
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_EQ(server_.Commands("isMaster"), 1);
  EXPECT_EQ(server_.Commands("ping"), 2);
  // Separate keys: another session kind and another fail-fast flag dial their own.
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::StrongSession));
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, false));
  EXPECT_EQ(server_.Connections(), 3);
}

TEST_F(PoolTest, LogsInWithTheFirstWorkingIdentityAndRedialsWhenThePreferenceChanges) {
  server_.AddUser("admin", "drovant", "right-pw");
  auto wrong = NewAuthInfo("drovant", "wrong-pw", "admin", "", "");
  auto right = NewAuthInfo("drovant2", "right-pw", "admin", "", "");
  server_.AddUser("admin", "drovant2", "right-pw");
  KnownIdentities()->AddIdentity(wrong);
  KnownIdentities()->AddIdentity(right);
  auto pool = ConnectionPool::NewConnectionPool();

  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.FailedLogins(), 1);
  EXPECT_EQ(server_.Logins("drovant2", "SCRAM-SHA-1"), 1);
  EXPECT_EQ(KnownIdentities()->GetPreference(target_), right);

  // Reused while the preference is that very entry.
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 2);  // one for the failed login, one kept

  // An equal but different entry is not the same identity: the session is dialled again.
  auto equalCopy = std::make_shared<const config::authconfig::AuthInfo>(*right);
  KnownIdentities()->SetPreference(target_, equalCopy);
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 3);
  EXPECT_EQ(server_.Logins("drovant2", "SCRAM-SHA-1"), 2);
}

TEST_F(PoolTest, UnreachableServerIsDownWithSessionIsNil) {
  auto pool = ConnectionPool::NewConnectionPool();
  const core::ConnParams nobody = Target("127.0.0.1:" + std::to_string(FreePort()));
  CheckoutResult co = checkOutConnection(pool.get(), &nobody, core::DirectSession, true, nullptr);
  EXPECT_TRUE(co.down);
  EXPECT_FALSE(co.err);
  const util::Error err = PingThrough(pool.get(), nobody);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), EndsWith(" : Session is nil."));
  EXPECT_TRUE(util::IsNilSessionErr(err));
  // Neither checkout added a key to the table.
  ::testing::internal::CaptureStdout();
  pool->PrintMe();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(PoolTest, FailingFunctionDisposesOfTheConnectionButNoreplDoesNot) {
  auto pool = ConnectionPool::NewConnectionPool();
  auto fail = [](const char* text) { return [text](Connection&) -> util::Error { return util::NewError(text); }; };
  EXPECT_FALSE(
      WithConnectionFor(pool.get(), &target_, core::DirectSession, true, "admin", fail("norepl: no replica"), nullptr));
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 1);
  const util::Error err = WithConnectionFor(pool.get(), &target_, core::DirectSession, true, "admin", fail("boom"),
                                            nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "boom");
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 2);
}

TEST_F(PoolTest, CheckoutErrorTexts) {
  util::test_support::LogCapture logs;
  auto pool = ConnectionPool::NewConnectionPool();
  util::Error err = PingThrough(nullptr, target_);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), StartsWith("Error checking out 1 connection for " + target_.String() +
                                     " : Trying to check out connection from nil ConnectionPool, for connParams=" +
                                     target_.String() + ".\n"));
  err = WithConnectionFor(pool.get(), nullptr, core::DirectSession, true, "admin", Ping, nullptr);
  EXPECT_EQ(err.Text(), "Error checking out 1 connection for <nil> : Cannot checkout connection with nil connParams");
  err = PingThrough(pool.get(), target_, 3);
  EXPECT_EQ(err.Text(), "Error checking out 3 connection for " + target_.String() +
                            " : Error dialing a session : Unknown session type (3)");
  CloseAllSessions(nullptr, nullptr);  // nothing to do, no crash
  UnsafelyCloseAllConnectionsButDoNotStop(nullptr, nullptr);
}

TEST_F(PoolTest, CloseAllEmptiesEveryListKeepsKeysAndStaysUsable) {
  auto pool = ConnectionPool::NewConnectionPool();
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  ::testing::internal::CaptureStdout();
  pool->PrintMe();
  const std::string before = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(before, HasSubstr("IdentityUsed:"));
  pool->CloseAllSessions();
  ::testing::internal::CaptureStdout();
  pool->PrintMe();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "k={ConnParams:" + target_.String() + " SType:1 FailFast:true} : []\n");
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Connections(), 2);
}

/// A sweeper sleep the test drives: each sleep announces itself, then waits for a tick.
struct SteppedSleep {
  util::Chan<int> asleep, tick;
  std::function<void(Duration)> Fn() {
    return [this](Duration d) {
      EXPECT_EQ(d, 30s);
      asleep.Send(1);
      tick.Recv();
    };
  }
  /// Lets one sweep run and waits until it is done.
  void Sweep() {
    tick.Send(1);
    asleep.Recv();
  }
};

TEST_F(PoolTest, SweeperDropsIdleConnectionsOlderThan300Seconds) {
  // Shared with the pool's threads, which outlive the test.
  auto clockp = std::make_shared<FakeClock>();
  auto sleepp = std::make_shared<SteppedSleep>();
  auto closesp = std::make_shared<std::atomic<int>>(0);
  FakeClock& clock = *clockp;
  SteppedSleep& sleep = *sleepp;
  std::atomic<int>& closes = *closesp;
  PoolSeams seams;
  seams.now = [clockp] { return clockp->Now(); };
  seams.sleep = [sleepp](Duration d) { sleepp->Fn()(d); };
  seams.close = [closesp](kesh::Session& s) {
    ++*closesp;
    return s.Close();
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  sleep.asleep.Recv();  // the sweeper waits for its first sweep

  // Three keys made 0, 1 and 2 seconds apart.
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, true));
  clock.Advance(1s);
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, false));
  clock.Advance(1s);
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::StrongSession, true));

  clock.Advance(298s);  // ages 300, 299, 298
  sleep.Sweep();
  EXPECT_EQ(closes.load(), 0);
  clock.Advance(1s);  // ages 301, 300, 299
  sleep.Sweep();
  EXPECT_EQ(closes.load(), 1);
  // The 301-second one was dropped: its key dials anew, the others are reused.
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, false));
  EXPECT_EQ(server_.Connections(), 3);
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, true));
  EXPECT_EQ(server_.Connections(), 4);
}

TEST_F(PoolTest, DeadOwnerFailsRequestsAtOnce) {
  util::test_support::LogCapture logs;
  PoolSeams seams;
  seams.close = [](kesh::Session&) { return util::NewError("socket exploded"); };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  pool->CloseAllSessions();  // the close fails: the owner task aborts, this call still returns
  EXPECT_FALSE(pool->Serving());
  const util::Error err = PingThrough(pool.get(), target_);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("owner task has ended"));
  pool->CloseAllSessions();  // returns at once
  pool->LoadGssapiServiceName("svc", nullptr);
}

TEST_F(PoolTest, AFailedCloseStillClosesEveryOtherIdleSession) {
  util::test_support::LogCapture logs;
  auto calls = std::make_shared<std::atomic<int>>(0);  // shared with the pool's threads
  auto closed = std::make_shared<std::atomic<int>>(0);
  PoolSeams seams = NoSweeps();
  seams.close = [calls, closed](kesh::Session& s) {
    if ((*calls)++ == 0) return util::NewError("socket exploded");
    ++*closed;
    return s.Close();
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, true));
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::DirectSession, false));
  ASSERT_FALSE(PingThrough(pool.get(), target_, core::StrongSession, true));
  pool->CloseAllSessions();  // the first close fails and ends the owner task
  EXPECT_FALSE(pool->Serving());
  EXPECT_EQ(calls->load(), 3);  // each idle session closed once, none tried twice
  EXPECT_EQ(closed->load(), 2);
}

TEST_F(PoolTest, IdleConnectionsComeBackOldestReturnedFirst) {
  auto pool = ConnectionPool::NewConnectionPool();
  auto [a, errA] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  auto [b, errB] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  ASSERT_FALSE(errA);
  ASSERT_FALSE(errB);
  Connection* first = a.get();
  Connection* second = b.get();
  pool->ReturnConnection(std::move(a));
  pool->ReturnConnection(std::move(b));
  auto [c, errC] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  auto [d, errD] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  EXPECT_EQ(c.get(), first);
  EXPECT_EQ(d.get(), second);
  auto [e, errE] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  EXPECT_NE(e.get(), first);
  EXPECT_NE(e.get(), second);
  EXPECT_EQ(server_.Connections(), 3);
}

TEST_F(PoolTest, SessionAlreadyClosedIsToleratedOnDisposal) {
  auto pool = ConnectionPool::NewConnectionPool();
  auto [conn, err] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
  ASSERT_FALSE(err);
  ASSERT_TRUE(conn && conn->session);
  ASSERT_FALSE(conn->session->Close());
  SafelyDisposeOf(*conn, nullptr);
  EXPECT_TRUE(conn->Closed());
}

// Dialling with a fake driver, where the budget matters.
class DialBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* user : {"a", "b", "c"})
      KnownIdentities()->AddIdentity(NewAuthInfo(user, "pw-" + std::string(user), "admin", "", ""));
    KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  }
  std::shared_ptr<ConnectionPool> PoolWithAttempts(std::vector<Duration> takes) {
    PoolSeams seams = NoSweeps();
    seams.now = clock_.Fn();
    seams.dial = [this, takes](kesh::DialInfo info) -> kesh::DialReport {
      const std::size_t n = attempts_++;
      timeouts_.push_back(info.timeout);
      clock_.Advance(n < takes.size() ? takes[n] : 0s);
      return {nullptr, kesh::DialOutcome::kLoginRefused, util::NewError("Authentication failed.")};
    };
    return ConnectionPool::NewConnectionPoolWithSeams(seams);
  }
  test_support::FreshIdentities identities_;
  FakeClock clock_;
  std::size_t attempts_ = 0;
  std::vector<Duration> timeouts_;
  core::ConnParams target_ = Target("db1.example:27017");
};

TEST_F(DialBudgetTest, BudgetBelowZeroStopsBeforeTheNextIdentityAndIsEchoed) {
  util::test_support::LogCapture logs;
  auto pool = PoolWithAttempts({25s, 20s});
  ::testing::internal::CaptureStdout();
  DialResult r = pool->DialDirectSession(target_, true, {}, "", nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(attempts_, 2u);
  EXPECT_EQ(timeouts_, (std::vector<Duration>{40s, 15s}));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "Timeout dialing connParams=" + target_.String() +
                              ", direct=true, consistency=1, timeout=40s, fastFail=true, i=2");
  EXPECT_EQ(r.identity->User, "c");
  EXPECT_THAT(out, HasSubstr(r.err.Text() + "\n"));
}

TEST_F(DialBudgetTest, ExhaustedBudgetCountsAsExpired) {
  util::test_support::LogCapture logs;
  auto pool = PoolWithAttempts({25s, 15s});  // exactly 40 s: nothing left to give the next dial
  ::testing::internal::CaptureStdout();
  DialResult r = pool->DialDirectSession(target_, true, {}, "", nullptr);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(attempts_, 2u);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Text(), EndsWith("i=2"));
  for (Duration t : timeouts_) EXPECT_GT(t, 0s);
}

TEST_F(DialBudgetTest, EveryIdentityFailingNamesThemAllWithTheEmptyLastEntry) {
  util::test_support::LogCapture logs;
  auto pool = PoolWithAttempts({});
  DialResult r = pool->DialStrongSession(target_, false, {}, "", nullptr);
  EXPECT_EQ(attempts_, 4u);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "Error dialing to connParams=" + target_.String() +
                              ": tried 4 identities, but none of them worked.  They were a@admin[4], b@admin[4], "
                              "c@admin[4], ");
  EXPECT_EQ(r.identity, nullptr);
}

TEST_F(DialBudgetTest, ConnectionErrorEndsTheDialWithoutAnError) {
  PoolSeams seams = NoSweeps();
  int attempts = 0;
  seams.dial = [&attempts](kesh::DialInfo) -> kesh::DialReport {
    ++attempts;
    return {nullptr, kesh::DialOutcome::kTcpNotOpened, util::NewError("no reachable servers")};
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  DialResult r = pool->DialDirectSession(target_, true, {}, "", nullptr);
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.session, nullptr);
  EXPECT_EQ(r.identity, nullptr);
}

TEST_F(DialBudgetTest, FailedKinitSkipsTheIdentityWithoutSpendingBudget) {
  util::test_support::LogCapture logs;
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(NewAuthInfo("svc@REALM", "", "$external", "GSSAPI", "/etc/none.keytab"));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  PoolSeams seams = NoSweeps();
  seams.now = clock_.Fn();
  int kinits = 0;
  seams.kinit = [&](std::string_view, std::string_view, const util::DvtContext*) {
    ++kinits;
    clock_.Advance(100s);  // would exhaust the budget if it counted
    return util::NewError("kinit failed");
  };
  std::vector<std::string> users;
  seams.dial = [&users](kesh::DialInfo info) -> kesh::DialReport {
    users.push_back(info.username);
    return {nullptr, kesh::DialOutcome::kLoginRefused, util::NewError("Authentication failed.")};
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  DialResult r = pool->DialDirectSession(target_, true, {}, "", nullptr);
  EXPECT_EQ(kinits, 1);
  EXPECT_EQ(users, (std::vector<std::string>{""}));  // only the no-login entry reached the driver
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Text(), HasSubstr("tried 2 identities"));
}

// A server of this host is talked to only when its side of the connection belongs to root,
// to this process or to the account that runs it. Here the kernel is made to say another account holds
// the test server's side: nothing goes there, not even the handshake, the dial ends (the
// no-login entry does not follow), and the error names the port, the uid found and the
// account expected.
TEST_F(PoolTest, AConnectionAcceptedByAnotherAccountGetsNoLogin) {
  server_.AddUser("admin", "drovant", "pw");
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  util::test_support::LogCapture logs;
  PoolSeams seams = NoSweeps();
  seams.look_up_socket = test_support::OwnedBy(server_.port(), 4242);
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams, "orvodb");
  const util::Error err = PingThrough(pool.get(), target_);
  ASSERT_TRUE(err);
  EXPECT_THAT(
      err.Text(),
      HasSubstr("Refusing to talk to " + server_.Addr() + ": the socket that accepted this connection on port " +
                std::to_string(server_.port()) + " belongs to uid 4242; it must belong to root or orvodb"));
  EXPECT_FALSE(util::IsAuthError(err)) << "would read as a refused login";
  EXPECT_FALSE(util::IsNilSessionErr(err));
  EXPECT_EQ(server_.Commands("isMaster") + server_.Commands("ping"), 0);
  EXPECT_EQ(server_.Connections(), 1);

  // The account that runs the server may hold it.
  seams.look_up_socket = test_support::OwnedBy(server_.port(), 65534);
  auto trusting = ConnectionPool::NewConnectionPoolWithSeams(seams, "nobody");
  ASSERT_FALSE(PingThrough(trusting.get(), target_));
  EXPECT_EQ(server_.Logins("drovant", "SCRAM-SHA-1"), 1);
}

/// A socket made as the account nobody (the kernel shows nobody's uid for it);
/// invalid when this process cannot act as another account.
util::UniqueFd NobodysSocket(int domain) {
  if (geteuid() != 0) return util::UniqueFd();
  syscall(SYS_setfsuid, util::test_support::kNobodyId);
  util::UniqueFd fd(socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  syscall(SYS_setfsuid, 0);
  return fd;
}

/// A listener of the account nobody on 127.0.0.1 that passes every connection it accepts on
/// to a server, byte for byte both ways, one connection at a time. As a squatter it takes
/// the first connection before the server runs, closes its listener, lets the server start
/// on the port it held, and then passes that connection on.
class NobodysRelay {
 public:
  /// `server` gives the address to pass connections on to; it is asked after each accept,
  /// once the listener is closed when `squat` is set.
  NobodysRelay(int port, bool squat, std::function<std::string()> server) : squat_(squat), server_(std::move(server)) {
    util::UniqueFd fd = NobodysSocket(AF_INET);
    if (!fd.valid()) return;
    const int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 4) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    listener_ = std::move(fd);
    thread_ = std::thread([this] { Run(); });
  }
  ~NobodysRelay() { Stop(); }
  /// Stops passing on and waits for the relay's thread.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  /// 0 when the listener could not be made (not root).
  int port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Run() {
    while (!stop_ && listener_.valid()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      // An accepted socket belongs to the account of the thread that accepts it; the server
      // started next is root's.
      syscall(SYS_setfsuid, util::test_support::kNobodyId);
      util::UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      syscall(SYS_setfsuid, 0);
      if (!client.valid()) continue;
      if (squat_) listener_.reset();
      auto [upstream, err] = kesh::ConnectTcp(server_(), kesh::Deadline::After(5s));
      if (err) continue;
      Pass(client.get(), upstream.get());
    }
  }
  void Pass(int a, int b) {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        const int to = i == 0 ? b : a;
        for (ssize_t done = 0; done < n;) {
          pollfd w{to, POLLOUT, 0};
          (void)poll(&w, 1, 1000);
          const ssize_t m = send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
          if (m <= 0 && errno != EAGAIN) return;
          if (m > 0) done += m;
        }
      }
    }
  }

  const bool squat_;
  std::function<std::string()> server_;
  util::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A squatter of another account accepts the connection before the server runs, closes its
// listener and holds the connection while the real server binds the port; then it passes
// everything on. The port's listener is root's by the time anything could be sent, but the
// side of this connection is the squatter's: nothing is sent, the login included.
TEST(PoolOwnerTest, ASquatterThatClosedItsListenerGetsNoLogin) {
  test_support::FreshIdentities identities;
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  std::optional<Server> server;
  const int port = FreePort();
  NobodysRelay squatter(port, true, [&] {
    kesh::testserver::Options options;
    options.port = port;
    server.emplace(options);
    server->AddUser("admin", "drovant", "pw");
    EXPECT_FALSE(server->Start());
    return server->Addr();
  });
  if (squatter.port() == 0) GTEST_SKIP() << "needs root to act as another account";
  util::test_support::LogCapture logs;
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps(), "orvodb");
  const core::ConnParams target = Target(squatter.Addr());
  const util::Error err = WithConnectionFor(pool.get(), &target, core::DirectSession, true, "admin", Ping, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("belongs to uid 65534; it must belong to root or "));
  squatter.Stop();
  ASSERT_TRUE(server) << "the squatter never passed the connection on";
  EXPECT_EQ(server->Logins("drovant", "SCRAM-SHA-1") + server->FailedLogins(), 0);
}

// A session dialled in clear before CA certificates were loaded is not reused after: each of
// its reconnects would log in in clear. It is closed and dialled again over TLS, which this
// plain server cannot give, so nothing more goes in clear.
TEST_F(PoolTest, APlainSessionIsNotReusedOnceACaSetIsLoaded) {
  const auto& pki = kesh::testserver::MakeTestCertificates();
  ASSERT_FALSE(pki.err) << pki.err.Text();
  server_.AddUser("admin", "drovant", "pw");
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  util::test_support::LogCapture logs;
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps());
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Logins("drovant", "SCRAM-SHA-1"), 1);

  pool->LoadCACertificate(pki.value.ca, nullptr);
  EXPECT_TRUE(PingThrough(pool.get(), target_));
  EXPECT_EQ(server_.Commands("ping"), 1);
  EXPECT_EQ(server_.Logins("drovant", "SCRAM-SHA-1"), 1);
  EXPECT_EQ(server_.Connections(), 3);  // a TLS attempt per identity, the no-login entry included
}

// A login-free dial is checked like any other: the answers of a listener of another account
// (here passing on the real server's) are not believed, and the server is not taken to be
// down either.
TEST_F(PoolTest, AListenerOfAnotherAccountIsNotBelievedWithoutALogin) {
  NobodysRelay relay(0, false, [this] { return server_.Addr(); });
  if (relay.port() == 0) GTEST_SKIP() << "needs root to act as another account";
  util::test_support::LogCapture logs;
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps());
  const core::ConnParams target = Target(relay.Addr());
  const util::Error err = PingThrough(pool.get(), target);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(),
              HasSubstr("Refusing to talk to " + relay.Addr() + ": the socket that accepted this connection on port " +
                        std::to_string(relay.port()) + " belongs to uid 65534"));
  EXPECT_FALSE(util::IsNilSessionErr(err));
  relay.Stop();
  EXPECT_EQ(server_.Commands("isMaster") + server_.Commands("ping"), 0);
}

// An IPv6-only listener of another account on the server's port never gets the connection to
// the server's IPv4 address: it does not stop the login to the server.
TEST(PoolOwnerTest, AListenerThatNeverGotTheConnectionDoesNotDecide) {
  kesh::testserver::Options options;
  options.address = "0.0.0.0";
  Server server(options);
  ASSERT_FALSE(server.Start());
  server.AddUser("admin", "drovant", "pw");
  util::UniqueFd v6 = NobodysSocket(AF_INET6);
  if (!v6.valid()) GTEST_SKIP() << "needs root to act as another account, and IPv6";
  const int one = 1;
  setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<std::uint16_t>(server.port()));
  ASSERT_EQ(bind(v6.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(listen(v6.get(), 4), 0);
  test_support::FreshIdentities identities;
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  util::test_support::LogCapture logs;
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps(), "orvodb");
  const core::ConnParams target = Target("127.0.0.1:" + std::to_string(server.port()));
  const util::Error err = WithConnectionFor(pool.get(), &target, core::DirectSession, true, "admin", Ping, nullptr);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(server.Logins("drovant", "SCRAM-SHA-1"), 1);
}

// What follows a failed attempt is decided on what the driver reported: a login refusal or
// a failed kinit whose text reads like a connection failure moves on to the next identity,
// as any refusal does; the server is not taken to be down.
TEST_F(PoolTest, RefusalsWordedLikeConnectionFailuresMoveOnToTheNextIdentity) {
  struct Case {
    const char* name;
    const char* mechanism;
    const char* refusal;       // the server's login refusal
    const char* kinitFailure;  // for a GSSAPI identity
  };
  const Case cases[] = {
      {"login refused, connection refused", "", "connection refused by the user store", nullptr},
      {"login refused, timed out", "", "timed out reaching the user store", nullptr},
      {"kinit failed, timed out", "GSSAPI", nullptr,
       "kinit: timed out while reaching the KDC for keytab /etc/timed out.keytab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    ASSERT_FALSE(server.Start());
    server.AddUser("admin", "drovant", "pw");
    if (c.refusal != nullptr) server.RejectLogins(util::AuthErrorCodes[0], c.refusal);
    const core::ConnParams target = Target(server.Addr());
    KnownIdentities()->Clear();
    KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", c.mechanism, "/etc/timed out.keytab"));
    KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
    util::test_support::LogCapture logs;
    PoolSeams seams = NoSweeps();
    const char* kinitFailure = c.kinitFailure;
    seams.kinit = [kinitFailure](std::string_view, std::string_view, const util::DvtContext*) {
      return util::NewError(kinitFailure);
    };
    auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
    const util::Error err = PingThrough(pool.get(), target);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(KnownIdentities()->GetPreference(target), nullptr);  // the no-login entry worked
    EXPECT_EQ(server.Commands("ping"), 1);
  }
}

// A budget used up exactly is expired: the next dial's time limit would be zero, which the
// driver reads as no limit at all.
TEST_F(PoolTest, ABudgetUsedUpExactlyStopsTheDial) {
  server_.AddUser("admin", "b", "right");
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(NewAuthInfo("a", "wrong", "admin", "", ""));
  KnownIdentities()->AddIdentity(NewAuthInfo("b", "right", "admin", "", ""));
  util::test_support::LogCapture logs;
  auto clock = std::make_shared<FakeClock>();
  PoolSeams seams = NoSweeps();
  seams.now = [clock] { return clock->Now(); };
  seams.dial = [clock](kesh::DialInfo info) {
    kesh::DialReport r = kesh::Session::DialWithOutcome(info);
    clock->Advance(info.timeout);  // each attempt takes its whole limit
    return r;
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  ::testing::internal::CaptureStdout();
  DialResult r = pool->DialDirectSession(target_, true, {}, "", nullptr);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Text(), EndsWith("timeout=40s, fastFail=true, i=1"));
  ASSERT_NE(r.identity, nullptr);
  EXPECT_EQ(r.identity->User, "b");
  EXPECT_EQ(server_.FailedLogins(), 1);
  EXPECT_EQ(server_.Logins("b", "SCRAM-SHA-1"), 0);
}

TEST_F(PoolTest, SecretsNeverReachLogLinesOrEchoes) {
  const std::string secret = "Zq9-very-secret-pw";
  server_.AddUser("admin", "drovant", "other");
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", secret, "admin", "", ""));
  util::test_support::LogCapture logs;
  ::testing::internal::CaptureStdout();
  auto pool = ConnectionPool::NewConnectionPool();
  // The login fails; the no-login entry then connects.
  ASSERT_FALSE(PingThrough(pool.get(), target_));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server_.FailedLogins(), 1);
  EXPECT_THAT(out, Not(HasSubstr(secret)));
  bool sawDialLine = false, sawAuthLine = false;
  for (const std::string& line : logs.Lines()) {
    EXPECT_THAT(line, Not(HasSubstr(secret)));
    if (line.find("Password:(omitted)") != std::string::npos) sawDialLine = true;
    if (line.find("Received Auth Error while dialing " + target_.String() + " with identity = drovant@admin[18]") !=
        std::string::npos) {
      sawAuthLine = true;
    }
  }
  EXPECT_TRUE(sawAuthLine);
  EXPECT_TRUE(sawDialLine);
}

// A name whose look-up never ends ends the dial within its budget, over plain TCP and over
// TLS alike, with an error: the system may know the name, so the server is not taken to be
// down, and no further identity is tried.
TEST(PoolNameLookupTest, ALookupThatNeverEndsStaysWithinTheBudget) {
  const auto& pki = kesh::testserver::MakeTestCertificates();
  ASSERT_FALSE(pki.err) << pki.err.Text();
  test_support::FreshIdentities identities;
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  const core::ConnParams target = Target("nowhere.test.example:27017");
  // Made out here: its threads need none of the private names.
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps());
  util::test_support::LogCapture logs;
  ::testing::internal::CaptureStdout();
  const util::Error unavailable = kesh::testserver::RunWithPrivateNames("127.0.0.1\tlocalhost\n", [&] {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(tls ? "TLS" : "plain");
      DialCertificates certs;
      if (tls) certs.caSet = {pki.value.ca};
      const auto start = std::chrono::steady_clock::now();
      DialResult r = pool->dialSessionWithTimeout(target, true, 1, 1s, true, certs, "", nullptr);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the resolver's own give-up is at 60 s
      EXPECT_EQ(r.session, nullptr);
      ASSERT_TRUE(r.err);
      EXPECT_THAT(r.err.Text(), HasSubstr("lookup nowhere.test.example: no answer from the system's resolver"));
      ASSERT_NE(r.identity, nullptr);
      EXPECT_EQ(r.identity->User, "drovant");
    }
  });
  (void)::testing::internal::GetCapturedStdout();
  if (unavailable) GTEST_SKIP() << unavailable.Text();
}

// A server whose name only another source of the system knows (here a stand-in for
// myhostname, sss or ldap) is reached and logged in to; one whose look-up never ends is not
// reported as down: its dial ends with its budget and an error, so nothing is decided on a
// server taken to be down.
TEST(PoolNameLookupTest, NamesResolveAsTheSystemResolvesThem) {
  test_support::FreshIdentities identities;
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(NoSweeps());
  util::test_support::LogCapture logs;
  const util::Error unavailable = kesh::testserver::RunWithPrivateNames(
      "127.0.0.1\tlocalhost\n",
      [&] {
        Server server;
        ASSERT_FALSE(server.Start());
        server.AddUser("admin", "drovant", "pw");
        const core::ConnParams known = Target("standin.orvotest:" + std::to_string(server.port()));
        EXPECT_FALSE(WithConnectionFor(pool.get(), &known, core::DirectSession, true, "admin", Ping, nullptr));
        EXPECT_EQ(server.Logins("drovant", "SCRAM-SHA-1"), 1);

        // A dial that gives an error is no server that is down (that is no session, no error).
        const core::ConnParams stuck = Target("stuck.orvotest:" + std::to_string(server.port()));
        DialResult r = pool->dialSessionWithTimeout(stuck, true, 1, 1s, true, {}, "", nullptr);
        EXPECT_EQ(r.session, nullptr);
        ASSERT_TRUE(r.err);
        EXPECT_THAT(r.err.Text(), HasSubstr("lookup stuck.orvotest: no answer from the system's resolver"));
      },
      "files orvotest");
  if (unavailable) GTEST_SKIP() << unavailable.Text();
}

}  // namespace connection_pool_test
}  // namespace orvo::connectionpool
