// GSSAPI logins through the connection pool against a real Kerberos realm: a KDC on the
// loopback of a private network namespace, the loopback test server accepting with a
// service keytab, kinit run for real. A private mount namespace with a tmpfs over /run holds
// the root-only cache directory. Skips, with the reason, only where the namespaces cannot be
// made. The realm is made once per process, before any thread starts.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "connectionpool/connection_pool.h"
#include "connectionpool/testing/pool_testing.h"
#include "kerberos_realm.h"
#include "kesh/kerberos_credentials.h"
#include "kesh/session.h"
#include "kesh/testserver/server.h"
#include "util/system.h"
#include "util/testing/fake_runner.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::e2e {
namespace gssapi_login_e2e_test {

using config::authconfig::DoNotAuthorize;
using config::authconfig::NewAuthInfo;
using connectionpool::ConnectionPool;
using connectionpool::DefaultDialTimeout;
using connectionpool::PoolSeams;
using global::globalauth::KnownIdentities;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kClient[] = "client@TEST.EXAMPLE";
constexpr char kClient2[] = "client2@TEST.EXAMPLE";
constexpr char kServiceHost[] = "db1.test.example";

// The realm of this process, or why there is none.
struct Realm {
  std::unique_ptr<util::test_support::TempDir> dir;
  std::unique_ptr<KerberosRealm> realm;
  std::string skip_reason;
  util::Error start_err;
};
Realm& TheRealm() {
  static Realm& r = *new Realm();
  return r;
}

class RealmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Realm& r = TheRealm();
    if (util::Error err = EnterPrivateNetwork()) {
      r.skip_reason = err.Text();
      return;
    }
    // The scratch caches of kvno go to the root-only directory under /run: the machine's
    // own /run is left alone.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      r.skip_reason = std::string("cannot put a private tmpfs over /run: ") + std::strerror(errno);
      return;
    }
    r.dir = std::make_unique<util::test_support::TempDir>("gssapi_realm_");
    if (r.dir->path().empty()) {
      r.start_err = util::NewError("no temporary directory for the realm");
      return;
    }
    r.realm = std::make_unique<KerberosRealm>(r.dir->path());
    // "other" stands in for a keytab that holds no key of the client; "elsewhere" is a
    // service the KDC knows but the test server has no key for.
    r.start_err = r.realm->Start({kClient, kClient2, "other", "orvodb/db1.test.example", "custom/db1.test.example",
                                  "elsewhere/db1.test.example"},
                                 {{"client.keytab", {kClient}},
                                  {"client2.keytab", {kClient2}},
                                  {"other.keytab", {"other"}},
                                  {"server.keytab", {"orvodb/db1.test.example", "custom/db1.test.example"}}});
    // kinit, given its principal before its options, would stop reading options at the
    // principal if this reached it; the runner passes only the Kerberos variables.
    setenv("POSIXLY_CORRECT", "1", 1);
  }
  void TearDown() override {
    Realm& r = TheRealm();
    r.realm.reset();
    r.dir.reset();
  }
};

class GssapiLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Realm& r = TheRealm();
    if (!r.skip_reason.empty()) GTEST_SKIP() << r.skip_reason;
    ASSERT_FALSE(r.start_err) << r.start_err.Text();
    ASSERT_NO_FATAL_FAILURE(StartServer(""));
  }

  // A test server that accepts GSSAPI logins with the service keytab and makes the offer
  // given (empty: a conforming one), in place of the one before.
  void StartServer(const std::string& offer) {
    kesh::testserver::Options options;
    options.gssapi_keytab = TheRealm().realm->Path("server.keytab");
    options.gssapi_offer = offer;
    server_ = std::make_unique<kesh::testserver::Server>(options);
    ASSERT_FALSE(server_->Start());
    // Reached through the local address; the service host stays the target's own host.
    target_ = connectionpool::test_support::Target(std::string(kServiceHost) + ":" + std::to_string(server_->port()),
                                                   true);
  }

  void AddGssapiIdentity(const std::string& keytab_file) {
    KnownIdentities()->AddIdentity(
        NewAuthInfo(kClient, "", "$external", "GSSAPI", TheRealm().realm->Path(keytab_file)));
  }
  global::globalauth::Identity AddGssapiIdentity(const std::string& principal, const std::string& keytab_file) {
    auto identity = NewAuthInfo(principal, "", "$external", "GSSAPI", TheRealm().realm->Path(keytab_file));
    KnownIdentities()->AddIdentity(identity);
    return identity;
  }

  // A pool over the real driver that notes the settings of every attempt.
  std::shared_ptr<ConnectionPool> NewPool() {
    PoolSeams seams;
    seams.dial = [this](kesh::DialInfo info) {
      attempts_.push_back(info);
      return kesh::Session::DialWithOutcome(std::move(info));
    };
    return ConnectionPool::NewConnectionPoolWithSeams(seams);
  }

  connectionpool::CheckoutResult CheckOut(ConnectionPool* pool) {
    return connectionpool::checkOutConnection(pool, &target_, core::DirectSession, true, nullptr);
  }

  connectionpool::test_support::FreshIdentities identities_;
  std::unique_ptr<kesh::testserver::Server> server_;
  core::ConnParams target_;
  std::vector<kesh::DialInfo> attempts_;
};

