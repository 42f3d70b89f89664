#include "orvoctl/server_group.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "util/base/format.h"

namespace orvo::orvoctl {
namespace {

// Runs a reentrant look-up with a buffer that grows while the entry does not fit.
template <class Lookup>
int WithBuffer(Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    const int rc = lookup(buf);
    if (rc != ERANGE || buf.size() >= (1u << 24)) return rc;
    buf.resize(buf.size() * 2);
  }
}

class NssAccounts final : public AccountDirectory {
 public:
  util::Result<std::optional<Account>> FindAccount(const std::string& name) override {
    std::optional<Account> account;
    const int rc = WithBuffer([&](std::vector<char>& buf) {
      struct passwd pw {};
      struct passwd* found = nullptr;
      const int r = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
      if (r == 0 && found != nullptr) account = Account{found->pw_name, found->pw_gid};
      return r;
    });
    if (rc != 0) return {std::nullopt, util::OsErr("getpwnam_r", name, rc)};
    return {account, nullptr};
  }

  util::Result<std::vector<Account>> AllAccounts() override {
    std::vector<Account> accounts;
    ::setpwent();
    int rc = 0;
    for (;;) {
      bool more = false;
      rc = WithBuffer([&](std::vector<char>& buf) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int r = ::getpwent_r(&pw, buf.data(), buf.size(), &found);
        if (r == 0 && found != nullptr) {
          accounts.push_back(Account{found->pw_name, found->pw_gid});
          more = true;
        }
        return r;
      });
      if (rc != 0 || !more) break;
    }
    ::endpwent();
    if (rc != 0 && rc != ENOENT) return {{}, util::OsErr("getpwent_r", "the accounts", rc)};
    return {std::move(accounts), nullptr};
  }

  util::Result<std::optional<GroupEntry>> FindGroup(gid_t gid) override {
    std::optional<GroupEntry> group;
    const int rc = WithBuffer([&](std::vector<char>& buf) {
      struct group gr {};
      struct group* found = nullptr;
      const int r = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
      if (r == 0 && found != nullptr) {
        group = GroupEntry{found->gr_name, {}};
        for (char** member = found->gr_mem; member && *member; ++member) group->members.emplace_back(*member);
      }
      return r;
    });
    if (rc != 0) return {std::nullopt, util::OsErr("getgrgid_r", std::to_string(gid), rc)};
    return {group, nullptr};
  }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

AccountDirectory& SystemAccounts() {
  static AccountDirectory& accounts = *new NssAccounts;
  return accounts;
}

util::Result<ServerGroup> PasswordFileGroup(const std::string& server_user, AccountDirectory& accounts,
                                            const util::DvtContext* ctx) {
  auto [account, find_err] = accounts.FindAccount(server_user);
  if (find_err) return {{}, util::Errorf(ctx, find_err, "Error looking up the server account %v", server_user)};
  if (!account) return {ServerGroup{server_user, false, 0}, nullptr};

  auto [all, all_err] = accounts.AllAccounts();
  if (all_err)
    return {{}, util::Errorf(ctx, all_err, "Error listing the accounts that share a group with %v", server_user)};
  std::vector<std::string> sharing;
  for (const Account& other : all) {
    if (other.gid == account->gid && other.name != account->name) sharing.push_back(other.name);
  }
  auto [group, group_err] = accounts.FindGroup(account->gid);
  if (group_err) return {{}, util::Errorf(ctx, group_err, "Error looking up the primary group of %v", server_user)};
  std::vector<std::string> members;
  if (group) {
    for (const std::string& member : group->members) {
      if (member != account->name) members.push_back(member);
    }
  }
  if (sharing.empty() && members.empty()) return {ServerGroup{server_user, true, account->gid}, nullptr};

  const std::string group_name = group ? group->name : std::to_string(account->gid);
  std::string who;
  if (!sharing.empty()) who = util::Sprintf("the accounts %v have it as their primary group", Joined(sharing));
  if (!members.empty()) {
    who += util::Sprintf("%vit lists the members %v", who.empty() ? "" : " and ", Joined(members));
  }
  return {{},
          util::NewError(util::Sprintf(
              "the group %v, the primary group of the server account %v, is shared: %v, and they could read "
              "the password. Give %v a group of its own (an account made with adduser --system --group %v has one; "
              "for this one: groupadd --system %v && usermod -g %v %v) and run the tool again",
              group_name, server_user, who, server_user, server_user, server_user, server_user, server_user))};
}

}  // namespace orvo::orvoctl
