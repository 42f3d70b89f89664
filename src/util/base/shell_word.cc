/*
 * Turns a text into one shell word and, separately, judges whether it survives pasting; neither
 * function calls the other.
 */
#include "util/base/shell_word.h"

#include "util/base/escape_controls.h"

namespace orvo::util {

std::string ShellWord(std::string_view text) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  };
  bool all_plain = !text.empty();
  for (char c : text) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(text);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
  // reopens it.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Pasteable(std::string_view text) {
  return text.find('\t') == std::string_view::npos && EscapeControls(text) == text;
}

}  // namespace orvo::util
