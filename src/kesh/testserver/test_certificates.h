// TestCertificates (tests only): a small PKI made with the openssl command line in a fresh
// temporary directory, once per process, and removed at exit. Two CAs; a server
// certificate for kServerName from each; a client certificate for kClientSubject and a
// second one for kDefaultClientSubject, both from the first CA. Keys are P-256, so making
// the set takes a fraction of a second. The set is immutable once made; share it freely.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "crypto/certificate.h"
#include "kesh/testserver/server_stream.h"
#include "util/base/error.h"

namespace orvo::kesh::testserver {

inline constexpr char kServerName[] = "db1.test.example";
/// Subjects in their RFC 2253 text, as the server records them and the X.509 login names them.
inline constexpr char kClientSubject[] = "CN=drovant,OU=agents,O=orvo";
inline constexpr char kDefaultClientSubject[] = "CN=default-client,O=orvo";

struct TestCertificates {
  std::string dir;                 // every file below lives here
  std::shared_ptr<X509> ca;        // signs server, client, default_client
  std::shared_ptr<X509> other_ca;  // signs other_server
  std::shared_ptr<const crypto::TlsCertificate> server, other_server, client, default_client;

  /// "<dir>/<name>": ca.crt, server.pem (certificate and key), client.pem, ...
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  /// One more server certificate from the first CA, made now as <name>.crt, <name>.key
  /// and <name>.pem: the subject ("/CN=..."), the subjectAltName value ("DNS:a.example,
  /// IP:127.0.0.1"; empty: no such extension), a P-256 key or, with rsaBits, an RSA key of
  /// that size.
  util::Result<std::shared_ptr<const crypto::TlsCertificate>> ServerCertificate(const std::string& name,
                                                                                const std::string& subject,
                                                                                const std::string& altNames,
                                                                                int rsaBits = 0) const;
  /// A TLS server with the first CA's server certificate, verifying client certificates
  /// against the first CA.
  std::shared_ptr<const TlsServerConfig> ServerConfig(bool require_client_cert) const;
};

/// The process's set, made at the first call; the error says which openssl step failed.
const util::Result<TestCertificates>& MakeTestCertificates();

}  // namespace orvo::kesh::testserver
