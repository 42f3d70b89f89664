/*
 * Builds a throwaway PKI by running openssl commands that pass their results on as files in one
 * temporary directory. The first call to MakeTestCertificates runs Make, which creates the two
 * CAs, has them sign the leaves, then loads everything back into memory. ServerCertificate later
 * adds leaves through the same MakeLeaf, so it needs the CA's files still on disk. Both paths stop
 * at an error and return it with an empty result.
 */
#include "kesh/testserver/test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "crypto/openssl_ptr.h"
#include "util/command_runner.h"

namespace orvo::kesh::testserver {
namespace {

// Runs one openssl command. The error text joins the command line, the runner's error and the
// captured output, where openssl prints its own reason.
util::Error Openssl(const std::vector<std::string>& args) {
  util::Command cmd{{"openssl"}, util::Capture::kStdoutAndStderr, std::chrono::seconds(60)};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  auto [out, err] = util::DefaultCommandRunner().Run(cmd);
  if (err) return util::NewError(util::CommandString(cmd.argv) + ": " + err.Text() + ": " + out);
  return nullptr;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Null both when the file cannot be opened and when it holds no PEM certificate; Make turns either
// into an error.
std::shared_ptr<X509> ReadX509(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return crypto::X509Ptr(cert);
}

/// Removes the directory when the process ends.
struct DirRemover {
  std::string dir;
  ~DirRemover() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// With -nodes the key is written unencrypted, so openssl does not ask for a passphrase.
const std::vector<std::string> kP256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

/// <name>.crt from the CA <ca> with a fresh key (<name>.key), and both in <name>.pem.
util::Error MakeLeaf(const std::string& dir, const std::string& name, const std::string& ca, const std::string& subject,
                     const std::string& extensions, const std::vector<std::string>& key, int serial) {
  auto P = [&](const std::string& file) { return dir + "/" + file; };
  std::vector<std::string> args = {"req", "-new"};
  args.insert(args.end(), key.begin(), key.end());
  args.insert(args.end(), {"-keyout", P(name + ".key"), "-subj", subject, "-out", P(name + ".csr")});
  if (util::Error err = Openssl(args)) return err;
  if (!WriteText(P(name + ".ext"), extensions)) return util::NewError("cannot write " + P(name + ".ext"));
  // The extensions go in at signing through -extfile, because the request made above carries only
  // the subject and the key.
  if (util::Error err = Openssl({"x509", "-req", "-in", P(name + ".csr"), "-CA", P(ca + ".crt"), "-CAkey",
                                 P(ca + ".key"), "-set_serial", std::to_string(serial), "-days", "2", "-extfile",
                                 P(name + ".ext"), "-out", P(name + ".crt")})) {
    return err;
  }
  if (!WriteText(P(name + ".pem"), Slurp(P(name + ".crt")) + Slurp(P(name + ".key")))) {
    return util::NewError("cannot write " + P(name + ".pem"));
  }
  return nullptr;
}

/// Serial numbers of the leaves made after the fixed set.
std::atomic<int> nextSerial{100};

util::Result<TestCertificates> Make() {
  char tmpl[] = "/tmp/orvo_test_pki_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return {{}, util::NewError("mkdtemp failed")};
  // Static, so the directory outlives this call; set before the first openssl step, so a failed
  // run is cleaned up too.
  static DirRemover remover;
  remover.dir = tmpl;
  TestCertificates set;
  set.dir = tmpl;
  auto P = [&](const std::string& name) { return set.Path(name); };
  auto Ca = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), kP256.begin(), kP256.end());
    args.insert(args.end(), {"-keyout", P(name + ".key"), "-subj", subject, "-days", "2", "-out", P(name + ".crt")});
    return Openssl(args);
  };
  int serial = 1;
  auto Leaf = [&](const std::string& name, const std::string& ca, const std::string& subject,
                  const std::string& extensions) {
    return MakeLeaf(set.dir, name, ca, subject, extensions, kP256, serial++);
  };
  const std::string serverExt = "basicConstraints=CA:FALSE\nsubjectAltName=DNS:" + std::string(kServerName) + "\n";
  const std::string clientExt = "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n";
  // The list is built left to right before the loop starts: the CAs must come first, since each
  // leaf is signed with their files, and the leaves get serials 1 to 4. Every step runs even after
  // a failure, and the first error is the one returned. RFC 2253 text reverses the subject, so
  // /O=orvo/OU=agents/CN=drovant matches kClientSubject.
  for (util::Error err : {Ca("ca", "/CN=Orvo Test CA"), Ca("other_ca", "/CN=Other Test CA"),
                          Leaf("server", "ca", "/CN=" + std::string(kServerName), serverExt),
                          Leaf("other_server", "other_ca", "/CN=" + std::string(kServerName), serverExt),
                          Leaf("client", "ca", "/O=orvo/OU=agents/CN=drovant", clientExt),
                          Leaf("default_client", "ca", "/O=orvo/CN=default-client", clientExt)}) {
    if (err) return {{}, err};
  }
  set.ca = ReadX509(P("ca.crt"));
  set.other_ca = ReadX509(P("other_ca.crt"));
  if (!set.ca || !set.other_ca) return {{}, util::NewError("cannot read the test CA certificates")};
  // Paired by index with names below; a new leaf needs an entry in both and a higher loop bound.
  std::shared_ptr<const crypto::TlsCertificate>* leaves[] = {&set.server, &set.other_server, &set.client,
                                                             &set.default_client};
  const char* names[] = {"server", "other_server", "client", "default_client"};
  for (int i = 0; i < 4; ++i) {
    auto [cert, err] = crypto::ReadCertificateFromDisk(P(std::string(names[i]) + ".pem"), "", nullptr);
    if (err) return {{}, err};
    *leaves[i] = std::make_shared<const crypto::TlsCertificate>(std::move(cert));
  }
  return {std::move(set), nullptr};
}

}  // namespace

