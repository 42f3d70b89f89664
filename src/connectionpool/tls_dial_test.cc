// Dialling over TLS through the pool: real handshakes against the loopback test server,
// with a CA, server and client certificates made at test time.
#include "connectionpool/tls_dial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "connectionpool/connection_pool.h"
#include "connectionpool/testing/pool_testing.h"
#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"
#include "kesh/tls_stream.h"
#include "util/error_classification.h"
#include "util/testing/log_capture.h"

namespace orvo::connectionpool {
namespace tls_dial_test {

using config::authconfig::DoNotAuthorize;
using config::authconfig::NewAuthInfo;
using global::globalauth::KnownIdentities;
using kesh::testserver::kClientSubject;
using kesh::testserver::kDefaultClientSubject;
using kesh::testserver::kServerName;
using kesh::testserver::Server;
using kesh::testserver::TestCertificates;
using kesh::testserver::TlsServerConfig;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using test_support::FreePort;
using test_support::Target;

// A failure to make the certificates is reported with EXPECT, as ASSERT cannot be used in a
// function that returns a value; SetUp then stops the test on the null CA.
const TestCertificates& Pki() {
  const auto& made = kesh::testserver::MakeTestCertificates();
  EXPECT_FALSE(made.err) << made.err.Text();
  return made.value;
}

/// The server as a target reached through the local address: the dial goes to 127.0.0.1,
/// and the name verified is that of the server certificate.
core::ConnParams LocalTarget(const Server& server) {
  return Target(std::string(kServerName) + ":" + std::to_string(server.port()), true);
}

util::Error Ping(Connection& c) { return c.Session()->Ping(); }

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

/// One dial attempt as the driver saw it.
struct Seen {
  // Taken from DialInfo::secure_streams, which dialInfoWithSSL sets together with the TLS hook.
  bool tls;
  std::string user;
};

// Gives each test its own identity store, log capture and record of dial attempts. The dial seam
// of RecordingPool appends to `seen_` under `mu_`, and SeenAttempts returns a copy under the same
// lock, so a test can read while dials run on other threads. The seam holds a pointer to the
// fixture, so such a pool must not outlive the test.
class TlsDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Pki().ca == nullptr);
    ResetLogs();
  }
  void ResetLogs() {
    // The old capture has to go first: with the assignment alone, the new one would be constructed
    // while the old one was still in place.
    logs_.reset();
    logs_ = std::make_unique<util::test_support::LogCapture>();
  }
  std::vector<std::string> Lines() const { return logs_->Lines(); }

  std::unique_ptr<Server> StartServer(std::shared_ptr<const TlsServerConfig> tls) {
    kesh::testserver::Options options;
    options.tls = std::move(tls);
    auto server = std::make_unique<Server>(options);
    // A failed start marks the test as failed, but the server is still returned and the test goes
    // on.
    EXPECT_FALSE(server->Start());
    return server;
  }

  /// A pool whose driver records every attempt; `plainAddr`, when set, replaces the address
  /// of attempts without TLS.
  std::shared_ptr<ConnectionPool> RecordingPool(std::string plainAddr = "") {
    PoolSeams seams;
    // The seam only watches: after the record is made, the real dial runs, so the test servers see
    // true connections and handshakes.
    seams.dial = [this, plainAddr](kesh::DialInfo info) {
      {
        // The lock covers the record alone, so that a slow dial does not hold up other dials or a
        // reader of `seen_`.
        std::lock_guard lock(mu_);
        seen_.push_back({info.secure_streams, info.username});
      }
      // TLS attempts keep their address. A plain one is sent to a server that would accept it, so
      // a fall-back to clear text would succeed there and be noticed, not fail for some unrelated
      // reason.
      if (!info.secure_streams && !plainAddr.empty()) info.addrs = {plainAddr};
      return kesh::Session::DialWithOutcome(std::move(info));
    };
    return ConnectionPool::NewConnectionPoolWithSeams(seams);
  }
  std::vector<Seen> SeenAttempts() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  test_support::FreshIdentities identities_;
  std::unique_ptr<util::test_support::LogCapture> logs_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// The wrong password fails the first identity and moves the pool on to DoNotAuthorize, whose
