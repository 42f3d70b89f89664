/*
 * Tests the certificate map against real certificate files and documents built as JSON text. File
 * writes one option, Proc puts options into a process, and Doc wraps processes into a document
 * with fixed replica sets and one cluster. One test compares a whole successful map by certificate
 * subject, the other checks the error text and the empty map after a failure. The encrypted key is
 * made by running the openssl program, which must therefore be installed.
 */
#include "config/x509_member_certs.h"

#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "config/fixture_test.h"
#include "kesh/testserver/test_certificates.h"
#include "kesh/tls_stream.h"
#include "state/testing/fixtures.h"
#include "util/command_runner.h"
#include "util/testing/log_capture.h"

namespace orvo::config {
namespace x509_member_certs_test {

using ::testing::HasSubstr;
using kesh::testserver::TestCertificates;

constexpr char kKeyPassword[] = "member-key-pw";

// A failure is recorded without stopping the caller, so later expectations may fail as a result of
// it.
const TestCertificates& Pki() {
  const auto& made = kesh::testserver::MakeTestCertificates();
  EXPECT_FALSE(made.err) << made.err.Text();
  return made.value;
}

/// client.pem with its key encrypted in the legacy PEM way under kKeyPassword.
std::string EncryptedClientPem() {
  const TestCertificates& pki = Pki();
  const std::string path = pki.Path("client_enc.pem");
  // The static makes the file once per run of the test program; later calls only rebuild the path.
  // The lambda's references to locals are used during that first call alone. If it fails, the
  // stored false makes each later call fail its expectation too.
  static const bool made = [&] {
    util::Command cmd{{"openssl", "ec", "-in", pki.Path("client.key"), "-aes128", "-passout",
                       std::string("pass:") + kKeyPassword, "-out", pki.Path("client_enc.key")},
                      util::Capture::kStdoutAndStderr,
                      std::chrono::seconds(60)};
    auto [out, err] = util::DefaultCommandRunner().Run(cmd);
    EXPECT_FALSE(err) << out;
    std::ifstream crt(pki.Path("client.crt")), key(pki.Path("client_enc.key"));
    std::ofstream pem(path);
    // Certificate and key go into one file, as PEMKeyFile expects both there. The stream is closed
    // when the lambda returns, so the file is complete before a caller gets its path.
    pem << crt.rdbuf() << key.rdbuf();
    return !err;
  }();
  EXPECT_TRUE(made);
  return path;
}

/// A process of version 3.2.8 with its port, options under net.ssl, cluster auth mode and
/// replica set (each left out when empty).
std::string Proc(const std::string& name, const std::string& type, const std::string& host, int port,
                 const std::string& ssl, const std::string& mode, const std::string& rs,
                 const std::string& extra = "") {
  // For a2 below (port 28002, no ssl, "x509", "rsA") the net part is "net": {"port": 28002},
  // followed by the security and replication parts. Values are not escaped, so they must be plain
  // JSON text.
  std::string args = R"("net": {"port": )" + std::to_string(port) + (ssl.empty() ? "" : R"(, "ssl": {)" + ssl + "}") +
                     "}";
  if (!mode.empty()) args += R"(, "security": {"clusterAuthMode": ")" + mode + "\"}";
  if (!rs.empty()) args += R"(, "replication": {"replSetName": ")" + rs + "\"}";
  // The extra text lands at process level, after the host name, and so must begin with its own
  // comma, as r1's cluster option does.
  return R"({"name": ")" + name + R"(", "processType": ")" + type + R"(", "version": "3.2.8", "hostname": ")" + host +
         "\"" + extra + R"(, "args2_6": {)" + args + "}}";
}

// The shard sh1 names the set shardrs, which is what makes a process in that set part of cluster
// c1. A null document is returned when decoding fails, and callers assert on it.
std::shared_ptr<ClusterConfig> Doc(const std::vector<std::string>& processes) {
  std::string list;
  for (const std::string& p : processes) list += (list.empty() ? "" : ",") + p;
  auto cc = test_support::DecodeText(R"({"processes": [)" + list + R"(],
      "replicaSets": [{"_id": "rsA", "members": []}, {"_id": "rsB", "members": []}, {"_id": "shardrs", "members": []}],
      "sharding": [{"name": "c1", "configServer": [], "collections": [],
                    "shards": [{"_id": "sh1", "rs": "shardrs/h2:28020"}]}]})");
  if (cc) test_support::Derive(*cc);
  return cc;
}

std::string Subject(const std::shared_ptr<const crypto::TlsCertificate>& cert) {
  return cert ? kesh::NameText(X509_get_subject_name(cert->chain.front().get())) : "<none>";
}

std::string File(const std::string& option, const std::string& path) { return "\"" + option + "\": \"" + path + "\""; }

