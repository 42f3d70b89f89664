/*
 * Runs the certificate loader against PEM files built from real openssl output. The suite makes
 * one set of keys and certificates in a scratch directory, and each test joins some of them into a
 * new file and loads it. The first test follows one encrypted key through the right, a wrong and
 * no password; the second walks a table of file layouts. The fixtures are shared and are only read
 * after setup, so a test writes its joined file under a name no fixture uses.
 */
#include "crypto/certificate.h"

#include <openssl/x509.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "util/command_runner.h"
#include "util/testing/temp_dir.h"

namespace orvo::crypto {
namespace certificate_test {

// The first password encrypts each encrypted fixture. Neither password contains the other, so
// searching a message for one cannot be satisfied by the other.
constexpr char kRight[] = "right-horse-battery";
constexpr char kWrong[] = "wrong-horse-battery";

// Key and certificate fixtures made by the openssl command in a fresh directory.
class CertificateTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because making keys is slow compared with
  // loading them.
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<util::test_support::TempDir>("orvo_crypto_test");
    // Must be set before the steps below are built, since P puts this directory in front of each
    // name.
    dir_ = scratch_->path();
    const std::string pass = std::string("pass:") + kRight;
    // The order matters, as later commands read files that earlier ones wrote: rsa.key comes
    // before its certificate and re-encodings, and ca.crt, ec.key and leaf.csr before leaf.crt.
    // The leaf.crt certificate holds the RSA public key but is signed with the EC key, so a chain
    // of leaf.crt and ca.crt needs the RSA key. The -traditional flag on the encrypted RSA key
    // gives the header form that the loader can decrypt.
    const std::vector<std::vector<std::string>> steps = {
        {"genrsa", "-traditional", "-out", P("rsa.key"), "2048"},
        {"req", "-x509", "-new", "-key", P("rsa.key"), "-subj", "/CN=leaf", "-days", "2", "-out", P("rsa.crt")},
        {"rsa", "-in", P("rsa.key"), "-aes128", "-passout", pass, "-traditional", "-out", P("rsa_enc.key")},
        {"pkcs8", "-topk8", "-v2", "aes-128-cbc", "-passout", pass, "-in", P("rsa.key"), "-out", P("p8_enc.key")},
        {"pkcs8", "-topk8", "-nocrypt", "-in", P("rsa.key"), "-out", P("p8.key")},
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", P("ec.key")},
        {"ec", "-in", P("ec.key"), "-aes256", "-passout", pass, "-out", P("ec_enc.key")},
        {"req", "-x509", "-new", "-key", P("ec.key"), "-subj", "/CN=ca", "-days", "2", "-out", P("ca.crt")},
        {"req", "-new", "-key", P("rsa.key"), "-subj", "/CN=leaf2", "-out", P("leaf.csr")},
        {"x509", "-req", "-in", P("leaf.csr"), "-CA", P("ca.crt"), "-CAkey", P("ec.key"), "-set_serial", "7", "-days",
         "2", "-out", P("leaf.crt")},
    };
    for (const auto& args : steps) {
      util::Command cmd{{"openssl"}, util::Capture::kStdoutAndStderr, std::chrono::seconds(60)};
      cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
      // Both output streams are captured, so a failed step reports what openssl complained about
      // along with the command.
      auto [out, err] = util::DefaultCommandRunner().Run(cmd);
      ASSERT_FALSE(err) << util::CommandString(cmd.argv) << ": " << out;
    }
    // Blocks that do not parse: bad base64, a begin line that is not a block's, and a block
    // without its end line (the next block's lines are read into it).
    std::ofstream(P("junk.pem")) << "-----BEGIN JUNK-----\n!!not base64!!\n-----END JUNK-----\n"
                                 << "-----BEGIN CERTIFICATE\n"
                                 << "-----BEGIN OPEN-----\nAAAA\n";
  }
  // Ends the scratch directory's owner with the suite instead of leaving it to the destruction of
  // statics at exit.
  static void TearDownTestSuite() { scratch_.reset(); }

