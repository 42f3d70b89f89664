// The driver against the test server over real loopback sockets.
#include "kesh/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"
#include "kesh/tls_stream.h"
#include "util/error_classification.h"

namespace orvo::kesh {
namespace session_test {

using testserver::Fault;
using testserver::Server;

// Checks sessions from dial to close: logins, command errors, reconnects, the peer check and time
// limits. Most tests start a server, take settings from InfoFor, dial, and compare what the client
// got with the server's own counts of connections, commands and logins. Faults and canned replies
// are tied to a command name and have to be set before the call that should meet them. The counts
// run on within a test, so an expected number includes the earlier steps.
constexpr auto kLimit = std::chrono::seconds(10);

DialInfo InfoFor(const std::string& addr) {
  DialInfo info;
  info.addrs = {addr};
  info.direct = true;
  info.timeout = kLimit;
  // One round over the addresses: a failing dial comes back at once instead of retrying for the
  // ten seconds of kLimit.
  info.fail_fast = true;
  return info;
}

std::shared_ptr<Session> MustDial(DialInfo info) {
  auto [s, err] = Session::Dial(std::move(info));
  // Records a failure without stopping the test and then returns null, so a test that must stop
  // there asserts the pointer itself.
  EXPECT_FALSE(err) << err.Text();
  return s;
}

int DriverCode(const util::Error& err) {
  const auto* d = err.As<util::DriverError>();
  // With -1 for any other kind of error, comparing with a server code checks type and code
  // together.
  return d == nullptr ? -1 : d->code();
}

/// A loopback port that nothing listens on.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the zeroed address is 0, which makes the system pick a free one; getsockname then
  // tells which. After the close a connection to it is refused, as long as no other process takes
  // the port meanwhile.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class SessionTest : public ::testing::Test {
 protected:
  // Start returns an error, so false means it is running. GoogleTest builds a new fixture for each
  // test, which gives each its own server and fresh counts.
  void SetUp() override { ASSERT_FALSE(server_.Start()); }
  Server server_;
};

TEST_F(SessionTest, PingAndServerStatusPid) {
  auto s = MustDial(InfoFor(server_.Addr()));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Ping());
  util::TextMap reply;
  // The order matters: the first key names the command and the others are its arguments.
  Document cmd{{"serverStatus", util::Value(1)}, {"locks", util::Value(false)}, {"recordStats", util::Value(false)}};
  ASSERT_FALSE(s->Run("admin", util::Value::Of<Document>(cmd), &reply));
  // The server runs inside the test, so the reply carries this process's own id.
  EXPECT_EQ(reply["pid"], util::Value(util::I64{getpid()}));
  EXPECT_EQ(server_.Commands("isMaster"), 1);
  EXPECT_EQ(server_.Commands("ping"), 1);
  // Dial, ping and serverStatus shared one socket.
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(SessionTest, FailedReplyIsDriverErrorWithCode) {
  auto s = MustDial(InfoFor(server_.Addr()));
  // A marker that would be gone if a failed Run had replaced the map.
  util::TextMap reply{{"untouched", util::Value(true)}};
  util::Error err = s->Run("admin", util::Value("frobnicate"), &reply);
  EXPECT_EQ(DriverCode(err), 59);
  EXPECT_EQ(err.Text(), "no such command: 'frobnicate'");
  EXPECT_EQ(reply.count("untouched"), 1u);  // not filled on failure

  // The code is sent as a double to take the F64 branch of ReplyError, which must turn 2.0 into 2.
  server_.SetReply("ping",
                   Document{{"ok", util::Value(0)}, {"errmsg", util::Value("norepl")}, {"code", util::Value(2.0)}});
  err = s->Ping();
  EXPECT_EQ(DriverCode(err), 2);
  EXPECT_EQ(err.Text(), "norepl");
  EXPECT_FALSE(s->Run("admin", util::Value("isMaster"), nullptr));  // the socket stays usable
  // A reply with ok 0 is not a transport failure, so three commands after the dial still use its
  // socket.
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(SessionTest, NetworkFailuresAreTypedAndTheNextCommandReconnects) {
  auto s = MustDial(InfoFor(server_.Addr()));
  // Keeps the stalled ping below short. The limit for reconnecting is a separate one and stays at
  // ten seconds.
  s->SetSocketTimeout(std::chrono::milliseconds(200));

  server_.InjectFault("ping", Fault::kReset);
  util::Error err = s->Ping();
  const auto* op = err.As<util::NetOpError>();
  ASSERT_NE(op, nullptr) << err.Text();
  // 104 is ECONNRESET on Linux.
  EXPECT_EQ(op->sys_errno(), 104);
  EXPECT_TRUE(util::IsConnectionResetErr(err));
  EXPECT_NE(err.Text().find("connection reset by peer"), std::string::npos);

  server_.InjectFault("ping", Fault::kClose);
  err = s->Ping();
  // Compares with the shared Eof error itself, not its text, so wrapping it on the way up would
  // fail here.
  EXPECT_TRUE(err.SameAs(util::Eof())) << err.Text();

  server_.InjectFault("ping", Fault::kStall);
  err = s->Ping();
  op = err.As<util::NetOpError>();
  ASSERT_NE(op, nullptr) << err.Text();
  EXPECT_TRUE(op->Timeout());
  EXPECT_TRUE(util::IsTimeoutErr(err));

  EXPECT_FALSE(s->Ping());
  // 1 for the dial plus 3. Each reconnect happens inside the ping that follows a failure, the last
  // one inside the successful ping just above.
  EXPECT_EQ(server_.Connections(), 4);  // the dial, then one new socket after each failure
}

TEST_F(SessionTest, ClosedSessionTexts) {
  auto s = MustDial(InfoFor(server_.Addr()));
  EXPECT_FALSE(s->Close());
  // The closed flag is tested before the missing socket, so this ping does not dial although the
  // server is still running.
  util::Error err = s->Ping();
  EXPECT_EQ(err.Text(), "Closed explicitly");
  EXPECT_TRUE(util::IsClosedExplicitlyErr(err));
  EXPECT_EQ(s->Close().Text(), "Session already closed");
  EXPECT_TRUE(s->Closed());
}

TEST(SessionDialTest, NothingListeningIsNoReachableServers) {
  DialInfo info = InfoFor("127.0.0.1:" + std::to_string(FreePort()));
  auto [s, err] = Session::Dial(info);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err.Text(), "no reachable servers");
  EXPECT_TRUE(util::IsNoReachableServersErr(err));
}

TEST_F(SessionTest, HandshakeFailuresMeanUnreachable) {
  // On a plain connection a break during the handshake counts like an address that is down, unlike
  // on a secure stream.
  for (Fault f : {Fault::kClose, Fault::kReset}) {
    server_.InjectFault("isMaster", f);
    auto [s, err] = Session::Dial(InfoFor(server_.Addr()));
    EXPECT_EQ(err.Text(), "no reachable servers");
  }
  DialInfo info = InfoFor(server_.Addr());
  // The limit covers the whole dial, handshake included, so the stalled reply ends it after 200
  // ms.
  info.timeout = std::chrono::milliseconds(200);
  server_.InjectFault("isMaster", Fault::kStall);
  EXPECT_EQ(Session::Dial(info).err.Text(), "no reachable servers");
}

TEST(SessionDialTest, NonDirectDialWantsAPrimary) {
  testserver::Options opts;
  opts.is_master = false;
  Server secondary(opts);
  ASSERT_FALSE(secondary.Start());
  DialInfo info = InfoFor(secondary.Addr());
  info.direct = false;
  // The server answers but reports itself as not primary, so it is passed over, and fail-fast ends
  // the dial after that one round.
  EXPECT_EQ(Session::Dial(info).err.Text(), "no reachable servers");
  info.direct = true;
  // The same server is accepted by a direct dial, which does not look at "ismaster".
  EXPECT_FALSE(Session::Dial(info).err);
}

// The mechanism is what the client asks for, empty for the default; want_mechanism is the one the
// server should have counted the login under.
struct LoginCase {
  const char* name;
  int wire;
  const char* mechanism;
  const char* want_mechanism;
};

class LoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginTest, SuccessAndFailure) {
  const LoginCase& c = GetParam();
  testserver::Options opts;
  opts.max_wire_version = c.wire;
  Server server(opts);
  ASSERT_FALSE(server.Start());
  server.AddUser("admin", "drovant", "s3cret,=pw");

