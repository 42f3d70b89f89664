// TLS streams against the loopback test server, with certificates made at test time.
#include "kesh/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/conf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kesh/login.h"
#include "kesh/session.h"
#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"

namespace orvo::kesh {
namespace tls_stream_test {

using ::testing::HasSubstr;
using ::testing::Not;
using testserver::kServerName;
using testserver::MakeTestCertificates;
using testserver::Server;
using testserver::TestCertificates;
using testserver::TlsServerConfig;

constexpr auto kLimit = std::chrono::seconds(5);

// A failure to make the certificates is recorded with EXPECT because ASSERT returns without a
// value and so compiles only in functions that return void. The test then goes on with whatever
// value came back.
const TestCertificates& Pki() {
  const auto& made = MakeTestCertificates();
  EXPECT_FALSE(made.err) << made.err.Text();
  return made.value;
}

// Starts a server on loopback that speaks TLS with the given configuration. Start gives an error
// that is empty on success, hence EXPECT_FALSE, here and in the tests below.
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
  // This server presents a certificate that pki.ca did not issue. The client trusts pki.ca alone,
  // so the handshake has to fail on the chain even though the case asks for the usual server name.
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
      // A good case ends here, and its stream is destroyed with the iteration, before the next
      // dial.
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(IsTlsError(err)) << err.Text();
    EXPECT_THAT(err.Text(), HasSubstr(c.failure));
    ExpectNoConnectionErrorText(err);
  }
}

// Starting a server and stopping it again yields a loopback port that nobody listens on, so the
// dial is refused at the TCP level. That must stay a util::NetOpError with its "connection
// refused" text and must not be wrapped as a TlsError.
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
  // The lambda holds its own copy of config, so info can be dialled with for as long as it lives,
  // whatever happens to the local variable.
  info.dial_server = [config](const std::string& addr, Deadline deadline) { return DialTls(addr, deadline, config); };
  auto [session, err] = Session::Dial(info);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(session->Ping());
  // The server saw exactly one client certificate, with the subject that is also the user name;
  // the next check shows that it counted one login by that mechanism.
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
  // In TLS 1.3 a client can finish its side of the handshake before the server has judged the
  // missing certificate, so the refusal may show only at the first read. The check is therefore
  // made on the result of Session::Dial and not on that of DialTls.
  auto [refused, rerr] = Session::Dial(info);
  ASSERT_TRUE(rerr);
  EXPECT_TRUE(IsTlsError(rerr)) << rerr.Text();
  ExpectNoConnectionErrorText(rerr);
}

TEST(TlsStreamTest, TlsStreamReportsAPeerCloseAsEndOfFile) {
  const TestCertificates& pki = Pki();
  auto server = TlsServer(pki.ServerConfig(false));
  // The fault is set before the session is dialled and is tied to "ping", so the dial itself
  // succeeds and the first Ping meets the close.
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
  // The error has to be util::Eof() itself and not a TlsError, because callers recognise a closed
  // connection by that value.
  EXPECT_TRUE(perr.SameAs(util::Eof())) << perr.Text();
  EXPECT_FALSE(session->Ping());  // a new secure connection
  // One handshake belongs to Session::Dial and one to the second Ping, which could not reuse the
  // closed connection.
  EXPECT_EQ(server->TlsHandshakes(), 2);
}

using ::testing::HasSubstr;

