// FakeAccounts: an AccountDirectory of fixed accounts and groups, for tests; listing all
// accounts can be made to fail. Used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvoctl/server_group.h"

namespace orvo::orvoctl::test_support {

class FakeAccounts final : public AccountDirectory {
 public:
  std::vector<Account> accounts;
  std::map<gid_t, GroupEntry> groups;
  util::Error all_err;

  util::Result<std::optional<Account>> FindAccount(const std::string& name) override {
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
    const auto it = groups.find(gid);
    if (it == groups.end()) return {std::nullopt, nullptr};
    return {it->second, nullptr};
  }
  util::Result<std::optional<GroupEntry>> FindGroupNamed(const std::string& name) override {
    for (const auto& [gid, group] : groups) {
      if (group.name == name) return {group, nullptr};
    }
    return {std::nullopt, nullptr};
  }
};

}  // namespace orvo::orvoctl::test_support