// The name picks the files, so a repeated name overwrites the earlier ones, and concurrent calls
// need different names. An rsaBits of 2048 asks for "rsa:2048"; 0 or less falls back to P-256. The
// atomic counter gives each call its own serial, from 100 up.
util::Result<std::shared_ptr<const crypto::TlsCertificate>> TestCertificates::ServerCertificate(
    const std::string& name, const std::string& subject, const std::string& altNames, int rsaBits) const {
  std::string extensions = "basicConstraints=CA:FALSE\n";
  if (!altNames.empty()) extensions += "subjectAltName=" + altNames + "\n";
  const std::vector<std::string> rsa = {"-newkey", "rsa:" + std::to_string(rsaBits), "-nodes"};
  if (util::Error err = MakeLeaf(dir, name, "ca", subject, extensions, rsaBits > 0 ? rsa : kP256, nextSerial++)) {
    return {nullptr, err};
  }
  auto [cert, err] = crypto::ReadCertificateFromDisk(Path(name + ".pem"), "", nullptr);
  if (err) return {nullptr, err};
  return {std::make_shared<const crypto::TlsCertificate>(std::move(cert)), nullptr};
}

// Dereferences server, so it needs a set that was made without error; in a default-constructed one
// server is null.
std::shared_ptr<const TlsServerConfig> TestCertificates::ServerConfig(bool require_client_cert) const {
  auto config = std::make_shared<TlsServerConfig>();
  config->certificate = *server;
  config->client_roots = {ca};
  config->require_client_cert = require_client_cert;
  return config;
}

// The static is initialised once, with concurrent first callers waiting for it. A failure is kept
// as well: later calls return the same error without another try.
const util::Result<TestCertificates>& MakeTestCertificates() {
  static const util::Result<TestCertificates> set = Make();
  return set;
}

}  // namespace orvo::kesh::testserver
