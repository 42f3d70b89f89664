// The JSON bridge for generic trees: JSON text becomes a Value whose objects are text-keyed
// maps, arrays lists and every number a float64; a Value becomes JSON text with sorted keys
// and the shortest number forms. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::util {

/// The deepest nesting of arrays and objects accepted in any JSON text or tree. Deeper
/// nesting is refused: no document of this system comes near it, and it bounds the
/// recursion of everything that walks a tree.
inline constexpr std::size_t kMaxJsonDepth = 1000;

/// The message for JSON that nests deeper than `max_depth`: "JSON nesting exceeds N levels".
std::string JsonNestingText(std::size_t max_depth = kMaxJsonDepth);

/// The text of a JSON parser exception for an error message: without the library's
/// "[json.exception…] " tag and without the quote of the text last read, which may be part
/// of a password.
std::string JsonParseErrorText(std::string_view what);

/// Parses one JSON document; trailing text other than white space is an error.
Result<Value> ParseJson(std::string_view text);

/// The error for a NUL byte in text that parsed as JSON, or null. The parser takes a NUL
/// for the end of its input, so a document followed by a NUL and anything at all would
/// pass; a NUL is never valid JSON, inside a string or out.
Error JsonNulError(std::string_view text);

/// Appends the JSON text of a tree. NaN, infinities and any-keyed maps cannot be written:
/// the first such value sets *err (when it is still null) and writes null in its place.
void AppendJson(std::string& out, const Value& v, Error* err);

/// The JSON text of a tree.
Result<std::string> ToJson(const Value& v);

}  // namespace orvo::util
