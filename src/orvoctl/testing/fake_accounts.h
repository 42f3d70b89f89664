// FakeAccounts: an AccountDirectory of fixed accounts and groups, for tests; a failure can be
// set for each look-up. Used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvoctl/server_group.h"

namespace orvo::orvoctl::testing {

class FakeAccounts final : public AccountDirectory {
 public:
  std::vector<Account> accounts;
  std::map<gid_t, GroupEntry> groups;
  util::Error find_err, all_err, group_err;

  util::Result<std::optional<Account>> FindAccount(const std::string& name) override {
    if (find_err) return {std::nullopt, find_err};
    for (const Account& a : accounts) {
      if (a.name == name) return {a, nullptr};
    }
    return {std::nullopt, nullptr};
  }
  util::Result<std::vector<Account>> AllAccounts() override {
    if (all_err) return {{}, all_err};
    return {accounts, nullptr};
  }
  util::Result<std::optional<GroupEntry>> FindGroup(gid_t gid) override {
    if (group_err) return {std::nullopt, group_err};
    const auto it = groups.find(gid);
    if (it == groups.end()) return {std::nullopt, nullptr};
    return {it->second, nullptr};
  }
};

}  // namespace orvo::orvoctl::testing