  DialInfo info = InfoFor(server.Addr());
  info.username = "drovant";
  // Contains "," and "=", the two characters with a meaning of their own in SCRAM messages.
  info.password = "s3cret,=pw";
  info.mechanism = c.mechanism;
  auto s = MustDial(info);
  ASSERT_TRUE(s);
  // Asks the server, which shows the mechanism really used and not just that some login passed.
  EXPECT_EQ(server.Logins("drovant", c.want_mechanism), 1);
  util::TextMap reply;
  // This command needs a login; without one the server refuses it with code 13, as a later test
  // shows.
  EXPECT_FALSE(s->Run("admin", util::Value("serverStatus"), &reply));  // allowed after login

  info.password = "wrong";
  auto [bad, err] = Session::Dial(info);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(DriverCode(err), 18) << err.Text();
  EXPECT_EQ(err.Text(), "Authentication failed.");
  EXPECT_TRUE(util::IsAuthError(err));
  // Read before the unknown user dials below, since that attempt would be counted as well.
  EXPECT_EQ(server.FailedLogins(), 1);

  info.username = "nobody";
  // An unknown user gets the same code as a wrong password, so the reply does not tell which of
  // the two was wrong.
  EXPECT_EQ(DriverCode(Session::Dial(info).err), 18);
}

