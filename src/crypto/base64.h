// Standard Base64 (RFC 4648 section 4, with its "=" fill): encoding, and a strict decoder
// that refuses any character outside the alphabet (line breaks included), a missing or
// misplaced fill and a length that is not a multiple of four. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvo::crypto {

std::string Base64Encode(std::string_view bytes);

/// The decoded bytes in *out; false, with *out emptied, when the text is not valid.
[[nodiscard]] bool Base64Decode(std::string_view text, std::string* out);

}  // namespace orvo::crypto
