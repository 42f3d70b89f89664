/*
 * Renders a user record as text with its credentials masked, and compares two records. The
 * comparison uses the real credentials, so two users can print alike and still be unequal.
 */
#include "kesh/user.h"

#include "util/base/format.h"

namespace orvo::kesh {
namespace {

std::string Masked(const std::string& secret) { return secret.empty() ? "" : "<password>"; }

std::string RolesText(const std::vector<Role>& roles) {
  std::string out = "[";
  for (size_t i = 0; i < roles.size(); ++i) {
    if (i) out += ' ';
    out += roles[i].name;
  }
  return out + "]";
}

}  // namespace

std::string User::String() const {
  std::string other = "map[";
  bool first = true;
  // The map iterates in database name order, so the text is stable: roles read and dbAdmin on
  // "test" give "map[test:[read dbAdmin]]".
  for (const auto& [db, roles] : other_db_roles) {
    if (!first) other += ' ';
    first = false;
    other += db + ":" + RolesText(roles);
  }
  other += "]";
  return util::Sprintf("&{%s %s %s %v %s %s %s}", username, Masked(password), Masked(password_hash),
                       util::Value(custom_data), RolesText(roles), other, Masked(user_source));
}

bool operator==(const User& a, const User& b) {
  return a.username == b.username && a.password == b.password && a.password_hash == b.password_hash &&
         a.custom_data == b.custom_data && a.roles == b.roles && a.other_db_roles == b.other_db_roles &&
         a.user_source == b.user_source;
}

}  // namespace orvo::kesh