TEST_F(GssapiLoginTest, GoodKeytabLogsInAsThePrincipalToTheDefaultService) {
  AddGssapiIdentity("client.keytab");
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  auto pool = NewPool();
  connectionpool::CheckoutResult r = CheckOut(pool.get());
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.conn && r.conn->Session());
  ASSERT_NE(r.conn->IdentityUsed, nullptr);
  EXPECT_EQ(r.conn->IdentityUsed->User, kClient);
  EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), 1);
  EXPECT_THAT(server_->GssapiServices(), ElementsAre("orvodb/db1.test.example@TEST.EXAMPLE"));
  EXPECT_FALSE(r.conn->Session()->Ping());
  pool->ReturnConnection(std::move(r.conn));
}

TEST_F(GssapiLoginTest, BadKeytabFailsKinitAndTheNextIdentityGetsTheWholeBudget) {
  AddGssapiIdentity("other.keytab");
  AddGssapiIdentity("client.keytab");
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  util::test_support::LogCapture logs;
  auto pool = NewPool();
  connectionpool::CheckoutResult r = CheckOut(pool.get());
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.conn && r.conn->IdentityUsed);
  EXPECT_EQ(r.conn->IdentityUsed->KerberosKeytabPath, TheRealm().realm->Path("client.keytab"));
  // The identity whose kinit failed never reached the driver and spent nothing.
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(attempts_[0].timeout, DefaultDialTimeout);
  EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), 1);
  bool logged = false;
  for (const std::string& line : logs.Lines()) {
    if (line.find("Error running kinit : Error running `kinit client@TEST.EXAMPLE -k -t " +
                  TheRealm().realm->Path("other.keytab") + "`") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  pool->ReturnConnection(std::move(r.conn));
}

TEST_F(GssapiLoginTest, LoadedServiceNameIsTheOneTheServerSaw) {
  AddGssapiIdentity("client.keytab");
  auto pool = NewPool();
  pool->LoadGssapiServiceName("custom", nullptr);
  connectionpool::CheckoutResult r = CheckOut(pool.get());
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.conn && r.conn->IdentityUsed);
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(attempts_[0].service, "custom");
  EXPECT_EQ(attempts_[0].service_host, kServiceHost);
  EXPECT_THAT(server_->GssapiServices(), ElementsAre("custom/db1.test.example@TEST.EXAMPLE"));
  pool->ReturnConnection(std::move(r.conn));
}

// A service the KDC does not know fails on the client's side; one the server holds no key
// for fails on the server's. Either way the login fails and the next identity is tried.
TEST_F(GssapiLoginTest, WrongServiceNameFailsTheLoginAndMovesOn) {
  struct Case {
    const char* service;
    int server_failures;
  };
  // clang-format off
  const Case kCases[] = {
      {"nosuch",    0},
      {"elsewhere", 1},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    KnownIdentities()->Clear();
    AddGssapiIdentity("client.keytab");
    KnownIdentities()->AddIdentity(DoNotAuthorize);
    attempts_.clear();
    const int failures_before = server_->FailedLogins();
    auto pool = NewPool();
    pool->LoadGssapiServiceName(c.service, nullptr);
    connectionpool::CheckoutResult r = CheckOut(pool.get());
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_TRUE(r.conn && r.conn->Session());
    EXPECT_EQ(r.conn->IdentityUsed, nullptr);  // the no-login entry
    ASSERT_EQ(attempts_.size(), 2u);
    EXPECT_EQ(attempts_[0].username, kClient);
    EXPECT_EQ(attempts_[1].username, "");
    EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), 0);
    EXPECT_EQ(server_->FailedLogins() - failures_before, c.server_failures);
    pool->ReturnConnection(std::move(r.conn));
  }
}

