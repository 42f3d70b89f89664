/*
 * Answers from a map under one lock, held through the wrapped look-up, so simultaneous first
 * questions about a name cause one resolution.
 */
#include "hosts/memo_resolver.h"

namespace orvo::hosts {

util::Result<std::vector<std::string>> MemoResolver::LookupHost(const std::string& host) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(host);
  if (it == answers_.end()) it = answers_.emplace(host, resolver_.LookupHost(host)).first;
  return it->second;
}

}  // namespace orvo::hosts
