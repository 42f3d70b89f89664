// AuthRole and AuthRoles: a role grant (a role on a database) and a list of grants. Every
// operation that builds a list leaves it in ascending byte order of its sort key, the
// database, "@" and the role, so two lists compare position by position; a list decoded from
// a document keeps the document's order until NewAuthRoles sorts it. A null list counts as
// an empty one. Also the grants of the drovant user, the super-user tests and the driver's
// built-in role names. Plain values, used by one thread at a time; RootRole() and
// SystemRole() are immutable and may be read from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kesh/role.h"
#include "util/base/record.h"
#include "util/dvt_context.h"

namespace orvo::config::authconfig {

struct AuthRole {
  std::string Role;
  std::string Db;

  /// The compact JSON text, "role" first.
  std::string String() const;
  /// Db, "@", Role.
  std::string SortKey(const util::DvtContext* ctx = nullptr) const;
  /// Same role and database, byte for byte.
  bool Equal(const AuthRole& b) const { return Role == b.Role && Db == b.Db; }
  /// The built-in driver role of that name on any database, else kesh::kBadRole.
  kesh::Role AsKeshRole(const util::DvtContext* ctx = nullptr) const;
};
// clang-format off
DVT_RECORD(AuthRole, "authconfig.AuthRole",
           DVT_FIELD(Role, "role", 0),
           DVT_FIELD(Db, "db", 0))
// clang-format on

/// A list of grants; "may be missing" is a null shared_ptr<AuthRoles> where it applies.
using AuthRoles = std::vector<std::shared_ptr<AuthRole>>;

std::shared_ptr<AuthRole> NewAuthRole(std::string rolename, std::string db);
/// "null" for an absent grant.
std::string AuthRoleString(const std::shared_ptr<AuthRole>& r);
/// Two absent grants are equal; an absent and a present one are not.
bool AuthRoleEqual(const std::shared_ptr<AuthRole>& a, const std::shared_ptr<AuthRole>& b);

/// "root" and "__system" on "admin".
const AuthRole& RootRole();
const AuthRole& SystemRole();
/// The drovant user's five grants on "admin", new records on every call.
AuthRoles AutoUserRoles();

/// Sorts r in place by sort key (not stably) and returns it; null entries sort first.
AuthRoles NewAuthRoles(AuthRoles r);
/// A new sorted list of the list's grants and `role`; the list itself is unchanged.
AuthRoles With(const AuthRoles& list, std::shared_ptr<AuthRole> role);
/// The same grants equally often, in any order.
bool Equal(const AuthRoles& a, const AuthRoles& b, const util::DvtContext* ctx = nullptr);
/// Positional difference: counts differ, or some position holds grants that are not Equal.
bool IsDifferent(const AuthRoles& a, const AuthRoles& b);
bool Contains(const AuthRoles& list, const AuthRole& role);
/// The grants of rolesA, then those of rolesB that rolesA does not hold; sorted.
AuthRoles MergeAuthRoles(const AuthRoles& rolesA, const AuthRoles& rolesB);
/// The driver names of the grants on desiredDb that are built in, in list order.
std::vector<kesh::Role> AsKeshRoles(const AuthRoles& list, const std::string& usersDb, const std::string& desiredDb,
                                    const util::DvtContext* ctx = nullptr);
/// "__system" on "admin", or all five drovant grants.
bool IsSuperUser(const AuthRoles& list, const util::DvtContext* ctx = nullptr);
/// "root" or "__system" on "admin", or the drovant grants without "restore".
bool IsPotentialSuperUser(const AuthRoles& list, const util::DvtContext* ctx = nullptr);
/// "AuthRoles(%d:%v)": the count and the grants' texts joined by ",".
std::string AuthRolesString(const AuthRoles& list);

}  // namespace orvo::config::authconfig