// The server's security-layer offer is taken only when it includes "no security layer", and
// one that offers no other layer must not name a largest message.
TEST_F(GssapiLoginTest, SecurityLayerOfferIsTakenOnlyWhenItAllowsNoLayer) {
  struct Case {
    const char* name;
    std::string offer;
    const char* refusal;  // empty: the login succeeds
  };
  const Case kCases[] = {
      {"no layer, no largest message", std::string("\x01\x00\x00\x00", 4), ""},
      {"every layer and a largest message", std::string("\x07\x00\x10\x00", 4), ""},
      {"layers without \"no security layer\"", std::string("\x06\x00\x10\x00", 4),
       "the server insists on a security layer"},
      {"no layer but a largest message", std::string("\x01\x00\x10\x00", 4),
       "the server offers no security layer but a largest message size other than 0"},
      {"five bytes", std::string("\x01\x00\x00\x00\x00", 5), "malformed security-layer offer"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartServer(c.offer));
    KnownIdentities()->Clear();
    AddGssapiIdentity("client.keytab");
    KnownIdentities()->AddIdentity(DoNotAuthorize);
    util::test_support::LogCapture logs;
    auto pool = NewPool();
    connectionpool::CheckoutResult r = CheckOut(pool.get());
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_TRUE(r.conn && r.conn->Session());
    const bool accepted = std::string(c.refusal).empty();
    EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), accepted ? 1 : 0);
    if (accepted) {
      ASSERT_NE(r.conn->IdentityUsed, nullptr);
      EXPECT_EQ(r.conn->IdentityUsed->User, kClient);
    } else {
      EXPECT_EQ(r.conn->IdentityUsed, nullptr);  // the no-login entry
      const std::vector<std::string> lines = logs.Lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&c](const std::string& line) { return line.find(c.refusal) != std::string::npos; }));
    }
    pool->ReturnConnection(std::move(r.conn));
  }
}

// Two principals log in at once, each on its own thread: every kinit replaces the one
// ticket cache, yet each login uses the tickets of its own principal.
TEST_F(GssapiLoginTest, TwoPrincipalsLoggingInAtOnceEachUseTheirOwnTickets) {
  constexpr int kRounds = 8;
  const auto first = AddGssapiIdentity(kClient, "client.keytab");
  const auto second = AddGssapiIdentity(kClient2, "client2.keytab");
  // A server per principal, which it prefers there: each thread tries its own principal first.
  std::unique_ptr<kesh::testserver::Server> first_server = std::move(server_);
  const core::ConnParams first_target = target_;
  ASSERT_NO_FATAL_FAILURE(StartServer(""));
  KnownIdentities()->SetPreference(first_target, first);
  KnownIdentities()->SetPreference(target_, second);
  auto pool = ConnectionPool::NewConnectionPool();
  auto dial_rounds = [&pool](const core::ConnParams& target, std::vector<std::string>* logged_in_as) {
    for (int i = 0; i < kRounds; ++i) {
      connectionpool::DialResult r = pool->DialDirectSession(target, true, {}, "", nullptr);
      logged_in_as->push_back(r.session && r.identity ? r.identity->User : "(" + r.err.String() + ")");
    }
  };
  std::vector<std::string> first_users, second_users;
  std::thread other(dial_rounds, std::cref(target_), &second_users);
  dial_rounds(first_target, &first_users);
  other.join();
  EXPECT_EQ(first_users, std::vector<std::string>(kRounds, kClient));
  EXPECT_EQ(second_users, std::vector<std::string>(kRounds, kClient2));
  EXPECT_EQ(first_server->Logins(kClient, "GSSAPI"), kRounds);
  EXPECT_EQ(server_->Logins(kClient2, "GSSAPI"), kRounds);
  // The scratch copies of the tickets are gone again.
  for (const std::string& dir : {TheRealm().realm->Path(""), std::string(util::kKerberosCacheDir)}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      EXPECT_EQ(entry.path().filename().string().find("krb5cc_login_"), std::string::npos) << entry.path();
    }
  }
}

// A login without the pool's copy of the tickets takes them from the shared cache, which may
// hold an older ticket for another service: only the ticket-granting tickets are taken, so
// the login uses the ticket of the service it asked for.
TEST_F(GssapiLoginTest, CacheHoldingAnotherServicesTicketGivesTheLoginTheRightOne) {
  ASSERT_FALSE(util::Kinit(kClient, TheRealm().realm->Path("client.keytab"), nullptr));
  util::Command kvno{{"kvno", "elsewhere/db1.test.example"}, util::Capture::kStdoutAndStderr, std::chrono::seconds(20)};
  kvno.pass_env = {"KRB5CCNAME", "KRB5_CONFIG"};
  auto [out, kvno_err] = util::DefaultCommandRunner().Run(kvno);
  ASSERT_FALSE(kvno_err) << kvno_err.Text() << ": " << out;

  kesh::DialInfo info;
  info.addrs = {target_.HostPortStrForConnecting()};
  info.direct = true;
  info.timeout = std::chrono::seconds(20);
  info.database = "$external";
  info.username = kClient;
  info.mechanism = "GSSAPI";
  info.service_host = kServiceHost;
  kesh::DialReport dialled = kesh::Session::DialWithOutcome(std::move(info));
  ASSERT_FALSE(dialled.err) << dialled.err.Text();
  EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), 1);
  EXPECT_THAT(server_->GssapiServices(), ElementsAre("orvodb/db1.test.example@TEST.EXAMPLE"));
}

