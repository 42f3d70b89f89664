// SCRAM-SHA-1 arithmetic over OpenSSL.
#include "kesh/scram_sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace orvo::kesh {
namespace {

// Builds the hashes, keys and message texts of a SCRAM-SHA-1 login on top of OpenSSL. Digest and
// HmacSha1 abort when the library call fails, so their callers have no error to handle.
// DeriveScramKeys chains them: PBKDF2 turns password and salt into the salted password, two HMACs
// over that give the client and server keys, and the stored key is the hash of the client key. The
// escaping and attribute functions work on message text alone and share no state with the key
// functions.
std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // With a built-in algorithm this fails only when memory runs out.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string raw = Digest(EVP_md5(), bytes);
  std::string out;
  for (unsigned char c : raw) {
    // High half first: the byte 0x3D becomes "3" and then "d".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string PasswordDigest(std::string_view user, std::string_view password) {
  // User "u" with password "p" hashes the text "u:orvo:p", so one password gives different digests
  // for different users.
  std::string text(user);
  text.append(":orvo:").append(password);
  return Md5Hex(text);
}

std::string Sha1(std::string_view bytes) { return Digest(EVP_sha1(), bytes); }

std::string HmacSha1(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &size) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<char*>(out), size);
}

util::Result<ScramKeys> DeriveScramKeys(std::string_view password, std::string_view salt, std::int64_t iterations) {
  // Tested while the count is still 64 bits wide; the upper bound of 1048576 makes the cast to int
  // below lossless.
  if (iterations < 1 || iterations > kMaxScramIterations) {
    return {{}, util::NewError("kesh: SCRAM iteration count " + std::to_string(iterations) + " out of range")};
  }
  if (salt.empty()) return {{}, util::NewError("kesh: empty SCRAM salt")};
  unsigned char salted[20];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha1(), sizeof salted, salted) != 1) {
    return {{}, util::NewError("kesh: SCRAM key derivation failed")};
  }
  ScramKeys k;
  // The length is passed because raw key bytes may contain zeros.
  k.salted_password.assign(reinterpret_cast<char*>(salted), sizeof salted);
  k.client_key = HmacSha1(k.salted_password, "Client Key");
  k.stored_key = Sha1(k.client_key);
  k.server_key = HmacSha1(k.salted_password, "Server Key");
  return {std::move(k), nullptr};
}

std::string ScramEscapeUser(std::string_view user) {
  std::string out;
  for (char c : user) {
    if (c == '=') {
      out += "=3D";
    } else if (c == ',') {
      out += "=2C";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool ScramUnescapeUser(std::string_view text, std::string* user) {
  user->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') return false;
    if (text[i] != '=') {
      user->push_back(text[i]);
      continue;
    }
    // At the end of the text substr returns fewer than three characters, which match neither
    // escape. Lowercase "=3d" is refused too.
    const std::string_view esc = text.substr(i, 3);
    if (esc == "=3D") {
      user->push_back('=');
    } else if (esc == "=2C") {
      user->push_back(',');
    } else {
      return false;
    }
    // Skips the two digits; the loop's own step passes the "=".
    i += 2;
  }
  return true;
}

bool ScramAttributes(std::string_view message, std::map<char, std::string>* out) {
  out->clear();
  while (!message.empty()) {
    const std::size_t comma = message.find(',');
    const std::string_view part = message.substr(0, comma);
    // Just the first "=" separates, so "r=ab=" gives r the value "ab=". An empty part between two
    // commas fails here, while one trailing comma ends the loop with success.
    if (part.size() < 2 || part[1] != '=') return false;
    (*out)[part[0]] = std::string(part.substr(2));
    if (comma == std::string_view::npos) break;
    message.remove_prefix(comma + 1);
  }
  return true;
}

std::string XorBytes(std::string_view a, std::string_view b) {
  std::string out(a.size(), '\0');
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
  return out;
}

}  // namespace orvo::kesh
