// Account and group look-ups: entries of the system's user and group databases, asked
// through the name service (every source of nsswitch.conf) with a buffer that grows as an
// entry needs, up to a bound. Each caller decides what a failed look-up means to it. The
// look-ups by id and by name may run in any number of threads at once; AllAccounts walks
// the database's one shared position, so one thread at a time walks it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::util {

/// The largest entry a look-up makes room for; a larger one fails with ERANGE.
inline constexpr std::size_t kMaxAccountEntryBytes = 16 << 20;

/// An entry of the user database.
struct AccountRecord {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
  std::string gecos;
  std::string home;
};

/// An entry of the group database.
struct GroupRecord {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;  // the accounts it lists besides primary ones
};

/// The account with the user id; nullopt when the database has none. Error: the look-up's
/// code, "getpwuid_r <uid>: <message>" (a source's own code for "not found" among them).
Result<std::optional<AccountRecord>> AccountById(uid_t uid);
/// The account named `name`; nullopt when there is none. Error: "getpwnam_r <name>: ...".
Result<std::optional<AccountRecord>> AccountNamed(const std::string& name);
/// The group with the group id; nullopt when there is none. Error: "getgrgid_r <gid>: ...".
Result<std::optional<GroupRecord>> GroupById(gid_t gid);
/// The group named `name`; nullopt when there is none. Error: "getgrnam_r <name>: ...".
Result<std::optional<GroupRecord>> GroupNamed(const std::string& name);
/// Every account the database lists, in its order. Error: "getpwent_r the accounts: ...".
Result<std::vector<AccountRecord>> AllAccounts();

}  // namespace orvo::util