// k1 and n1 are local members of rsA but must not appear in the result: one has the mode keyFile,
// the other has none.
TEST(X509MemberCertsTest, MapsEachMemberOfASetOrClusterWithALocalMember) {
  const TestCertificates& pki = Pki();
  util::test_support::LogCapture logs;
  const std::string pem = File("PEMKeyFile", pki.Path("client.pem"));
  const std::string encPem = File("PEMKeyFile", EncryptedClientPem()) + ", " + File("PEMKeyPassword", kKeyPassword);
  auto cc = Doc(
      {Proc("a1", "orvod", "localhost", 28001, pem, "x509", "rsA"), Proc("a2", "orvod", "h2", 28002, "", "x509", "rsA"),
       Proc("a3", "orvod", "localhost", 28003, File("clusterFile", pki.Path("server.pem")), "x509", "rsA"),
       Proc("k1", "orvod", "localhost", 28004, "", "keyFile", "rsA"),
       Proc("n1", "orvod", "localhost", 28005, "", "", "rsA"), Proc("b1", "orvod", "h2", 28006, "", "x509", "rsB"),
       Proc("s1", "orvod", "localhost", 28007, encPem, "x509", ""), Proc("s2", "orvod", "h2", 28008, "", "x509", ""),
       Proc("r1", "orvos", "localhost", 28010, File("clusterFile", pki.Path("default_client.pem")), "x509", "",
            R"(, "cluster": "c1")"),
       Proc("c2", "orvod", "h2", 28020, "", "x509", "shardrs")});
  ASSERT_NE(cc, nullptr);
  state::test_support::FakeResolver resolver(std::map<std::string, std::vector<std::string>>{{"h2", {"10.0.0.2"}}});

  auto [certs, err] = X509MemberAuthHostPort2CertMapping(*cc, nullptr, resolver);
  ASSERT_FALSE(err) << err.Text();
  std::map<std::string, std::string> got;
  for (const auto& [hp, cert] : certs) got[hp.text()] = Subject(cert);
  // rsA's first local member is a1: every member of rsA presents its certificate, a3 as
  // well; rsB has no member here; a remote standalone is left out; the router's certificate
  // serves its cluster, the shard member too.
  const std::map<std::string, std::string> want = {
      {"localhost:28001", kesh::testserver::kClientSubject},
      {"h2:28002", kesh::testserver::kClientSubject},
      {"localhost:28003", kesh::testserver::kClientSubject},
      {"localhost:28007", kesh::testserver::kClientSubject},
      {"localhost:28010", kesh::testserver::kDefaultClientSubject},
      {"h2:28020", kesh::testserver::kDefaultClientSubject},
  };
  // Comparing whole maps also proves the absences: k1, n1, b1 and s2 must have no entry.
  EXPECT_EQ(got, want);
  // This compares pointers, so a2 must share a1's certificate object and not merely hold an equal
  // one.
  EXPECT_EQ(certs.at(hosts::HostPort("h2:28002")), certs.at(hosts::HostPort("localhost:28001")));
}

TEST(X509MemberCertsTest, FailuresStopTheMap) {
  const TestCertificates& pki = Pki();
  util::test_support::LogCapture logs;
  state::test_support::FakeResolver resolver(std::map<std::string, std::vector<std::string>>{});
  struct Case {
    std::string process;
    std::string text;
  };
  // The cases are no file option at all, a file that does not exist, and a key that the given
  // password does not open. The last has an empty host name and must still count as local, or its
  // file would not be read.
  const Case cases[] = {
      {Proc("bad", "orvod", "localhost", 28001, "", "x509", "rsA"),
       "Inconsistent arguments.  clusterAuthMode argument is set to x509 for bad but sslClusterFile is not set."},
      {Proc("bad", "orvod", "localhost", 28001, File("clusterFile", "/nonexistent/member.pem"), "x509", "rsA"),
       "Error reading clusterFile /nonexistent/member.pem : "},
      {Proc("bad", "orvod", "", 28001,
            File("PEMKeyFile", EncryptedClientPem()) + ", " + File("PEMKeyPassword", "wrong-password"), "x509", ""),
       "Error reading clusterFile " + pki.Path("client_enc.pem") + " : "},
  };
  for (const Case& c : cases) {
    auto cc = Doc({c.process});
    ASSERT_NE(cc, nullptr);
    auto [certs, err] = X509MemberAuthHostPort2CertMapping(*cc, nullptr, resolver);
    ASSERT_TRUE(err) << c.text;
    // Only the start is compared, since the rest of a read failure is worded by the certificate
    // reader.
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.text));
    EXPECT_TRUE(certs.empty());
  }
}

}  // namespace x509_member_certs_test
}  // namespace orvo::config