// session can ping without a login. Two records therefore stand for one attempt per identity, with
// no repeat in between.
TEST_F(TlsDialTest, WithoutCaCertificatesEachIdentityGetsExactlyOnePlainAttempt) {
  Server server;
  ASSERT_FALSE(server.Start());
  server.AddUser("admin", "drovant", "right");
  KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "wrong", "admin", "", ""));
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  auto pool = RecordingPool();
  const core::ConnParams target = Target(server.Addr());
  ASSERT_FALSE(WithConnectionFor(pool.get(), &target, core::DirectSession, true, "admin", Ping, nullptr));
  const std::vector<Seen> seen = SeenAttempts();
  // This must be an ASSERT, because the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].tls);
  EXPECT_FALSE(seen[1].tls);
  EXPECT_FALSE(AnyLine(Lines(), "Performing SSL dial"));
  EXPECT_TRUE(AnyLine(Lines(), "ssl=false clientCert=<nil>"));
}

// The server is set up to need a client certificate, so both calls succeed only if the pool picks
// one to present. The pool holds one certificate tied to the X.509 identity and one default, and
// the server's own record tells which was used.
TEST_F(TlsDialTest, TlsPresentsTheIdentitysX509CertificateElseTheDefault) {
  const TestCertificates& pki = Pki();
  auto server = StartServer(pki.ServerConfig(true));
  server->AddUser("admin", "app", "app-pw");
  auto x509 = NewAuthInfo(kClientSubject, "", "$external", "ORVODB-X509", "");
  auto app = NewAuthInfo("app", "app-pw", "admin", "", "");
  const core::ConnParams target = LocalTarget(*server);

  auto pool = RecordingPool();
  pool->LoadCACertificate(pki.ca, nullptr);
  pool->LoadClientCertificate(kDefaultClientSubject, pki.default_client, nullptr);
  // The identity given here is a separate object with the same values as `x509`, so finding its
  // certificate at dial time depends on comparing values, not pointers.
  pool->AddX509AuthCertificate(NewAuthInfo(kClientSubject, "", "$external", "ORVODB-X509", ""), pki.client, nullptr);

  // The X.509 identity logs in by its own certificate; "app" presents the default one.
  KnownIdentities()->AddIdentity(x509);
  ASSERT_FALSE(WithConnectionFor(pool.get(), &target, core::DirectSession, true, "admin", Ping, nullptr));
  // Without this the X.509 identity would still be there to try, and the second call could log in
  // by it without touching the default certificate.
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(app);
  ASSERT_FALSE(WithConnectionFor(pool.get(), &target, core::StrongSession, true, "admin", Ping, nullptr));

  // The list is compared whole, so an extra handshake with a client certificate, or the two in the
  // other order, would fail the test.
  EXPECT_EQ(server->ClientSubjects(), (std::vector<std::string>{kClientSubject, kDefaultClientSubject}));
  EXPECT_EQ(server->Logins(kClientSubject, "ORVODB-X509"), 1);
  EXPECT_EQ(server->Logins("app", "SCRAM-SHA-1"), 1);
  for (const Seen& s : SeenAttempts()) EXPECT_TRUE(s.tls) << s.user;
  const std::vector<std::string> lines = Lines();
  // The number in brackets after an identity matches the length of its password: 0 for the empty
  // one of the X.509 identity, 6 for "app-pw". The password itself does not belong in these lines.
  for (const std::string& part :
       {std::string("Performing SSL dial with 1 available potential CA certificates"),
        std::string("Dialed SSL.  Local addr: 127.0.0.1:"), std::string(" ; Remote addr: ") + server->Addr(),
        std::string("Found a preferred client cert (subject = ") + kClientSubject + ") for " + kClientSubject +
            "@$external[0]",
        std::string("Did not find a preferred client cert for app@admin[6]. Defaulting to ") + kDefaultClientSubject,
        std::string("ssl=true clientCert=") + kClientSubject,
        std::string("Successfully dialed ") + target.String() +
            " with identity = app@admin[6] clientCert=" + kDefaultClientSubject,
        std::string("Loading certificate with DN: CN=Orvo Test CA, issued by CN=Orvo Test CA"),
        std::string("Adding X.509 Auth Certificate.  user=") + kClientSubject,
        std::string("Loading default client certificate.  subject=") + kDefaultClientSubject}) {
    EXPECT_TRUE(AnyLine(lines, part)) << part;
  }
}

