/*
 * Turns keyfile text into the system identity. One pass decodes the text character by character,
 * drops white space and stops at the first character that is not a base64 letter. The length is
 * checked once, on what was kept, and the result becomes the password.
 */
#include "global/globalauth/keyfile_auth_info.h"

#include <cstdint>
#include <string_view>

#include "util/base/utf8.h"

namespace orvo::global::globalauth {
namespace {

// The error text in squishToBase64 spells both limits out, so they must change together.
constexpr std::size_t kMinKeyLength = 6;
constexpr std::size_t kMaxKeyLength = 1024;
constexpr std::int32_t kReplacementChar = 0xFFFD;

struct Decoded {
  std::int32_t code_point;
  std::size_t width;
};

// One UTF-8 character at s[i]; a byte that does not begin a valid, shortest encoding
// decodes as the replacement character of width 1.
Decoded DecodeAt(std::string_view s, std::size_t i) {
  char32_t cp;
  const std::size_t n = util::DecodeUtf8(s, i, &cp);
  // The replacement character is neither white space nor a base64 letter, so a bad byte ends the
  // scan in squishToBase64.
  if (n == 0) return {kReplacementChar, 1};
  return {static_cast<std::int32_t>(cp), n};
}

bool IsBase64Letter(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

util::Result<std::string> squishToBase64(const std::string& contents, const util::DvtContext* ctx) {
  std::string kept;
  for (std::size_t offset = 0; offset < contents.size();) {
    const Decoded d = DecodeAt(contents, offset);
    const std::int32_t c = d.code_point;
    // Codes 9 to 13 are tab to carriage return; white space beyond ASCII is rejected.
    if ((c >= 9 && c <= 13) || c == ' ') {
      // white space is dropped
    } else if (IsBase64Letter(c)) {
      kept += static_cast<char>(c);
    } else {
      // Dropped bytes count in the offset: "ab c=" fails at 4, not 3.
      return {"", util::Errorf(ctx, nullptr, "Character number %v of key file contents is '%c', which is not base64.\n",
                               offset, c)};
    }
    offset += d.width;
  }
  if (kept.size() < kMinKeyLength || kept.size() > kMaxKeyLength) {
    return {"", util::Errorf(ctx, nullptr,
                             "The base64 content of the key file contents must be at least 6 and at most "
                             "1024 characters long; the given key is %v",
                             kept.size())};
  }
  return {kept, nullptr};
}

util::Result<std::shared_ptr<const config::authconfig::AuthInfo>> KeyfileContentsAuthInfo(const std::string& contents,
                                                                                          const util::DvtContext* ctx) {
  auto [squished, err] = squishToBase64(contents, ctx);
  if (err) return {nullptr, err};
  return {config::authconfig::NewAuthInfo("__system", squished, "local", "ORVODB-CR", ""), nullptr};
}

}  // namespace orvo::global::globalauth
