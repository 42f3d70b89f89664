// TrimSpace: a text without the white space at its ends, the one trim of the system. A pure
// function; thread-safe.
#pragma once

#include <string_view>

namespace orvo::util {

/// The text without leading and trailing ASCII white space (blank, \t, \n, \v, \f, \r);
/// empty when nothing else is left. A view into `text`.
std::string_view TrimSpace(std::string_view text);

}  // namespace orvo::util
