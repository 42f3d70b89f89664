#include "orvoctl/server_group.h"

#include <set>

#include "util/account_lookup.h"
#include "util/base/format.h"
#include "util/base/shell_word.h"
#include "util/base/short_text.h"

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

// A name from the account directory as a message shows it: as the shell takes it where a
// pasted command could carry it, else escaped in double quotes (a control character).
std::string Shown(const std::string& name) { return util::Pasteable(name) ? util::ShellWord(name) : util::Quote(name); }

// The names as the message lists them, cut like every long list.
std::string Listed(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(Shown(name));
  return util::ShortJoin(shown, ", ");
}

// Whether `gpasswd -d NAME GROUP`, pasted, takes the member out: gpasswd reads a leading dash
// as an option (its usage documents no "--"), and a message escapes what cannot be pasted.
bool GpasswdCanName(const std::string& name) { return util::Pasteable(name) && !name.starts_with('-'); }

// The fix for members of the account's own group: in words the members no pasted command can
// name, and a gpasswd command for each other member (as many as a short list holds; the next
// run names the rest).
std::string TakeOutFix(const std::vector<std::string>& members, const std::string& group) {
  std::vector<std::string> commands, by_hand;
  for (const std::string& member : members) {
    if (GpasswdCanName(member)) {
      commands.push_back(util::Sprintf("gpasswd -d %v %v", util::ShellWord(member), util::ShellWord(group)));
    } else {
      by_hand.push_back(member);
    }
  }
  std::string fix = util::Sprintf("Take the member%v out of the group", members.size() == 1 ? "" : "s");
  // gpasswd rewrites the whole group file and refuses while a name with a control character
  // is in it: the members named in words go first.
  if (!by_hand.empty()) {
    fix += util::Sprintf(
        ": %vby hand the member%v %v, which no pasted command can name (a leading dash reads as an option, a "
        "control character is shown escaped): delete %v from the group's member list in /etc/group with vigr",
        commands.empty() ? "" : "first ", by_hand.size() == 1 ? "" : "s", Listed(by_hand),
        by_hand.size() == 1 ? "it" : "them");
  }
  if (!commands.empty()) {
    const std::size_t shown = util::ShortListCount(commands, 4);
    std::string pasted;
    for (std::size_t i = 0; i < shown; ++i) pasted += (i ? " && " : "") + commands[i];
    fix += util::Sprintf("%v(%v)", by_hand.empty() ? " " : ", then the others ", pasted);
    if (shown < commands.size()) {
      fix += util::Sprintf(", then the %v more members that the next run names the same way", commands.size() - shown);
    }
  }
  return fix;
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
  if (sharing.size() == 1) who = util::Sprintf("the account %v has it as its primary group", Listed(sharing));
  if (sharing.size() > 1) who = util::Sprintf("the accounts %v have it as their primary group", Listed(sharing));
  if (!members.empty()) {
    who += util::Sprintf("%vit lists the member%v %v", who.empty() ? "" : " and ", members.size() == 1 ? "" : "s",
                         Listed(members));
  }
  std::set<std::string> readers(sharing.begin(), sharing.end());
  readers.insert(members.begin(), members.end());

  std::string fix;
  if (sharing.empty() && group && group->name == server_user) {
    // The account's own group, as adduser --system --group makes it, that lists others
    // (usermod -aG): taking them out is enough, and a new group could not have its name.
    fix = TakeOutFix(members, group_name);
  } else {
    auto [free_name, name_err] = FreeGroupName(server_user, accounts);
    if (name_err) return {{}, util::Errorf(ctx, name_err, "Error looking for a free group name for %v", server_user)};
    fix = util::Sprintf("Give %v a group of its own (groupadd --system %v && usermod -g %v %v)", server_user,
                        util::ShellWord(free_name), util::ShellWord(free_name), util::ShellWord(server_user));
  }
  return {{},
          util::NewError(util::Sprintf(
              "the group %v, the primary group of the server account %v, is shared: %v, and %v could read the "
              "password. %v and run the tool again",
              Shown(group_name), server_user, who, readers.size() == 1 ? "that account" : "those accounts", fix))};
}

}  // namespace orvo::orvoctl