// In each case the TCP connection opens and the failure comes after it, in the handshake or in the
// check of the certificate. Such a failure must use up the identity's attempt without a second try
// in clear, and must not read as a server that is down.
TEST_F(TlsDialTest, FailedHandshakeOrVerificationNeverFallsBackToPlain) {
  const TestCertificates& pki = Pki();
  auto good = StartServer(pki.ServerConfig(false));
  // This server's certificate comes from a CA that the pool below is not given, as it loads pki.ca
  // alone.
  auto otherCa = StartServer(std::make_shared<TlsServerConfig>(TlsServerConfig{*pki.other_server, {}, false}));
  Server plain;
  ASSERT_FALSE(plain.Start());
  struct Case {
    const char* name;
    core::ConnParams target;
    const char* reason;
  };
  const Case cases[] = {
      {"server certificate from another CA", Target(otherCa->Addr(), true),
       "certificate verify failed: unable to get local issuer certificate"},
      {"certificate for another name", Target("db2.test.example:" + std::to_string(good->port()), true),
       "certificate verify failed: hostname mismatch"},
      {"certificate for another address", Target(good->Addr()), "certificate verify failed: IP address mismatch"},
      {"server without TLS", LocalTarget(plain), "tls: handshake with "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store outlasts one round of the loop, so it is emptied to start every case with the same
    // two identities in the same order.
    KnownIdentities()->Clear();
    KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
    KnownIdentities()->AddIdentity(DoNotAuthorize);
    // The log checks below search all captured lines; without a new capture, a line from an
    // earlier case could satisfy them.
    ResetLogs();
    {
      std::lock_guard lock(mu_);
      seen_.clear();
    }
    // A new pool for each case has no idle session or certificate left over from the one before.
    auto pool = RecordingPool();
    pool->LoadCACertificate(pki.ca, nullptr);
    const util::Error err = WithConnectionFor(pool.get(), &c.target, core::DirectSession, true, "admin", Ping, nullptr);
    ASSERT_TRUE(err);
    // A nil-session error is how a server that cannot be reached shows up. The TLS hook keeps its
    // failures a kind of their own, so they must not end up as one.
    EXPECT_FALSE(util::IsNilSessionErr(err)) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr("tried 2 identities, but none of them worked"));
    EXPECT_THAT(err.Text(), Not(HasSubstr("no reachable servers")));
    const std::vector<Seen> seen = SeenAttempts();
    ASSERT_EQ(seen.size(), 2u);  // one TLS attempt per identity, the next identity after each
    EXPECT_TRUE(seen[0].tls);
    EXPECT_TRUE(seen[1].tls);
    const std::vector<std::string> lines = Lines();
    // Logged at error level, naming the failure.
    EXPECT_TRUE(AnyLine(lines, ".error] ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(AnyLine(lines, "Error dialing for SSL connection. Server addr: 127.0.0.1:"));
    EXPECT_TRUE(AnyLine(lines, c.reason)) << c.reason;
  }
  // The last case does open TCP connections to this server, so connections are not what is counted
  // here; what must be absent is a command sent in clear.
  EXPECT_EQ(plain.Commands("isMaster"), 0);
}

// With CA certificates loaded no attempt is ever made in clear. A plain attempt below would
// go to a clear-text server that takes the login; each case ends without touching it.
TEST_F(TlsDialTest, WithCaCertificatesNoAttemptIsEverPlain) {
  const TestCertificates& pki = Pki();
  Server clear;
  ASSERT_FALSE(clear.Start());
  clear.AddUser("admin", "drovant", "pw");
  // This server passes verification but does not report itself as primary, which a StrongSession
  // asks for. The attempt therefore fails after a good handshake, not during it.
  kesh::testserver::Options secondaryOptions;
  secondaryOptions.tls = pki.ServerConfig(false);
  secondaryOptions.is_master = false;
  Server secondary(secondaryOptions);
  ASSERT_FALSE(secondary.Start());
  auto refusing = StartServer(pki.ServerConfig(false));
  refusing->AddUser("admin", "drovant", "pw");
  // The message is worded like a lost connection while the code is that of a login failure, so a
  // pool that judged by the words would take this server for one that is down.
  refusing->RejectLogins(util::AuthErrorCodes[0], "connection refused by the user store; timed out");
  // FreePort closes its socket before it returns, so a connection to this port is refused as long
  // as no other process takes it meanwhile. The first case uses just the ":port" part, behind the
  // name in the server certificate.
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());

  struct Case {
    const char* name;
    core::ConnParams target;
    core::SessionType stype;
    bool dialled;  // the no-login entry gets a session over TLS
    // Null where `dialled` is set, since that case has no error text to compare.
    const char* ending;
  };
  const Case cases[] = {
      // Neither an attacker who refuses the TCP connection nor an honest server that does
      // gains a clear-text attempt; every identity is tried, and the end reads as a server
      // that cannot be reached.
      {"TCP connection not opened", Target(std::string(kServerName) + closed.substr(closed.find(':')), true),
       core::DirectSession, false,
       "tried 2 identities, but none of them worked.  They were drovant@admin[2],  : no reachable servers"},
      {"a verified server that is not primary", LocalTarget(secondary), core::StrongSession, false,
       "tried 2 identities, but none of them worked.  They were drovant@admin[2], "},
      {"a login refusal worded like a connection failure", LocalTarget(*refusing), core::DirectSession, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnownIdentities()->Clear();
    KnownIdentities()->AddIdentity(NewAuthInfo("drovant", "pw", "admin", "", ""));
    KnownIdentities()->AddIdentity(DoNotAuthorize);
    {
      std::lock_guard lock(mu_);
      seen_.clear();
    }
    auto pool = RecordingPool(clear.Addr());
    pool->LoadCACertificate(pki.ca, nullptr);
    const util::Error err = WithConnectionFor(pool.get(), &c.target, c.stype, true, "admin", Ping, nullptr);
    // In this case the login of "drovant" is refused, and DoNotAuthorize, which sends no login,
    // then gets the session that answers the ping.
    if (c.dialled) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), ::testing::EndsWith(c.ending));
    }
    const std::vector<Seen> seen = SeenAttempts();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].tls);
    EXPECT_TRUE(seen[1].tls);
  }
  // These counts cover all three cases together. RecordingPool would have steered any plain
  // attempt to `clear`, so zero connections there confirms from the server's side what `seen_`
  // shows.
  EXPECT_EQ(clear.Connections(), 0);
  EXPECT_EQ(secondary.TlsHandshakes(), 2);  // verified, then found not primary
  // One and not two, although both identities reached this server: the second sends no login that
  // could be refused.
  EXPECT_EQ(refusing->FailedLogins(), 1);
}

