/*
 * Turns bytes into Base64 text and back, three bytes against four characters at a time. Both
 * directions gather a group in the low 24 bits of one integer; encoding looks digits up in
 * kAlphabet, decoding in kReverse, which is built from it at compile time so the two cannot
 * disagree.
 */
#include "crypto/base64.h"

#include <array>
#include <cstdint>

namespace orvo::crypto {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeReverse() {
  std::array<std::int8_t, 256> r{};
  // Whatever the alphabet does not set afterwards, '=' included, stays -1 and reads as invalid.
  for (auto& e : r) e = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return r;
}
constexpr std::array<std::int8_t, 256> kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "f" is 0x66, giving digits 25 and 32, "Zg", then two
    // fills.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
  // Cleared first so that each failure leaves it empty; text must therefore not view *out.
  out->clear();
  if (text.size() % 4 != 0) return false;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int fill = 0;
    // Fill counts only in the last group; elsewhere '=' meets -1 in kReverse.
    if (last && text[i + 3] == '=') fill = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4 - static_cast<std::size_t>(fill); ++j) {
      const std::int8_t d = kReverse[static_cast<unsigned char>(text[i + j])];
      if (d < 0) return false;
      n |= static_cast<std::uint32_t>(d) << (18 - 6 * j);
    }
    bytes += static_cast<char>(n >> 16 & 0xff);
    if (fill < 2) bytes += static_cast<char>(n >> 8 & 0xff);
    if (fill < 1) bytes += static_cast<char>(n & 0xff);
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace orvo::crypto