// With no mechanism named, the wire version decides: 6 leads to SCRAM-SHA-1 and 2 to ORVODB-CR.
// Naming ORVODB-CR at version 6 still gives SCRAM-SHA-1. The last argument makes the case name
// part of the test name, so it may hold letters and digits but no spaces.
INSTANTIATE_TEST_SUITE_P(Mechanisms, LoginTest,
                         ::testing::Values(LoginCase{"DefaultIsScram", 6, "", "SCRAM-SHA-1"},
                                           LoginCase{"Scram", 6, "SCRAM-SHA-1", "SCRAM-SHA-1"},
                                           LoginCase{"CrNameMeansDefault", 6, "ORVODB-CR", "SCRAM-SHA-1"},
                                           LoginCase{"OldServerDefaultIsCr", 2, "", "ORVODB-CR"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, RejectedLoginsCarryTheServersCode) {
  server_.AddUser("admin", "u", "p");
  // Takes the code from the list of login errors, so that IsAuthError below has to recognise it.
  server_.RejectLogins(util::AuthErrorCodes[0], "rejected for the test");
  DialInfo info = InfoFor(server_.Addr());
  info.username = "u";
  info.password = "p";
  util::Error err = Session::Dial(info).err;
  EXPECT_EQ(DriverCode(err), util::AuthErrorCodes[0]);
  EXPECT_TRUE(util::IsAuthError(err));

  // Without a login the session opens, but the server refuses what needs one.
  auto s = MustDial(InfoFor(server_.Addr()));
  EXPECT_FALSE(s->Ping());
  err = s->Run("admin", util::Value("serverStatus"), nullptr);
  // 13 for a command without a login, where a failed login gives 18; both count as authentication
  // errors.
  EXPECT_EQ(DriverCode(err), 13);
  EXPECT_TRUE(util::IsAuthError(err));
}

TEST_F(SessionTest, X509IsRefusedWithoutTls) {
  // The user exists on the server, so an unknown name cannot be the reason for the refusal.
  server_.AddUser("$external", "CN=client", "x");
  DialInfo info = InfoFor(server_.Addr());
  info.database = "$external";
  info.username = "CN=client";
  info.mechanism = "ORVODB-X509";
  EXPECT_EQ(DriverCode(Session::Dial(info).err), 18);
}

// PLAIN sends the password as it is: never over a connection without TLS, loopback
// included, since any local account may hold a port of this host.
TEST_F(SessionTest, PlainIsNeverSentWithoutTls) {
  // User and password are right, so the login could have succeeded if it had been sent.
  server_.AddUser("$external", "ldapuser", "pw");
  DialInfo info = InfoFor(server_.Addr());
  info.database = "$external";
  info.username = "ldapuser";
  info.password = "pw";
  info.mechanism = "PLAIN";
  DialReport r = Session::DialWithOutcome(info);
  EXPECT_EQ(r.outcome, DialOutcome::kLoginDeclined) << r.err.Text();
  EXPECT_NE(r.err.Text().find("PLAIN login declined"), std::string::npos) << r.err.Text();
  // Zero shows that the client stopped before the first login command and not that the server
  // turned it down.
  EXPECT_EQ(server_.Commands("saslStart"), 0);

  // Over TLS it is sent, and the server's answer decides.
  const auto& pki = testserver::MakeTestCertificates();
  ASSERT_FALSE(pki.err) << pki.err.Text();
  testserver::Options opts;
  opts.tls = pki.value.ServerConfig(false);
  Server tls(opts);
  ASSERT_FALSE(tls.Start());
  tls.AddUser("$external", "ldapuser", "pw");
  info.addrs = {tls.Addr()};
  // The session does not ask the stream whether it is encrypted; this flag has to match the dialer
  // set below.
  info.secure_streams = true;
  const TlsClientConfig config{{pki.value.ca}, nullptr, testserver::kServerName};
  // The configuration is captured by value because the session keeps the dialer for later
  // reconnects.
  info.dial_server = [config](const std::string& addr, Deadline d) { return DialTls(addr, d, config); };
  EXPECT_FALSE(Session::Dial(info).err);
  EXPECT_EQ(tls.Logins("ldapuser", "PLAIN"), 1);
  info.password = "wrong";
  r = Session::DialWithOutcome(info);
  // The outcome moves from declined to refused: this time the password was sent and the server
  // judged it.
  EXPECT_EQ(r.outcome, DialOutcome::kLoginRefused);
  EXPECT_EQ(DriverCode(r.err), 18);
}

// What a dial came to, as a kind: callers decide on it, never on the error's text (a
// server's refusal may well read "connection refused" or "timed out").
TEST_F(SessionTest, DialReportsWhatHappenedAsAnOutcome) {
  server_.AddUser("admin", "drovant", "pw");
  testserver::Options secondaryOpts;
  secondaryOpts.is_master = false;
  Server secondary(secondaryOpts);
  ASSERT_FALSE(secondary.Start());
  Server refusing, stalling;
  ASSERT_FALSE(refusing.Start());
  ASSERT_FALSE(stalling.Start());
  refusing.AddUser("admin", "drovant", "pw");
  // The text names a refused connection and a time-out on purpose; the outcome must still be
  // kLoginRefused.
  refusing.RejectLogins(18, "connection refused by the user store; timed out");
  stalling.InjectFault("isMaster", Fault::kStall);

  struct Case {
    const char* name;
    std::string addr;
    // Changes the settings of InfoFor, which by themselves give a direct dial without a login.
    std::function<void(DialInfo&)> adjust;
    DialOutcome want;
  };
  auto login = [](DialInfo& i) {
    i.username = "drovant";
    i.password = "pw";
  };
  const Case cases[] = {
      {"logged in", server_.Addr(), login, DialOutcome::kSession},
      {"nothing listening", "127.0.0.1:" + std::to_string(FreePort()), login, DialOutcome::kTcpNotOpened},
      {"not primary", secondary.Addr(), [](DialInfo& i) { i.direct = false; }, DialOutcome::kServerNotUsable},
      {"handshake stalls", stalling.Addr(), [](DialInfo& i) { i.timeout = std::chrono::milliseconds(200); },
       DialOutcome::kTimeOut},
      {"login refused in connection words", refusing.Addr(), login, DialOutcome::kLoginRefused},
      {"TLS to a server without it", server_.Addr(),
       [](DialInfo& i) {
         // The dialer attempts a TLS handshake with a server that speaks plain. The TCP connection
         // opens, so the result is kTlsFailed and not kTcpNotOpened.
         i.secure_streams = true;
         i.dial_server = [](const std::string& addr, Deadline d) {
           return DialTls(addr, d, TlsClientConfig{{}, nullptr, testserver::kServerName});
         };
       },
       DialOutcome::kTlsFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialInfo info = InfoFor(c.addr);
    c.adjust(info);
    DialReport r = Session::DialWithOutcome(info);
    EXPECT_EQ(r.outcome, c.want) << DialOutcomeText(r.outcome) << ": " << r.err.Text();
    // Session and error exclude each other: a session comes exactly with kSession, and an error
    // with each other outcome.
    EXPECT_EQ(r.session == nullptr, c.want != DialOutcome::kSession);
    EXPECT_EQ(!r.err, c.want == DialOutcome::kSession);
  }
}

// The peer check sees every new connection before anything goes over it, the reconnect of
// a later command included, with or without a login; a refusal sends nothing at all.
TEST_F(SessionTest, ThePeerCheckRunsBeforeAnythingIsSent) {
  server_.AddUser("admin", "drovant", "pw");
  DialInfo info = InfoFor(server_.Addr());
  info.username = "drovant";
  info.password = "pw";
  // Shared pointers, since the check is copied into the session and runs again at a reconnect,
  // while the test reads the list and flips the flag from outside.
  auto seen = std::make_shared<std::vector<std::string>>();
  auto allow = std::make_shared<bool>(true);
  info.check_peer = [seen, allow](const Stream& s) -> util::Error {
    seen->push_back(s.RemoteAddr());
    if (*allow) return nullptr;
    return util::NewError("peer refused for the test");
  };
  auto s = MustDial(info);
  ASSERT_TRUE(s);
  EXPECT_EQ(*seen, std::vector<std::string>{server_.Addr()});
  EXPECT_EQ(server_.Logins("drovant", "SCRAM-SHA-1"), 1);

  *allow = false;
  server_.InjectFault("ping", Fault::kReset);
  // True means an error came back here. The reset drops the socket, but this ping does not
  // reconnect, so the check has not run a second time yet.
  EXPECT_TRUE(s->Ping());             // the socket breaks
  const util::Error err = s->Ping();  // a new socket: the check refuses it
  EXPECT_EQ(err.Text(), "peer refused for the test");
  EXPECT_NE(err.As<PeerUntrustedError>(), nullptr) << "told apart by its kind";
  // One run for the dial and one for the reconnect.
  EXPECT_EQ(seen->size(), 2u);
  // Still the first dial's login: the refused reconnect reached neither a successful nor a failed
  // one.
  EXPECT_EQ(server_.Logins("drovant", "SCRAM-SHA-1"), 1);
  EXPECT_EQ(server_.FailedLogins(), 0);
  EXPECT_EQ(server_.Commands("isMaster"), 1);  // only the first dial's

  // Without a login the answers still steer the caller: checked the same way.
  DialInfo anonymous = InfoFor(server_.Addr());
  anonymous.check_peer = info.check_peer;
  DialReport r = Session::DialWithOutcome(anonymous);
  EXPECT_EQ(r.outcome, DialOutcome::kPeerUntrusted);
  EXPECT_NE(r.err.As<PeerUntrustedError>(), nullptr);
  // The third run comes from the dial without a user, which shows that the check does not depend
  // on a login.
  EXPECT_EQ(seen->size(), 3u);
  r = Session::DialWithOutcome(info);
  EXPECT_EQ(r.outcome, DialOutcome::kPeerUntrusted);
  EXPECT_EQ(server_.Commands("saslStart"), 1);  // only the first dial's
  EXPECT_EQ(server_.Commands("isMaster"), 1);
}

// A connection that the peer check finds nobody answered is no connection: nothing goes
// over it, the next address is tried, and with none left the dial ends as when the
// connection is refused, also for the reconnect of a later command.
TEST_F(SessionTest, AConnectionNobodyAnsweredCountsAsNotOpened) {
  Server second;
  ASSERT_FALSE(second.Start());
  // The addresses the check treats as unanswered. The list is shared so that the test can add the
  // second server later, while the session already holds the check.
  auto silent = std::make_shared<std::vector<std::string>>(std::vector<std::string>{server_.Addr()});
  DialInfo info = InfoFor(server_.Addr());
  info.addrs.push_back(second.Addr());
  info.check_peer = [silent](const Stream& s) -> util::Error {
    if (std::find(silent->begin(), silent->end(), s.RemoteAddr()) == silent->end()) return nullptr;
    return util::Error(std::make_shared<const NotAnsweredError>("nobody took the connection"));
  };
  auto s = MustDial(info);
  ASSERT_TRUE(s);
  // The first server did get a TCP connection but no handshake, so the check ran between the two
  // and the dial moved on to the second address.
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_EQ(server_.Commands("isMaster"), 0);
  EXPECT_EQ(second.Commands("isMaster"), 1);

  DialInfo one = info;
  one.addrs = {server_.Addr()};
  DialReport r = Session::DialWithOutcome(one);
  // The check's finding comes before the server is noted as reached, so the dial ends as if the
  // connection had been refused.
  EXPECT_EQ(r.outcome, DialOutcome::kTcpNotOpened);
  EXPECT_EQ(r.err.Text(), "no reachable servers");
  EXPECT_TRUE(util::IsNoReachableServersErr(r.err)) << "reads as a server that is down";

  // Now both addresses count as unanswered, so the reconnect below has none left to use.
  silent->push_back(second.Addr());
  second.InjectFault("ping", Fault::kReset);
  EXPECT_TRUE(s->Ping());  // the socket breaks
  // Fail-fast also holds for reconnects, so the error comes after one round and not after the sync
  // limit.
  EXPECT_EQ(s->Ping().Text(), "no reachable servers");
  EXPECT_EQ(server_.Commands("isMaster"), 0);
  EXPECT_EQ(second.Commands("isMaster"), 1);
}

// A peer that answers the handshake with a hostile frame: the dial fails, nothing hangs.
TEST(SessionDialTest, HostileServerFrames) {
  // The lengths are given because the frames contain zero bytes, which would end a C string early.
  // The second claims 0x64 = 100 bytes but has 25, a 16-byte header and 9 letters. The third has
  // its true length, 0x15 = 21, but answers id 0x63 = 99, while the first request on a socket has
  // id 1.
  const std::string frames[] = {
      std::string("\xff\xff\xff\x7f\x01\0\0\0\x01\0\0\0\x02\0\0\0", 16),        // 2 GiB claimed
      std::string("\x64\0\0\0\x01\0\0\0\x01\0\0\0\x02\0\0\0shortbody", 25),     // truncated
      std::string("\x15\0\0\0\x01\0\0\0\x63\0\0\0\x02\0\0\0\x05\0\0\0\0", 21),  // answers another id
  };
  for (const std::string& frame : frames) {
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the thread does, so the dial can connect even if accept has not been
    // called yet.
    ASSERT_EQ(listen(lfd, 1), 0);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    // Serves a single connection, which is enough because InfoFor dials one address in one round.
    // It reads the request before it answers, and the close lets the client see the end of a
    // truncated frame.
    std::thread peer([lfd, &frame] {
      const int fd = accept(lfd, nullptr, nullptr);
      char buf[512];
      (void)!read(fd, buf, sizeof buf);
      (void)!write(fd, frame.data(), frame.size());
      close(fd);
    });
    auto [s, err] = Session::Dial(InfoFor("127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    // The thread uses the listening socket and the frame, so it has to finish before the socket is
    // closed and the loop goes on.
    peer.join();
    close(lfd);
    EXPECT_EQ(err.Text(), "no reachable servers");
  }
}

TEST(CommandDocumentTest, Forms) {
  EXPECT_EQ(CommandDocument(util::Value("ping")).value, (Document{{"ping", util::Value(1)}}));
  // Written with b first but expected with a first, because a map comes out in key order. The
  // document below keeps z before a.
  util::TextMap m{{"b", util::Value(2)}, {"a", util::Value(1)}};
  EXPECT_EQ(CommandDocument(util::Value(m)).value, (Document{{"a", util::Value(1)}, {"b", util::Value(2)}}));
  Document d{{"z", util::Value(1)}, {"a", util::Value(2)}};
  EXPECT_EQ(CommandDocument(util::Value::Of<Document>(d)).value, d);
  // A number, an empty text, an empty map and an empty value: none of them gives a command name.
  for (const util::Value& bad : {util::Value(5), util::Value(""), util::Value(util::TextMap{}), util::Value()}) {
    EXPECT_TRUE(CommandDocument(bad).err) << bad.TypeName();
  }
}

TEST_F(SessionTest, SettingsAreKept) {
  auto s = MustDial(InfoFor(server_.Addr()));
  // Both limits start as the dial's time limit until a setter changes them.
  EXPECT_EQ(s->socket_timeout(), kLimit);
  EXPECT_EQ(s->sync_timeout(), kLimit);
  // Passing true also runs Refresh, which the connection count at the end relies on.
  s->SetMode(Mode::kMonotonic, true);
  EXPECT_EQ(s->mode(), Mode::kMonotonic);
  WriteConcern wc;
  wc.w_mode = "majority";
  s->SetSafe(wc);
  EXPECT_EQ(s->Safe(), wc);
  EXPECT_EQ(s->max_wire_version(), 6);
  EXPECT_FALSE(s->Ping());
  EXPECT_EQ(server_.Connections(), 1);  // a refresh keeps a healthy socket
}

}  // namespace session_test
}  // namespace orvo::kesh