  static std::string P(const std::string& name) { return dir_ + "/" + name; }
  // A name that cannot be opened gives an empty string and does not fail the test here.
  static std::string Slurp(const std::string& name) {
    std::ifstream in(P(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A PEM file joining the named fixtures in order.
  static std::string Join(const std::string& out, std::initializer_list<const char*> parts) {
    // The parts are written with nothing between them, so each must end in a line feed for the
    // next begin line to start a line of its own.
    std::ofstream f(P(out));
    for (const char* p : parts) f << Slurp(p);
    // The stream closes as the function returns, so the caller gets the path of a fully written
    // file.
    return P(out);
  }

  // Static because the suite's setup and teardown are static and all tests share one directory.
  static inline std::unique_ptr<util::test_support::TempDir> scratch_;
  static inline std::string dir_;
};

TEST_F(CertificateTest, LegacyEncryptedKeyLoadsWithRightPasswordOnly) {
  const std::string path = Join("enc.pem", {"rsa.crt", "rsa_enc.key"});
  // Confirms that openssl wrote the legacy header, so a change in its output format is not
  // mistaken for a loader failure.
  ASSERT_NE(Slurp("rsa_enc.key").find("DEK-Info:"), std::string::npos);

  auto [cert, err] = ReadCertificateFromDisk(path, kRight, nullptr);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(cert.chain.size(), 1u);
  ASSERT_NE(cert.privateKey, nullptr);
  // The result is 1 only if the key's public half equals the one in the leaf, which shows that the
  // decrypted bytes are the right key and not merely a key that parses.
  EXPECT_EQ(X509_check_private_key(cert.chain[0].get(), cert.privateKey.get()), 1);

  auto wrong = ReadCertificateFromDisk(path, kWrong, nullptr);
  ASSERT_TRUE(wrong.err);
  // A wrong password yields valid padding about once in 256 tries; the key then fails to parse.
  const std::string& text = wrong.err.Text();
  EXPECT_TRUE(text.starts_with("Private key in SSL certificate could not be decrypted : ") ||
              text.starts_with("Error parsing cert from PEM file located at " + path))
      << text;
  // The attempted password must stay out of the message on both of the failure paths accepted
  // above.
  EXPECT_EQ(text.find(kWrong), std::string::npos);

  // Without a password the encrypted key cannot be used, and nothing prompts for one.
  auto none = ReadCertificateFromDisk(path, "", nullptr);
  ASSERT_TRUE(none.err);
  EXPECT_TRUE(none.err.Text().starts_with("Error parsing cert from PEM file located at " + path)) << none.err.Text();
}

// Each row is written to its own file, loaded once and checked for either a full load or the start
// of an error message.
TEST_F(CertificateTest, Cases) {
  struct Case {
    // Serves as both the file name and the trace label shown when a check fails.
    const char* name;
    std::vector<const char*> parts;  // empty: the file does not exist
    std::string password;
    std::string error_prefix;  // empty: loads
    // The number of certificates expected; read only for rows that load.
    std::size_t chain = 1;
  };
  const std::string parse = "Error parsing cert from PEM file located at ";
  // "@parse" stands for the parse message followed by the row's path, which is not known until the
  // directory exists. The rows pair up around the password: cert_only.pem reaches the parser and
  // fails there, while the same content with a password fails earlier, in the search for a key
  // block to decrypt. In p8_enc.pem a usable legacy key follows the PKCS#8 one, yet the load must
  // fail, because the first key block decides.
  const Case kCases[] = {
      {"plain_rsa.pem", {"rsa.crt", "rsa.key"}, "", ""},
      {"plain_p8.pem", {"rsa.crt", "p8.key"}, "", ""},
      {"key_first.pem", {"p8.key", "rsa.crt"}, "", ""},
      {"plain_with_pwd.pem",
       {"rsa.crt", "rsa.key"},
       kRight,
       "Private key in SSL certificate could not be decrypted : x509: no DEK-Info header in block"},
      // A PKCS#8-encrypted key is the first key block, but it is not legacy-encrypted.
      {"p8_enc.pem",
       {"rsa.crt", "p8_enc.key", "rsa_enc.key"},
       kRight,
       "Private key in SSL certificate could not be decrypted"},
      {"p8_enc_nopwd.pem", {"rsa.crt", "p8_enc.key"}, "", "@parse"},
      {"cert_only_pwd.pem", {"rsa.crt"}, kRight, "Private key not found in SSL certificate file"},
      {"cert_only.pem", {"rsa.crt"}, "", "@parse"},
      {"key_only.pem", {"rsa.key"}, "", "@parse"},
      {"foreign_key.pem", {"rsa.crt", "ec.key"}, "", "@parse"},
      {"ec_enc.pem", {"ca.crt", "ec_enc.key"}, kRight, ""},
      {"chain.pem", {"leaf.crt", "ca.crt", "rsa_enc.key"}, kRight, "", 2},
      {"missing.pem", {}, "", "Error reading in PEM file located at "},
      // A block that does not parse is skipped, wherever it stands.
      {"junk_first.pem", {"junk.pem", "rsa.crt", "rsa.key"}, "", ""},
      {"junk_between.pem", {"leaf.crt", "junk.pem", "ca.crt", "junk.pem", "rsa_enc.key"}, kRight, "", 2},
      {"junk_only_pwd.pem", {"rsa.crt", "junk.pem"}, kRight, "Private key not found in SSL certificate file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = P(c.name);
    // A row without parts writes nothing, so its path names no file in the fresh directory.
    if (!c.parts.empty()) {
      // The stream's scope ends before the load below, which flushes the file; otherwise the
      // loader could see a partial one.
      std::ofstream f(path);
      for (const char* p : c.parts) f << Slurp(p);
    }
    auto [cert, err] = ReadCertificateFromDisk(path, c.password, nullptr);
    if (c.error_prefix.empty()) {
      // An unexpected error ends the whole test, so the rows after it do not run.
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(cert.chain.size(), c.chain);
      EXPECT_NE(cert.privateKey, nullptr);
      continue;
    }
    ASSERT_TRUE(err);
    // For cert_only.pem the expected start is the parse message and then the full path ending in
    // /cert_only.pem; other rows use their text unchanged.
    const std::string prefix = c.error_prefix == "@parse" ? parse + path : c.error_prefix;
    EXPECT_TRUE(err.Text().starts_with(prefix)) << err.Text();
    // Checked on each failing row, including those that were given no password.
    EXPECT_EQ(err.Text().find(kRight), std::string::npos);
    EXPECT_EQ(cert.privateKey, nullptr);
  }
}

}  // namespace certificate_test
}  // namespace orvo::crypto
