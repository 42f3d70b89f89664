#include "orvoctl/server_group.h"

#include <set>

#include "util/account_lookup.h"
#include "util/base/format.h"

namespace orvo::orvoctl {
namespace {

std::optional<GroupEntry> EntryOf(const std::optional<util::GroupRecord>& record) {
  if (!record) return std::nullopt;
  return GroupEntry{record->name, record->members};
}

class NssAccounts final : public AccountDirectory {
 public:
  util::Result<std::optional<Account>> FindAccount(const std::string& name) override {
    auto [record, err] = util::AccountNamed(name);
    if (err || !record) return {std::nullopt, err};
    return {Account{record->name, record->gid}, nullptr};
  }

  util::Result<std::vector<Account>> AllAccounts() override {
    auto [records, err] = util::AllAccounts();
    if (err) return {{}, err};
    std::vector<Account> accounts;
    for (const util::AccountRecord& record : records) accounts.push_back(Account{record.name, record.gid});
    return {std::move(accounts), nullptr};
  }

  util::Result<std::optional<GroupEntry>> FindGroup(gid_t gid) override {
    auto [record, err] = util::GroupById(gid);
    return {EntryOf(record), err};
  }

  util::Result<std::optional<GroupEntry>> FindGroupNamed(const std::string& name) override {
    auto [record, err] = util::GroupNamed(name);
    return {EntryOf(record), err};
  }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A name for a new group of the account's own: its own name, as adduser --group would
// give it, or when a group has that one, the first free of "<account>-server",
// "<account>-server2", ...
util::Result<std::string> FreeGroupName(const std::string& account, AccountDirectory& accounts) {
  for (int n = 1; n <= 10; ++n) {
    const std::string name = n == 1 ? account : account + "-server" + (n == 2 ? std::string() : std::to_string(n - 1));
    auto [taken, err] = accounts.FindGroupNamed(name);
    if (err) return {"", err};
    if (!taken) return {name, nullptr};
  }
  return {"NAME", nullptr};  // all taken: the commands still show the way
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
  if (sharing.size() == 1) who = util::Sprintf("the account %v has it as its primary group", sharing.front());
  if (sharing.size() > 1) who = util::Sprintf("the accounts %v have it as their primary group", Joined(sharing));
  if (!members.empty()) {
    who += util::Sprintf("%vit lists the member%v %v", who.empty() ? "" : " and ", members.size() == 1 ? "" : "s",
                         Joined(members));
  }
  std::set<std::string> readers(sharing.begin(), sharing.end());
  readers.insert(members.begin(), members.end());

  std::string fix;
  if (sharing.empty() && group && group->name == server_user) {
    // The account's own group, as adduser --system --group makes it, that lists others
    // (usermod -aG): taking them out is enough, and a new group could not have its name.
    std::string commands;
    for (const std::string& member : members) {
      commands += util::Sprintf("%vgpasswd -d %v %v", commands.empty() ? "" : " && ", member, group_name);
    }
    fix = util::Sprintf("Take the member%v out of the group (%v)", members.size() == 1 ? "" : "s", commands);
  } else {
    auto [free_name, name_err] = FreeGroupName(server_user, accounts);
    if (name_err) return {{}, util::Errorf(ctx, name_err, "Error looking for a free group name for %v", server_user)};
    fix = util::Sprintf("Give %v a group of its own (groupadd --system %v && usermod -g %v %v)", server_user, free_name,
                        free_name, server_user);
  }
  return {{},
          util::NewError(util::Sprintf(
              "the group %v, the primary group of the server account %v, is shared: %v, and %v could read the "
              "password. %v and run the tool again",
              group_name, server_user, who, readers.size() == 1 ? "that account" : "those accounts", fix))};
}

}  // namespace orvo::orvoctl