// Each case makes a certificate with the given subject and alternative names, serves it and dials
// with the name to verify. As pki.ca is trusted throughout, a refusal can only be about the name.
TEST(TlsStreamTest, ServerNamesComeFromSubjectAltNameOnly) {
  const TestCertificates& pki = Pki();
  struct Case {
    const char* name;
    const char* subject;
    const char* altNames;  // "": the certificate has none
    const char* dialled;   // the name verified
    bool accepted;
  };
  const Case cases[] = {
      {"the name in a DNS entry", "/CN=another.example", "DNS:db1.test.example", "db1.test.example", true},
      {"the name only in the common name", "/CN=db1.test.example", "", "db1.test.example", false},
      {"a partial wildcard", "/CN=db1.test.example", "DNS:db*.test.example", "db1.test.example", false},
      {"a whole-label wildcard", "/CN=wild", "DNS:*.test.example", "db1.test.example", true},
      {"a wildcard for the parent name", "/CN=wild", "DNS:*.test.example", "test.example", false},
      {"a wildcard two labels deep", "/CN=wild", "DNS:*.test.example", "a.db1.test.example", false},
      {"the address in an IP entry", "/CN=ip", "IP:127.0.0.1", "127.0.0.1", true},
      {"the address only in the common name", "/CN=127.0.0.1", "", "127.0.0.1", false},
      {"the address in a DNS entry", "/CN=ip", "DNS:127.0.0.1", "127.0.0.1", false},
  };
  // Cases with the same certificate share one server: the three "/CN=wild" cases use a single
  // entry, so the nine cases start seven servers.
  std::map<std::string, std::unique_ptr<Server>> servers;  // by subject and names
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Server>& server = servers[std::string(c.subject) + " " + c.altNames];
    if (!server) {
      // The lookup above has already inserted the empty entry, so size() is 1 for the first
      // certificate and the names run from "names1" on. A distinct name for each keeps the
      // certificates apart.
      auto [cert, cerr] = pki.ServerCertificate("names" + std::to_string(servers.size()), c.subject, c.altNames);
      ASSERT_FALSE(cerr) << cerr.Text();
      server = TlsServer(std::make_shared<TlsServerConfig>(TlsServerConfig{*cert, {}, false}));
    }
    auto [stream, err] = DialTls(server->Addr(), Deadline::After(kLimit), {{pki.ca}, nullptr, c.dialled});
    if (c.accepted) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    if (!err) {
      // Recording the failure and going on, where an ASSERT would leave the test, lets the
      // remaining names be checked too.
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_TRUE(IsTlsError(err)) << err.Text();
    // The one word matches both "hostname mismatch" and "IP address mismatch", as the table holds
    // names of both kinds.
    EXPECT_THAT(err.Text(), HasSubstr("mismatch"));
  }
}

