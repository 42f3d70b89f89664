// UTF-8 as this system accepts it: shortest forms of the characters U+0000 to U+10FFFF
// other than the surrogates. Decoding one character, finding the first invalid byte,
// encoding. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::util {

/// The length of the valid sequence at s[i] with its character in *cp, or 0 when the bytes
/// there are none: a stray or missing continuation byte, an overlong form, a surrogate or a
/// value above U+10FFFF.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp);

/// The offset of the first byte that starts no valid sequence; npos for valid text.
std::size_t InvalidUtf8At(std::string_view s);

/// Appends c in UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace orvo::util
