/*
 * Rewrites text so that control characters and invalid bytes show as visible escapes. Text of
 * printable ASCII and tabs is copied straight away; other text is decoded one UTF-8 sequence at a
 * time.
 */
#include "util/base/escape_controls.h"

#include "util/base/utf8.h"

namespace orvo::util {
namespace {

bool IsEscaped(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void AppendHex(std::string& out, std::string_view prefix, char32_t c, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int k = digits - 1; k >= 0; --k) out += kHex[(c >> (4 * k)) & 0xF];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  bool plain = true;  // printable ASCII and tabs, as nearly every message is
  // Bytes from 0x80 up fail this test whether char is signed or unsigned, so they reach the
  // decoder.
  for (char ch : text) plain = plain && ((ch >= 0x20 && ch < 0x7F) || ch == '\t');
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(text, i, &c);
    if (n == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      // Only one byte is skipped, so decoding resumes at the very next one.
      ++i;
      continue;
    }
    if (IsEscaped(c)) {
      AppendHex(out, "\\u", c, 4);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string OneLine(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return EscapeControls(text);
}

}  // namespace orvo::util
