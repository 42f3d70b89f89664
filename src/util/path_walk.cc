/*
 * Splits a path into names on a stack, and cuts the last name off a walked path.
 */
#include "util/path_walk.h"

#include <algorithm>

namespace orvo::util {

void PushPathNames(std::string_view path, std::vector<std::string>& todo) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further slash this is path.size(), so the last name is still taken and the loop
    // then ends.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

std::string WalkedParent(const std::string& at) {
  const std::size_t slash = at.rfind('/');
  return slash == std::string::npos ? "" : at.substr(0, slash);
}

}  // namespace orvo::util
