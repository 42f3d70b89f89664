#include "global/globalauth/keyfile_auth_info.h"

#include <cstdint>
#include <string_view>

namespace orvo::global::globalauth {
namespace {

constexpr std::size_t kMinKeyLength = 6;
constexpr std::size_t kMaxKeyLength = 1024;
constexpr std::int32_t kReplacementChar = 0xFFFD;

struct Decoded {
  std::int32_t code_point;
  std::size_t width;
};

// One UTF-8 character at the start of s; a byte that does not begin a valid, shortest
// encoding decodes as the replacement character of width 1.
Decoded DecodeUtf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t width = 0;
  std::int32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    width = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    width = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    width = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  if (s.size() < width) return {kReplacementChar, 1};
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacementChar, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacementChar, 1};
  return {cp, width};
}

bool IsBase64Letter(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

util::Result<std::string> squishToBase64(const std::string& contents, const util::DvtContext* ctx) {
  std::string kept;
  for (std::size_t offset = 0; offset < contents.size();) {
    const Decoded d = DecodeUtf8(std::string_view(contents).substr(offset));
    const std::int32_t c = d.code_point;
    if ((c >= 9 && c <= 13) || c == ' ') {
      // white space is dropped
    } else if (IsBase64Letter(c)) {
      kept += static_cast<char>(c);
    } else {
      return {"", util::Errorf(ctx, nullptr,
                               "Character number %v of key file contents is '%c', which is not base64.\n",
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

util::Result<std::shared_ptr<const config::authconfig::AuthInfo>> KeyfileContentsAuthInfo(
    const std::string& contents, const util::DvtContext* ctx) {
  auto [squished, err] = squishToBase64(contents, ctx);
  if (err) return {nullptr, err};
  return {config::authconfig::NewAuthInfo("__system", squished, "local", "ORVODB-CR", ""), nullptr};
}

}  // namespace orvo::global::globalauth
