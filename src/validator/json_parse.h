// JSON parsing for the validator: bytes to an nlohmann::json tree with a nesting limit, so
// that neither the parse nor any later recursive walk of the tree can exhaust the stack.
// The functions are pure and may be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/base/error.h"
#include "util/base/json.h"

namespace orvo::validator {

/// Parses one JSON text. Fails with the parser's message for malformed text, and with
/// util::JsonNestingText when arrays and objects nest deeper than max_depth.
/// Duplicate keys: the later one wins. Never throws.
util::Result<nlohmann::json> ParseJson(std::string_view text, std::size_t max_depth = util::kMaxJsonDepth);

/// True when the tree nests arrays and objects deeper than max_depth. Iterative, so it is
/// safe on trees of any depth.
bool NestingExceeds(const nlohmann::json& value, std::size_t max_depth);

}  // namespace orvo::validator