// Checks the rule by itself, with no server or dial involved.
TEST_F(TlsDialTest, ServerNameRule) {
  struct Case {
    core::ConnParams target;
    std::string addr;
    std::string name;
  };
  // The fourth row shows that the local flag alone does not decide: the address is not the
  // target's local one, so the name comes from the address, as when the driver goes on to another
  // server. The last row covers the brackets, which must not be part of the name.
  const Case cases[] = {
      {Target("db1.test.example:27017", true), "127.0.0.1:27017", "db1.test.example"},
      {Target("db1.test.example:27017"), "db1.test.example:27017", "db1.test.example"},
      {Target("127.0.0.1:27017"), "127.0.0.1:27017", "127.0.0.1"},
      {Target("db1.test.example:27017", true), "db2.test.example:27017", "db2.test.example"},
      {Target("[::1]:27017"), "[::1]:27017", "::1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerNameFor(c.target, c.addr), c.name) << c.addr;
}

// A checked-out connection carries copies of the pool's certificates, and the dial works from
// those. The test looks at the copies of two checkouts, one before and one after the CA set is
// cleared.
TEST_F(TlsDialTest, CheckoutCopiesTheCertificatesAsTheyAreThen) {
  const TestCertificates& pki = Pki();
  auto server = StartServer(pki.ServerConfig(false));
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  auto pool = ConnectionPool::NewConnectionPool();
  const core::ConnParams target = LocalTarget(*server);
  // A null CA certificate is logged and stored, but never copied.
  pool->LoadCACertificates({nullptr, pki.ca, pki.ca}, nullptr);
  EXPECT_TRUE(AnyLine(Lines(), "Loading nil certificate."));
  auto id = NewAuthInfo("u", "p", "$external", "ORVODB-X509", "");
  // Two identity objects with equal values are added with different certificates, to show that the
  // second takes the place of the first and does not sit beside it.
  pool->AddX509AuthCertificate(id, pki.default_client, nullptr);
  pool->AddX509AuthCertificate(NewAuthInfo("u", "p", "$external", "ORVODB-X509", ""), pki.client, nullptr);

  // Checked out by hand, so that the test can look into the connection and decide itself when it
  // goes back to the pool.
  auto [conn, err] = pool->checkOutConnectionHelper(&target, core::DirectSession, true, nullptr);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(conn->Session(), nullptr);
  // Three entries were loaded: the null one is left out of the copy and the repeated one counts
  // once, which leaves 1.
  EXPECT_EQ(conn->CertPool.size(), 1u);
  ASSERT_NE(conn->X509AuthCertPool, nullptr);
  ASSERT_EQ(conn->X509AuthCertPool->size(), 1u);  // equal identities: the second stays
  EXPECT_EQ(conn->X509AuthCertPool->begin()->second->cert, pki.client);
  // The subject kept with the certificate is the user of the identity, "u"; it is not read from
  // the certificate, whose own subject is kClientSubject.
  EXPECT_EQ(conn->X509AuthCertPool->begin()->second->subject, "u");
  pool->ReturnConnection(std::move(conn));

  // Cleared: idle sessions keep working; the next checkout's copy is empty.
  pool->ClearCACertificates(nullptr);
  auto [again, err2] = pool->checkOutConnectionHelper(&target, core::DirectSession, true, nullptr);
  ASSERT_FALSE(err2);
  EXPECT_TRUE(again->CertPool.empty());
  // A new dial with no CA certificates would go out in clear and fail against this TLS server, so
  // a good ping means that the idle session was used again.
  EXPECT_FALSE(again->Session()->Ping());
}

// Three threads dial while this one keeps loading and clearing the CA set. Each call should work
// with the set as it stood at its checkout, either full or empty, so it ends in one of two known
// ways and anything else counts as a mixture.
TEST_F(TlsDialTest, ClearingTheCaSetWhileDialsRunNeverMixesSets) {
  const TestCertificates& pki = Pki();
  auto server = StartServer(pki.ServerConfig(false));
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  auto pool = ConnectionPool::NewConnectionPool();
  const core::ConnParams target = LocalTarget(*server);
  // `secure` counts calls that got through over TLS, `down` those that went out in clear and found
  // no session, and `other` every remaining result, such as a certificate that failed
  // verification. They are atomic because all three threads add to them.
  std::atomic<int> secure{0}, down{0}, other{0};
  std::vector<std::thread> dialers;
  for (int t = 0; t < 3; ++t) {
    dialers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        // Failing after the ping disposes of the session, so every call dials anew.
        const util::Error err = WithConnectionFor(
            pool.get(), &target, core::DirectSession, true, "admin",
            [](Connection& c) -> util::Error {
              // A failed ping is passed on as it is, so it cannot be mistaken for the "dispose"
              // that marks a good TLS session.
              if (util::Error e = c.Session()->Ping()) return e;
              return util::NewError("dispose");
            },
            nullptr);
        if (err && err.Text() == "dispose") {
          ++secure;
        } else if (util::IsNilSessionErr(err)) {
          ++down;  // a plain attempt against a TLS-only server: it hangs up
        } else {
          ++other;
        }
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // pki.ca is in the set at every load, so a dial that sees the loaded set can verify the
    // server; the second certificate gives the set more than one entry to copy.
    pool->LoadCACertificates({pki.ca, pki.other_ca}, nullptr);
    std::this_thread::yield();
    pool->ClearCACertificates(nullptr);
  }
  // The loop ends on a cleared set, so the CA is loaded once more for the threads that are still
  // dialling.
  pool->LoadCACertificate(pki.ca, nullptr);
  // The threads use the pool, the target and the counters by reference, so they must end before
  // the counts are read and before those objects go out of scope.
  for (std::thread& t : dialers) t.join();
  EXPECT_EQ(other.load(), 0);
  // Three threads with 15 calls each make 45. How they split between the two counters depends on
  // timing, so only the sum is checked.
  EXPECT_EQ(secure.load() + down.load(), 45);
}

// A TLS 1.3 server that needs a client certificate completes the handshake with an identity
// that has none, then refuses it and closes, often before the owner check sees its side.
// That connection was not answered: the next identity, an X.509 one, logs in. The check
// here looks only once the server has closed, so the race always goes that way.
TEST_F(TlsDialTest, AServerThatClosesBeforeTheOwnerCheckLeavesTheNextIdentityToTry) {
  const TestCertificates& pki = Pki();
  auto server = StartServer(pki.ServerConfig(true));
  server->AddUser("admin", "app", "app-pw");
  // The order matters: "app" has to go first. No default client certificate is loaded into this
  // pool, so "app" has none to present and the server turns it away.
  KnownIdentities()->AddIdentity(NewAuthInfo("app", "app-pw", "admin", "", ""));
  KnownIdentities()->AddIdentity(NewAuthInfo(kClientSubject, "", "$external", "ORVODB-X509", ""));
  PoolSeams seams;
  // The seam holds a plain pointer to the server, which is declared before the pool and so is
  // destroyed after it.
  seams.look_up_socket = [s = server.get()](const SocketEndpoint& local, const SocketEndpoint& remote) {
    // Waits for the first failed handshake in steps of 1 ms, for about 30 seconds at most, so that
    // a server which does not refuse cannot hang the test. The count stays above zero afterwards,
    // so the look-up for the second identity does not wait.
    for (int i = 0; i < 30'000 && s->FailedTlsHandshakes() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LookUpSocket(local, remote);
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  pool->LoadCACertificate(pki.ca, nullptr);
  pool->AddX509AuthCertificate(NewAuthInfo(kClientSubject, "", "$external", "ORVODB-X509", ""), pki.client, nullptr);
  const core::ConnParams target = LocalTarget(*server);
  const util::Error err = WithConnectionFor(pool.get(), &target, core::DirectSession, true, "admin", Ping, nullptr);
  EXPECT_FALSE(err) << err.Text();
  // The one failure is that of "app"; the X.509 identity then gets through at its first handshake.
  EXPECT_EQ(server->FailedTlsHandshakes(), 1);
  EXPECT_EQ(server->ClientSubjects(), std::vector<std::string>{kClientSubject});
  EXPECT_EQ(server->Logins(kClientSubject, "ORVODB-X509"), 1);
  // "app" was dropped because its connection closed, not because of its password, so no login of
  // its own may show up on the server.
  EXPECT_EQ(server->Logins("app", "SCRAM-SHA-1"), 0);
}

}  // namespace tls_dial_test
}  // namespace orvo::connectionpool
