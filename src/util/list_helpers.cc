/*
 * Builds half-open integer ranges as vectors.
 */
#include "util/list_helpers.h"

namespace orvo::util {

std::vector<std::int64_t> IntRange(std::int64_t start, std::int64_t end) {
  std::vector<std::int64_t> out;
  // For a reversed range the negative difference would turn into a huge unsigned size.
  if (end > start) out.reserve(static_cast<std::size_t>(end - start));
  for (std::int64_t i = start; i < end; ++i) out.push_back(i);
  return out;
}

}  // namespace orvo::util
