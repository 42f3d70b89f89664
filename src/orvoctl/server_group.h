// The group that may read a server's configuration file when the file holds a password: the
// primary group of the account the init script runs the server under, and only when no
// other account shares that group (none has it as its primary group, it lists no other
// member), since every account in it could read the password. Accounts and groups are
// looked up through the system's name service (NSS) behind a seam. No state; the system
// directory enumerates accounts, so one thread at a time uses it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::orvoctl {

struct Account {
  std::string name;
  gid_t gid = 0;  // the primary group
};

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;  // the accounts the group lists besides primary ones
};

/// Where accounts and groups come from; SystemAccounts() asks NSS.
class AccountDirectory {
 public:
  virtual ~AccountDirectory() = default;
  /// The account named `name`; nullopt when there is none; an error when the look-up fails.
  virtual util::Result<std::optional<Account>> FindAccount(const std::string& name) = 0;
  /// Every account the system lists.
  virtual util::Result<std::vector<Account>> AllAccounts() = 0;
  /// The group with id `gid`; nullopt when there is none.
  virtual util::Result<std::optional<GroupEntry>> FindGroup(gid_t gid) = 0;
  /// The group named `name`; nullopt when there is none.
  virtual util::Result<std::optional<GroupEntry>> FindGroupNamed(const std::string& name) = 0;
};

/// The running system's accounts (getpwnam_r, getpwent_r, getgrgid_r, getgrnam_r).
AccountDirectory& SystemAccounts();

/// Who besides root reads a configuration file that holds a password.
struct ServerGroup {
  std::string account;         // the server's account
  bool account_found = false;  // false: no such account, the file is root's alone
  gid_t gid = 0;               // its primary group, when found
};

/// The server account's primary group when no other account shares it. A shared group is
/// the error, before anything is written: it names the group, the accounts that share it
/// and a fix that works for the case: when only listed members share the account's own
/// group (named after it), taking them out of it (gpasswd -d); otherwise a new group of the
/// account's own under a name no group has yet (groupadd, then usermod -g). Names from the
/// directory reach the commands quoted for the shell; a member no pasted command can name
/// (a leading dash, a control character) is named in words; long lists are cut.
[[nodiscard]] util::Result<ServerGroup> PasswordFileGroup(const std::string& server_user, AccountDirectory& accounts,
                                                          const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
