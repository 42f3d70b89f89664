// TLS streams against the loopback test server, with certificates made at test time.
#include "kesh/tls_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesh/login.h"
#include "kesh/session.h"
#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"

namespace orvo::kesh {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testserver::kServerName;
using testserver::MakeTestCertificates;
using testserver::Server;
using testserver::TestCertificates;

constexpr auto kLimit = std::chrono::seconds(5);

const TestCertificates& Pki() {
  const auto& made = MakeTestCertificates();
  EXPECT_FALSE(made.err) << made.err.Text();
  return made.value;
}

std::unique_ptr<Server> TlsServer(std::shared_ptr<const TlsServerConfig> tls) {
  testserver::Options options;
  options.tls = std::move(tls);
  auto server = std::make_unique<Server>(options);
  EXPECT_FALSE(server->Start());
  return server;
}

/// No text by which a dial would take the failure for a server that is down.
void ExpectNoConnectionErrorText(const util::Error& err) {
  for (const char* text : {"no reachable servers", "connection refused", "timed out"}) {
    EXPECT_THAT(err.Text(), Not(HasSubstr(text)));
  }
}

TEST(TlsStreamTest, HandshakeVerifiesTheServerAndItsName) {
  const TestCertificates& pki = Pki();
  auto server = TlsServer(pki.ServerConfig(false));
  testserver::Options otherOptions;
  otherOptions.tls = std::make_shared<TlsServerConfig>(TlsServerConfig{*pki.other_server, {}, false});
  Server other(otherOptions);
  ASSERT_FALSE(other.Start());
  Server plain;
  ASSERT_FALSE(plain.Start());

  struct Case {
    const char* name;
    Server* server;
    std::string serverName;
    const char* failure;  // nullptr: the handshake succeeds
  };
  const Case cases[] = {
      {"right CA and name", server.get(), kServerName, nullptr},
      {"server of another CA", &other, kServerName,
       "certificate verify failed: unable to get local issuer certificate"},
      {"another name", server.get(), "db2.test.example", "certificate verify failed: hostname mismatch"},
      {"the address dialled is not the certificate's name", server.get(), "127.0.0.1",
       "certificate verify failed: IP address mismatch"},
      {"server without TLS", &plain, kServerName, "tls: handshake with "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stream, err] = DialTls(c.server->Addr(), Deadline::After(kLimit), {{pki.ca}, nullptr, c.serverName});
    if (c.failure == nullptr) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(stream->RemoteAddr(), c.server->Addr());
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(IsTlsError(err)) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr(c.failure));
    ExpectNoConnectionErrorText(err);
  }
}

TEST(TlsStreamTest, ClosedPortIsAConnectionFailureNotATlsOne) {
  const TestCertificates& pki = Pki();
  Server s;
  ASSERT_FALSE(s.Start());
  const std::string addr = s.Addr();
  s.Stop();
  auto [stream, err] = DialTls(addr, Deadline::After(kLimit), {{pki.ca}, nullptr, kServerName});
  ASSERT_TRUE(err);
  EXPECT_FALSE(IsTlsError(err));
  EXPECT_NE(err.As<util::NetOpError>(), nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("connection refused"));
}

TEST(TlsStreamTest, SessionOverTlsPresentsTheClientCertificateAndLogsInByIt) {
  const TestCertificates& pki = Pki();
  auto server = TlsServer(pki.ServerConfig(true));
  DialInfo info;
  info.addrs = {server->Addr()};
  info.direct = true;
  info.timeout = kLimit;
  info.fail_fast = true;
  info.database = "$external";
  info.username = testserver::kClientSubject;
  info.mechanism = std::string(kMechanismX509);
  info.secure_streams = true;
  const TlsClientConfig config{{pki.ca}, pki.client, kServerName};
  info.dial_server = [config](const std::string& addr, Deadline deadline) { return DialTls(addr, deadline, config); };
  auto [session, err] = Session::Dial(info);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(session->Ping());
  EXPECT_EQ(server->ClientSubjects(), std::vector<std::string>{testserver::kClientSubject});
  EXPECT_EQ(server->Logins(testserver::kClientSubject, "ORVODB-X509"), 1);

  // Another user than the certificate's subject is refused by the server.
  info.username = testserver::kDefaultClientSubject;
  auto [none, lerr] = Session::Dial(info);
  ASSERT_TRUE(lerr);
  EXPECT_NE(lerr.As<util::DriverError>(), nullptr) << lerr.Text();

  // Without a client certificate the server ends the connection; the dial says so as a
  // TLS failure, never as an unreachable server.
  const TlsClientConfig bare{{pki.ca}, nullptr, kServerName};
  info.dial_server = [bare](const std::string& addr, Deadline deadline) { return DialTls(addr, deadline, bare); };
  auto [refused, rerr] = Session::Dial(info);
  ASSERT_TRUE(rerr);
  EXPECT_TRUE(IsTlsError(rerr)) << rerr.Text();
  ExpectNoConnectionErrorText(rerr);
}

TEST(TlsStreamTest, TlsStreamReportsAPeerCloseAsEndOfFile) {
  const TestCertificates& pki = Pki();
  auto server = TlsServer(pki.ServerConfig(false));
  server->InjectFault("ping", testserver::Fault::kClose);
  DialInfo info;
  info.addrs = {server->Addr()};
  info.direct = true;
  info.timeout = kLimit;
  info.fail_fast = true;
  info.secure_streams = true;
  const TlsClientConfig config{{pki.ca}, nullptr, kServerName};
  info.dial_server = [config](const std::string& addr, Deadline deadline) { return DialTls(addr, deadline, config); };
  auto [session, err] = Session::Dial(info);
  ASSERT_FALSE(err) << err.Text();
  const util::Error perr = session->Ping();
  ASSERT_TRUE(perr);
  EXPECT_TRUE(perr.SameAs(util::Eof())) << perr.Text();
  EXPECT_FALSE(session->Ping());  // a new secure connection
  EXPECT_EQ(server->TlsHandshakes(), 2);
}

}  // namespace
}  // namespace orvo::kesh
