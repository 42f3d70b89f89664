/*
 * Derives SCRAM server-side secrets with OpenSSL's HMAC and digest calls. The password and salt
 * are stretched into a salted password, which then keys two HMACs: the client key, hashed once
 * more into the stored key, and the server key. Each layer wraps the error of the one below with
 * its own text, so a message reads from the outermost step inwards. The Base64 entry only converts
 * at the edges and leaves the derivation to the raw one. Nothing is kept between calls.
 */
#include "crypto/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/base64.h"

namespace orvo::crypto {

Scram Scram::Sha1() { return Scram(&EVP_sha1); }

util::Result<std::string> Scram::hmacHash(std::string_view key, std::string_view data,
                                          const util::DvtContext* ctx) const {
  // Large enough for the digest of any OpenSSL hash; the call sets size to the bytes really used,
  // 20 for SHA-1.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(hashConstructor_(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size) == nullptr) {
    return {"", util::Errorf(ctx, nullptr, "Error running hmacHash")};
  }
  // Built with an explicit size because a digest may contain zero bytes.
  return {std::string(reinterpret_cast<const char*>(out), size), nullptr};
}

// Computes U1 = HMAC(password, salt + block number), then Un = HMAC(password, Un-1), and returns
// the XOR of all rounds.
util::Result<std::string> Scram::hmacIteration(std::string_view password, std::string_view salt,
                                               std::int64_t iterationCount, const util::DvtContext* ctx) const {
  const int h = EVP_MD_get_size(hashConstructor_());
  // Salt and the 4-byte block number must fill exactly one hash size.
  if (static_cast<std::int64_t>(salt.size()) != h - 4) {
    return {"", util::Errorf(ctx, nullptr, "Salt should have a size of %v bytes, but instead has a size of %v bytes",
                             h - 4, salt.size())};
  }
  std::string block(salt);
  // Block number 1 in big-endian order. The length is needed because the literal starts with a
  // zero byte and would otherwise be taken as empty.
  block.append("\x00\x00\x00\x01", 4);
  auto [u, err] = hmacHash(password, block, ctx);
  if (err) return {"", err};
  std::string result = u;
  // Starts at 2 because the first round is already in result: a count of 4096 runs the loop 4095
  // times, and a count of 1 or less not at all.
  for (std::int64_t i = 2; i <= iterationCount; ++i) {
    auto next = hmacHash(password, u, ctx);
    if (next.err) return {"", next.err};
    // The old round must be wiped before the assignment, after which its buffer can no longer be
    // reached through u.
    OPENSSL_cleanse(u.data(), u.size());
    u = std::move(next.value);
    // Both strings are one digest long, so the index fits each.
    for (std::size_t j = 0; j < result.size(); ++j) result[j] ^= u[j];
  }
  OPENSSL_cleanse(u.data(), u.size());
  return {std::move(result), nullptr};
}

util::Result<std::string> Scram::generateSaltedPassword(std::string_view password, std::string_view salt,
                                                        std::int64_t iterationCount,
                                                        const util::DvtContext* ctx) const {
  auto r = hmacIteration(password, salt, iterationCount, ctx);
  if (r.err) return {"", util::Errorf(ctx, r.err, "Error running hmacIteration")};
  return r;
}

// The salted password is the HMAC key and the label is the data, so two labels give two unrelated
// keys from one salted password.
util::Result<std::string> Scram::generateClientOrServerKey(std::string_view saltedPassword, std::string_view which,
                                                           const util::DvtContext* ctx) const {
  auto r = hmacHash(saltedPassword, which, ctx);
  if (r.err) return {"", util::Errorf(ctx, r.err, "Error running hmacHash")};
  return r;
}

// A plain digest without a key: the client key can be checked against it but not read back from
// it.
util::Result<std::string> Scram::generateStoredKey(std::string_view clientKey, const util::DvtContext* ctx) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(clientKey.data(), clientKey.size(), out, &size, hashConstructor_(), nullptr) != 1) {
    return {"", util::Errorf(ctx, nullptr, "Error hashing")};
  }
  return {std::string(reinterpret_cast<const char*>(out), size), nullptr};
}

Scram::Secrets Scram::GenerateSecrets(std::string_view password, std::string_view salt, std::int64_t iterationCount,
                                      const util::DvtContext* ctx) const {
  auto salted = generateSaltedPassword(password, salt, iterationCount, ctx);
  if (salted.err) return {"", "", util::Errorf(ctx, salted.err, "Error generating salted password")};
  Secrets out;
  auto clientKey = generateClientOrServerKey(salted.value, "Client Key", ctx);
  // The failures are chained with else instead of returning, so that each path from here on
  // reaches the wiping below.
  if (clientKey.err) {
    out.err = util::Errorf(ctx, clientKey.err, "Error generating client key");
  } else if (auto stored = generateStoredKey(clientKey.value, ctx); stored.err) {
    out.err = util::Errorf(ctx, stored.err, "Error generating stored key");
  } else if (auto server = generateClientOrServerKey(salted.value, "Server Key", ctx); server.err) {
    out.err = util::Errorf(ctx, server.err, "Error generating server key");
  } else {
    // Both keys are filled in together in this last branch, so a result with an error has neither.
    out.storedKey = std::move(stored.value);
    out.serverKey = std::move(server.value);
  }
  // Either of these values would be enough to derive the stored key, so they are wiped once used.
  // After a failed client key its string is empty and there is nothing to wipe.
  OPENSSL_cleanse(salted.value.data(), salted.value.size());
  OPENSSL_cleanse(clientKey.value.data(), clientKey.value.size());
  return out;
}

Scram::Secrets Scram::GenerateB64EncodedSecrets(std::string_view password, std::string_view b64EncodedSalt,
                                                std::int64_t iterationCount, const util::DvtContext* ctx) const {
  std::string salt;
  // Only the salt is decoded; the password goes on as given. The salt's length is checked later,
  // on the decoded bytes.
  if (!Base64Decode(b64EncodedSalt, &salt)) {
    return {"", "", util::Errorf(ctx, util::NewError("illegal base64 data in salt"), "Error decoding salt")};
  }
  Secrets raw = GenerateSecrets(password, salt, iterationCount, ctx);
  if (raw.err) return {"", "", util::Errorf(ctx, raw.err, "Error generating secrets")};
  // With SHA-1 each 20-byte key becomes 28 characters.
  return {Base64Encode(raw.storedKey), Base64Encode(raw.serverKey), nullptr};
}

}  // namespace orvo::crypto