/// An openssl s_server on 127.0.0.1 for the life of the object; its standard input stays
/// open (at end of input it would stop serving).
class OpensslServer {
 public:
  explicit OpensslServer(const std::vector<std::string>& options) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 here, so the kernel picks a free one; getsockname then reads its number
    // back for the -accept option and for Addr().
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", addr_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // null pointer added last marks the end of the list.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Close-on-exec keeps the pipe ends themselves out of the server; the dup2 copies on 0, 1 and
    // 2 do not carry the flag and stay open there. If a pipe cannot be made, pid_ stays -1 and
    // Listening reports false.
    if (pipe2(in_, O_CLOEXEC) != 0 || pipe2(out_, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 2);
    // A failed spawn leaves the pid unspecified, so it is set back to -1, the value that keeps the
    // destructor from signalling or waiting for a process.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a read from out_[0] reports end of file once the server
    // exits. The -1 keeps the destructor from closing the same number again, when it may belong to
    // another file.
    close(out_[1]);
    out_[1] = -1;
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      // The signal ends the server, and waitpid then collects it so that no zombie is left behind.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // A copy would stop the same process and close the same descriptors a second time.
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  /// Waits until it listens; false with its output when it did not within a few seconds.
  bool Listening(std::string* output) {
    const Deadline deadline = Deadline::After(kLimit);
    // The output is gathered across reads and searched as a whole, so "ACCEPT" is found even when
    // it arrives split in two pieces.
    while (pid_ > 0 && output->find("ACCEPT") == std::string::npos) {
      if (WaitFor(out_[0], POLLIN, deadline) != 0) return false;
      char buf[512];
      const ssize_t n = read(out_[0], buf, sizeof buf);
      // Zero bytes mean that the server exited before it listened; what it printed is already in
      // output for the test's message.
      if (n <= 0) return false;
      output->append(buf, static_cast<std::size_t>(n));
    }
    return pid_ > 0;
  }
  const std::string& Addr() const { return addr_; }

 private:
  std::string addr_;
  pid_t pid_ = -1;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

/// A system configuration that lets any client take any key size and TLS 1.0 on.
constexpr char kWeakSystemConfig[] = R"(openssl_conf = weak_init
[weak_init]
ssl_conf = weak_ssl
[weak_ssl]
system_default = weak_defaults
[weak_defaults]
CipherString = DEFAULT@SECLEVEL=0
MinProtocol = TLSv1
)";

// The dial holds to its own security level and minimum version, whatever the system's
// OpenSSL configuration allows: the dials run in a child process that loaded a weak one.
TEST(TlsStreamTest, WeakServersAreRefusedWhateverTheSystemConfigurationAllows) {
  const TestCertificates& pki = Pki();
  auto [weakKey, kerr] = pki.ServerCertificate("rsa1024", std::string("/CN=") + kServerName,
                                               std::string("DNS:") + kServerName, 1024);
  ASSERT_FALSE(kerr) << kerr.Text();
  const std::string config = pki.Path("weak_openssl.cnf");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child loads it.
  std::ofstream(config) << kWeakSystemConfig;
  // Lowers the server's own security level, so that it offers the weak protocol or key and the
  // refusal is left to the dial.
  const std::vector<std::string> lowLevel = {"-cipher", "DEFAULT@SECLEVEL=0"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* failure;  // nullptr: the dial succeeds
  };
  // The first case is the control: under the same weak configuration a sound server must still be
  // accepted, so the other two failures are due to what those servers offer.
  const std::vector<Case> cases = {
      {"a sound server", {"-cert", pki.Path("server.crt"), "-key", pki.Path("server.key")}, nullptr},
      {"a server of TLS 1.1 at most",
       {"-cert", pki.Path("server.crt"), "-key", pki.Path("server.key"), "-tls1_1", lowLevel[0], lowLevel[1]},
       "protocol version"},
      {"a server with a 1024-bit RSA key",
       {"-cert", pki.Path("rsa1024.crt"), "-key", pki.Path("rsa1024.key"), lowLevel[0], lowLevel[1]},
       "certificate verify failed: EE certificate key too weak"},
  };
  std::vector<std::unique_ptr<OpensslServer>> servers;
  for (const Case& c : cases) {
    servers.push_back(std::make_unique<OpensslServer>(c.options));
    std::string output;
    ASSERT_TRUE(servers.back()->Listening(&output)) << c.name << ": " << output;
  }

  int results[2];
  ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
  // Loading the configuration changes OpenSSL's default context for the whole process. In a forked
  // child that change ends with the child, and the other tests keep their settings.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool loaded = OSSL_LIB_CTX_load_config(nullptr, config.c_str()) == 1;
    // If the load fails, no dial is made and this text is the whole report, so the first case
    // finds it in place of "ok" and fails.
    std::string report = loaded ? "" : "cannot load " + config;
    for (std::size_t i = 0; loaded && i < cases.size(); ++i) {
      auto [stream, err] = DialTls(servers[i]->Addr(), Deadline::After(kLimit), {{pki.ca}, nullptr, kServerName});
      // One line per case, in table order; the parent pairs lines and cases by position.
      report += (err ? err.Text() : "ok") + "\n";
    }
    const ssize_t wrote = write(results[1], report.data(), report.size());
    // _exit runs no destructors. The child holds copies of the OpensslServer objects, and
    // destroying them would stop the servers the parent still owns.
    _exit(wrote == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The parent's own write end has to go first, or the read loop below would never see end of
  // file.
  close(results[1]);
  std::string report;
  char buf[1024];
  for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  close(results[0]);
  int status = 0;
  // The pipe is drained before the wait, so a child with a long report cannot block on a full pipe
  // while the parent waits for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

  std::istringstream lines(report);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << report;
    if (c.failure == nullptr) {
      EXPECT_EQ(line, "ok");
    } else {
      EXPECT_THAT(line, HasSubstr(c.failure));
      // The prefix shows that the refusal came as a TLS failure and not as a connection failure.
      EXPECT_THAT(line, HasSubstr("tls: "));
    }
  }
}

}  // namespace tls_stream_test
}  // namespace orvo::kesh
