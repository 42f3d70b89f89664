// The binary document codec: documents of util::Values to and from the binary document
// format (little-endian, length-prefixed documents of typed, named elements). The decoder
// trusts nothing: every length is checked against the bytes that remain, nesting is bounded,
// and malformed input is an error, never a crash. Names and texts (strings, code, symbols,
// regular expressions, pointer namespaces) must be valid UTF-8 in both directions.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kesh/document.h"
#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::kesh {

/// Documents nest at most this deep (the outermost document is level 1).
inline constexpr int kMaxNesting = 100;
/// The largest document read or written.
inline constexpr std::size_t kMaxDocumentSize = 48 * 1024 * 1024;

/// The bytes of an ordered document, in element order. Written: TextMap (and an AnyMap with
/// text keys) in key order, texts, integers (native Int as int32 when it fits, else int64;
/// I8/I16/I32/U8/U16 as int32; I64/U32/Uint/U64 as int64), floats as double, bool, null,
/// lists as arrays, and every kind the decoder produces. An error for a value that cannot be
/// encoded, a name holding a NUL, a name or text that is not UTF-8, nesting beyond
/// kMaxNesting or a result beyond kMaxDocumentSize.
util::Result<std::string> Encode(const Document& doc);
/// The bytes of a generic document, its keys in map order.
util::Result<std::string> EncodeMap(const util::TextMap& doc);

/// Exactly one document filling `bytes`, as a generic mapping (a repeated name: the last
/// element wins). Element types become: double -> F64, string -> text, document -> TextMap
/// (DecodeOrdered: Document), array -> List, int32 -> the native Int, int64 -> I64, bool,
/// null, UTC date -> DateTime, timestamp -> Timestamp, object id -> ObjectId, decimal128 ->
/// Decimal128, min/max key -> MinKey/MaxKey, binary, regex, JavaScript, and the deprecated
/// undefined, symbol and DB pointer -> their kinds (element_kinds.h).
util::Result<util::TextMap> Decode(std::string_view bytes);
/// Exactly one document filling `bytes`, in element order.
util::Result<Document> DecodeOrdered(std::string_view bytes);

}  // namespace orvo::kesh
