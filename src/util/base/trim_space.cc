/*
 * Finds the first and last characters outside a fixed ASCII set and returns the view between them.
 */
#include "util/base/trim_space.h"

namespace orvo::util {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " a b " first is 1 and the last hit 3, giving length 3.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace orvo::util
