// MemoResolver: a resolver that asks another one once per name and answers every later
// question about that name, failures included, from what it was told. Made for one read of
// the document or one command run, so that the many same-machine questions about one name
// rest on one resolution; the resolver it wraps must outlive it. Any number of threads may
// use one at once.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/resolver.h"

namespace orvo::hosts {

class MemoResolver final : public Resolver {
 public:
  explicit MemoResolver(Resolver& resolver) : resolver_(resolver) {}
  /// The first answer of the wrapped resolver for `host`.
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override;

 private:
  Resolver& resolver_;
  std::mutex mu_;
  std::map<std::string, util::Result<std::vector<std::string>>> answers_;
};

}  // namespace orvo::hosts
