/*
 * Checks the SCRAM derivation from several independent sides: fixed expected keys, OpenSSL's own
 * PBKDF2 function and the openssl command. The remaining tests cover refused salts, the text of
 * nested errors and a second hash function. Most go through the public entries; the salted
 * password is also compared directly, so a fault in the iteration can be told from one in the
 * later key steps.
 */
#include "crypto/scram.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>

#include "crypto/base64.h"
#include "util/command_runner.h"

namespace orvo::crypto {
namespace scram_test {

// The password is the challenge-response digest of user "user" and password "pencil"; the
// expected values were computed independently with `openssl kdf ... PBKDF2`, `openssl mac
// ... HMAC` and `openssl dgst -sha1`.
constexpr char kDigest[] = "c8e0fd89670bbaa7d9b3024c5c13440c";
// Decodes to 16 bytes, the one salt size accepted with SHA-1.
constexpr char kSaltB64[] = "QSXCR+Q6sek8bf92ABEiMw==";

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a negative char would index outside the digit table.
  // For example, 0xa7 gives 10 and 7, so "a7".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Salt() {
  std::string salt;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string.
  EXPECT_TRUE(Base64Decode(kSaltB64, &salt));
  return salt;
}

TEST(ScramTest, KnownVectors) {
  struct Case {
    std::int64_t iterations;
    const char* stored;
    const char* server;
  };
  // A count of 4096 exercises the loop, while 1 skips it. The rows for 0 and -5 repeat the keys of
  // 1, which pins how low counts are treated.
  const Case kCases[] = {
      {4096, "AEZtIe51ht0rhuWKHxU1oHJrx4A=", "Nr3u0Nfo44aT+tdUDWBuazeRtxo="},
      {1, "IhuKaVcCc8sqRv5moN31OgHatKE=", "/8p63x/SNx9dmcmm3cGOC/RNd6Q="},
      // Counts below one give the first round alone.
      {0, "IhuKaVcCc8sqRv5moN31OgHatKE=", "/8p63x/SNx9dmcmm3cGOC/RNd6Q="},
      {-5, "IhuKaVcCc8sqRv5moN31OgHatKE=", "/8p63x/SNx9dmcmm3cGOC/RNd6Q="},
  };
  for (const Case& c : kCases) {
    auto s = Scram::Sha1().GenerateB64EncodedSecrets(kDigest, kSaltB64, c.iterations, nullptr);
    ASSERT_FALSE(s.err) << s.err.Text();
    EXPECT_EQ(s.storedKey, c.stored) << c.iterations;
    EXPECT_EQ(s.serverKey, c.server) << c.iterations;

    // The raw entry must agree with the Base64 one: its keys are 20 bytes, the SHA-1 size, and
    // encode to the same text.
    auto raw = Scram::Sha1().GenerateSecrets(kDigest, Salt(), c.iterations, nullptr);
    ASSERT_FALSE(raw.err);
    EXPECT_EQ(raw.storedKey.size(), 20u);
    EXPECT_EQ(raw.serverKey.size(), 20u);
    EXPECT_EQ(Base64Encode(raw.storedKey), c.stored);
  }
}

TEST(ScramTest, SaltedPasswordIsPbkdf2) {
  const std::string salt = Salt();
  // One round skips the loop, two run it once, and three is the first count where a round is fed
  // by one made inside the loop.
  for (int iterations : {1, 2, 3, 100}) {
    unsigned char expected[20];
    // The password is five bytes, as the accented letter takes two in UTF-8. It shows that the
    // password is used byte for byte, without normalization.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("p\xc3\xa4ss", 5, reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<int>(salt.size()), iterations, EVP_sha1(), 20, expected),
              1);
    auto [salted, err] = Scram::Sha1().generateSaltedPassword("p\xc3\xa4ss", salt, iterations, nullptr);
    ASSERT_FALSE(err);
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(Hex(salted), Hex(std::string_view(reinterpret_cast<char*>(expected), 20))) << iterations;
  }
}

TEST(ScramTest, SaltedPasswordMatchesOpensslKdfCommand) {
  // The salt is passed as hex because its raw bytes could not all go through a command line.
  util::Command cmd{
      {"openssl", "kdf", "-keylen", "20", "-kdfopt", "digest:SHA1", "-kdfopt", std::string("pass:") + kDigest,
       "-kdfopt", "hexsalt:" + Hex(Salt()), "-kdfopt", "iter:4096", "PBKDF2"},
      util::Capture::kStdoutAndStderr,
      std::chrono::seconds(30)};
  auto [out, runErr] = util::DefaultCommandRunner().Run(cmd);
  ASSERT_FALSE(runErr) << out;
  std::string expected;
  // Keeps only hex digits and lowers them to match Hex, so output such as "AE:64" becomes "ae64".
  // The command must therefore print nothing besides the key.
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  }
  auto [salted, err] = Scram::Sha1().generateSaltedPassword(kDigest, Salt(), 4096, nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(Hex(salted), expected);
}

TEST(ScramTest, SaltOfWrongSizeIsRefused) {
  struct Case {
    std::size_t size;
    const char* message;
  };
  // The sizes 15 and 17 sit on either side of the accepted 16, and 0 covers an empty salt.
  const Case kCases[] = {
      {0, "Salt should have a size of 16 bytes, but instead has a size of 0 bytes"},
      {12, "Salt should have a size of 16 bytes, but instead has a size of 12 bytes"},
      {15, "Salt should have a size of 16 bytes, but instead has a size of 15 bytes"},
      {17, "Salt should have a size of 16 bytes, but instead has a size of 17 bytes"},
  };
  for (const Case& c : kCases) {
    const std::string salt(c.size, 'x');
    // The salt is valid Base64, so decoding succeeds and the size check is what refuses it.
    auto s = Scram::Sha1().GenerateB64EncodedSecrets("pw", Base64Encode(salt), 10, nullptr);
    ASSERT_TRUE(s.err);
    // The whole text is compared, which fixes the order of the wrapping: the outermost step comes
    // first and the cause last.
    EXPECT_EQ(s.err.Text(), std::string("Error generating secrets : Error generating salted password : "
                                        "Error running hmacIteration : ") +
                                c.message);
    EXPECT_EQ(s.storedKey, "");
  }
}

TEST(ScramTest, BadBase64Salt) {
  // The space and the exclamation mark are not Base64 digits, so this fails before any key is
  // derived.
  auto s = Scram::Sha1().GenerateB64EncodedSecrets("pw", "not base64!", 10, nullptr);
  ASSERT_TRUE(s.err);
  EXPECT_TRUE(s.err.Text().starts_with("Error decoding salt")) << s.err.Text();
}

TEST(ScramTest, OtherHashSetsTheSaltSize) {
  // SHA-256 has 32-byte digests and so needs a salt of 32 - 4 = 28 bytes; the 16 that suit SHA-1
  // are refused.
  auto s = Scram(&EVP_sha256).GenerateSecrets("pw", std::string(16, 's'), 2, nullptr);
  ASSERT_TRUE(s.err);
  EXPECT_NE(s.err.Text().find("size of 28 bytes"), std::string::npos) << s.err.Text();
  auto ok = Scram(&EVP_sha256).GenerateSecrets("pw", std::string(28, 's'), 2, nullptr);
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok.storedKey.size(), 32u);
}

}  // namespace scram_test
}  // namespace orvo::crypto
