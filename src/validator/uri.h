// URI references as JSON Schema uses them: resolving a reference against a base and
// splitting off the fragment. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace orvo::validator {

/// Resolves ref against base (RFC 3986 section 5.2, without normalising case or
/// percent-escapes). An empty base leaves ref as it is.
std::string ResolveUri(std::string_view base, std::string_view ref);

/// Splits a URI into the part before "#" and the fragment after it (without the "#").
std::pair<std::string, std::string> SplitFragment(std::string_view uri);

}  // namespace orvo::validator
