// User: the driver's user record, a database user as the server's user commands take it:
// name, one credential (clear password, password digest or user source), custom data and
// built-in roles. Its text never shows a credential. A plain value; use from one thread at
// a time while it changes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kesh/role.h"
#include "util/base/value.h"

namespace orvo::kesh {

struct User {
  std::string username;
  std::string password;       // in clear; secret
  std::string password_hash;  // the challenge-response digest; secret
  util::TextMap custom_data;
  std::vector<Role> roles;  // on the user's own database
  std::map<std::string, std::vector<Role>> other_db_roles;
  std::string user_source;  // secret

  /// "&{<name> <password> <password> map[] [read] map[] <password>}": every credential that
  /// is set shows as "<password>", an unset one as the empty text.
  std::string String() const;

  friend bool operator==(const User& a, const User& b);
};

}  // namespace orvo::kesh
