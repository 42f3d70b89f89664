// TableResolver: a resolver for tests and fuzz targets that answers from a fixed table of
// names to addresses; any other name fails to resolve. It counts the look-ups it answers.
// Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hosts/resolver.h"

namespace orvo::hosts::test_support {

class TableResolver : public Resolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    ++lookups;
    auto it = table_.find(host);
    if (it == table_.end()) return {{}, util::NewError("no such host " + host)};
    return {it->second, nullptr};
  }
  int lookups = 0;

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

}  // namespace orvo::hosts::test_support