// kvno's scratch cache lies in the root-only directory, not beside the cache the operator
// chose (here the realm's, in a directory of the test's), and is gone afterwards.
TEST_F(GssapiLoginTest, KvnoScratchCacheLivesInTheRootOnlyDirectory) {
  ASSERT_FALSE(util::Kinit(kClient, TheRealm().realm->Path("client.keytab"), nullptr));
  auto [credentials, err] = kesh::KerberosCredentials::Obtain(kClient, nullptr);
  ASSERT_FALSE(err) << err.Text();
  util::test_support::FakeRunner runner;  // runs commands for real, and notes them
  runner.answer = [](const util::Command& command) { return util::DefaultCommandRunner().Run(command); };
  auto [ticket, ticket_err] = credentials->GetServiceTicket("orvodb", kServiceHost, kesh::Deadline::None(), runner);
  ASSERT_FALSE(ticket_err) << ticket_err.Text();
  EXPECT_EQ(ticket.service, "orvodb/db1.test.example@TEST.EXAMPLE");
  ASSERT_EQ(runner.commands.size(), 1u);
  const std::vector<std::string>& argv = runner.commands[0].argv;
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[1], "-c");
  const std::string prefix = "FILE:" + std::string(util::kKerberosCacheDir) + "/krb5cc_login_";
  EXPECT_EQ(argv[2].rfind(prefix, 0), 0u) << argv[2];
  struct stat st {};
  EXPECT_NE(lstat(argv[2].substr(5).c_str(), &st), 0) << "the scratch cache is left";
  ASSERT_EQ(lstat(std::string(util::kKerberosCacheDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The service ticket is asked for inside the dial: a KDC that stops answering costs the
// dial no more than its budget, and the login reports a time-out. kinit, outside the
// budget, ran before the KDC stopped. Without the budget the dial would wait over a minute
// for the KDC (KerberosRealm::StopKdc); the bound lies far from both.
TEST_F(GssapiLoginTest, StoppedKdcCostsTheDialNoMoreThanItsBudget) {
  const std::string keytab = TheRealm().realm->Path("client.keytab");
  AddGssapiIdentity(kClient, "client.keytab");
  KnownIdentities()->AddIdentity(DoNotAuthorize);
  ASSERT_FALSE(util::Kinit(kClient, keytab, nullptr));
  PoolSeams seams;
  seams.kinit = [](std::string_view, std::string_view, const util::DvtContext*) -> util::Error { return nullptr; };
  util::Error gssapi_err;
  seams.dial = [&gssapi_err](kesh::DialInfo info) {
    const bool gssapi = info.mechanism == "GSSAPI";
    kesh::DialReport report = kesh::Session::DialWithOutcome(std::move(info));
    if (gssapi) gssapi_err = report.err;
    return report;
  };
  auto pool = ConnectionPool::NewConnectionPoolWithSeams(seams);
  struct StoppedKdc {
    StoppedKdc() { err = TheRealm().realm->StopKdc(); }
    ~StoppedKdc() { (void)TheRealm().realm->ResumeKdc(); }
    util::Error err;
  };
  std::chrono::steady_clock::duration took{};
  connectionpool::DialResult r;
  {
    const StoppedKdc stopped;
    ASSERT_FALSE(stopped.err) << stopped.err.Text();
    const auto start = std::chrono::steady_clock::now();
    r = pool->dialSessionWithTimeout(target_, true, 1, std::chrono::seconds(1), true, {}, "", nullptr);
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(server_->Logins(kClient, "GSSAPI"), 0);
  EXPECT_FALSE(r.session && r.identity) << "logged in as " << r.identity->User;
  const auto* timeout = gssapi_err.As<util::NetOpError>();
  EXPECT_TRUE(timeout != nullptr && timeout->Timeout()) << gssapi_err.String();
}

}  // namespace gssapi_login_e2e_test
}  // namespace orvo::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new orvo::e2e::gssapi_login_e2e_test::RealmEnvironment());
  return RUN_ALL_TESTS();
}
