// The arithmetic of the SCRAM-SHA-1 login (RFC 5802) that both the client and the test
// server use: the keys derived from a password, salt and iteration count, HMAC-SHA-1,
// SHA-1, the user-name escaping and the attribute parsing of SCRAM messages. The password
// that enters the derivation is the user's challenge-response digest (PasswordDigest), its
// 32 hexadecimal characters taken as bytes. Keys and proofs are raw bytes and never appear
// in an error text. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::kesh {

/// The challenge-response digest of a password: lowercase hexadecimal MD5 of the user,
/// ":orvo:" and the password.
std::string PasswordDigest(std::string_view user, std::string_view password);
/// Lowercase hexadecimal MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);

std::string Sha1(std::string_view bytes);
std::string HmacSha1(std::string_view key, std::string_view data);

struct ScramKeys {
  std::string salted_password, client_key, stored_key, server_key;
};
/// The largest iteration count either side accepts (a hostile peer could otherwise make
/// the other spin for minutes).
inline constexpr std::int64_t kMaxScramIterations = 1 << 20;
/// Derives the keys; an error for a count outside [1, kMaxScramIterations] or an empty salt.
util::Result<ScramKeys> DeriveScramKeys(std::string_view password, std::string_view salt, std::int64_t iterations);

/// "=" as "=3D" and "," as "=2C".
std::string ScramEscapeUser(std::string_view user);
/// The inverse; false for a malformed escape.
[[nodiscard]] bool ScramUnescapeUser(std::string_view text, std::string* user);
/// The attributes of a SCRAM message "a=...,b=..."; false when a part has no "x=" form.
[[nodiscard]] bool ScramAttributes(std::string_view message, std::map<char, std::string>* out);
/// Byte-wise exclusive or of two texts of equal length.
std::string XorBytes(std::string_view a, std::string_view b);

}  // namespace orvo::kesh
