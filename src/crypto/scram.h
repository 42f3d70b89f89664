// Scram: derives the stored key and the server key that a database server keeps for a SCRAM
// user (RFC 5802) from a password, a salt and an iteration count, over the hash function it
// is bound to. The salt must be exactly the hash size less four bytes (16 for SHA-1). No
// password, salt or key ever appears in a message. A Scram holds only its hash function, so
// one may serve any number of threads at once.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::crypto {

class Scram {
 public:
  /// hashConstructor gives the bound hash function (EVP_sha1, EVP_sha256, ...).
  explicit Scram(const EVP_MD* (*hashConstructor)()) : hashConstructor_(hashConstructor) {}
  /// A Scram bound to SHA-1, as SCRAM-SHA-1 uses it.
  static Scram Sha1();

  struct Secrets {
    std::string storedKey;  // raw bytes, or standard Base64 from GenerateB64EncodedSecrets
    std::string serverKey;
    util::Error err;
  };

  /// The raw stored and server keys of the hash size; the password is taken byte for byte.
  [[nodiscard]] Secrets GenerateSecrets(std::string_view password, std::string_view salt, std::int64_t iterationCount,
                                        const util::DvtContext* ctx) const;
  /// As GenerateSecrets with the salt given and the keys returned in standard Base64.
  [[nodiscard]] Secrets GenerateB64EncodedSecrets(std::string_view password, std::string_view b64EncodedSalt,
                                                  std::int64_t iterationCount, const util::DvtContext* ctx) const;

  /// The salted password (RFC 5802's Hi: one PBKDF2 block with HMAC over the bound hash);
  /// a count of 1 or less gives the first round alone. Exposed for tests of the derivation.
  [[nodiscard]] util::Result<std::string> generateSaltedPassword(std::string_view password, std::string_view salt,
                                                                 std::int64_t iterationCount,
                                                                 const util::DvtContext* ctx) const;

 private:
  [[nodiscard]] util::Result<std::string> hmacIteration(std::string_view password, std::string_view salt,
                                                        std::int64_t iterationCount, const util::DvtContext* ctx) const;
  [[nodiscard]] util::Result<std::string> hmacHash(std::string_view key, std::string_view data,
                                                   const util::DvtContext* ctx) const;
  [[nodiscard]] util::Result<std::string> generateClientOrServerKey(std::string_view saltedPassword,
                                                                    std::string_view which,
                                                                    const util::DvtContext* ctx) const;
  [[nodiscard]] util::Result<std::string> generateStoredKey(std::string_view clientKey,
                                                            const util::DvtContext* ctx) const;

  const EVP_MD* (*hashConstructor_)();
};

}  // namespace orvo::crypto
