/*
 * Builds, orders, compares and prints lists of role grants and maps them to driver role names.
 * With and MergeAuthRoles finish in NewAuthRoles, which gives the sorted order that the
 * position-by-position IsDifferent relies on; AutoUserRoles returns its own fixed order instead.
 * Lists hold shared pointers, so a list derived from another shares its grant records. Both
 * super-user tests first look for a single sufficient grant and then fall back on HoldsAll.
 */
#include "config/authconfig/auth_role.h"

#include <algorithm>

#include "util/base/readable_json.h"
#include "util/list_helpers.h"

namespace orvo::config::authconfig {
namespace {

// A linear search that skips null entries, so the list need not be sorted.
bool ContainsGrant(const AuthRoles& list, const AuthRole& role) {
  return std::any_of(list.begin(), list.end(), [&](const std::shared_ptr<AuthRole>& r) { return r && r->Equal(role); });
}

// The first of `wanted` (on "admin") that the list lacks, logged; true when none is lacking.
bool HoldsAll(const AuthRoles& list, const std::vector<std::string>& wanted, const util::DvtContext* ctx) {
  // Stops at the first missing name, so the log mentions one grant even when several are lacking.
  for (const std::string& name : wanted) {
    const AuthRole role{name, "admin"};
    if (!ContainsGrant(list, role)) {
      util::Debugf(ctx, "%v is not a super user because it does not contain super role = %v", AuthRolesString(list),
                   role.String());
      return false;
    }
  }
  return true;
}

}  // namespace

std::string AuthRole::String() const { return util::ReadableJson(*this); }

// The order follows the joined key, not the database first: "a-b@x" comes before "a@x" because "-"
// is a lower byte than "@".
std::string AuthRole::SortKey(const util::DvtContext* /*ctx*/) const { return Db + "@" + Role; }

kesh::Role AuthRole::AsKeshRole(const util::DvtContext* /*ctx*/) const { return kesh::BuiltinRole(Role); }

std::shared_ptr<AuthRole> NewAuthRole(std::string rolename, std::string db) {
  return std::make_shared<AuthRole>(AuthRole{std::move(rolename), std::move(db)});
}

std::string AuthRoleString(const std::shared_ptr<AuthRole>& r) { return r ? r->String() : "null"; }

bool AuthRoleEqual(const std::shared_ptr<AuthRole>& a, const std::shared_ptr<AuthRole>& b) {
  if (!a || !b) return !a && !b;
  return a->Equal(*b);
}

const AuthRole& RootRole() {
  // The object is never deleted, so the reference stays valid even while other statics are being
  // destroyed at exit.
  static const AuthRole& role = *new AuthRole{"root", "admin"};
  return role;
}

const AuthRole& SystemRole() {
  static const AuthRole& role = *new AuthRole{"__system", "admin"};
  return role;
}

AuthRoles AutoUserRoles() {
  AuthRoles out;
  // This order is not the sorted one: "readWriteAnyDatabase" precedes "dbAdminAnyDatabase". Pass
  // the result through NewAuthRoles before comparing it with a sorted list by IsDifferent.
  for (const char* name :
       {"clusterAdmin", "readWriteAnyDatabase", "userAdminAnyDatabase", "dbAdminAnyDatabase", "restore"}) {
    out.push_back(NewAuthRole(name, "admin"));
  }
  return out;
}

AuthRoles NewAuthRoles(AuthRoles r) {
  std::sort(r.begin(), r.end(), [](const std::shared_ptr<AuthRole>& a, const std::shared_ptr<AuthRole>& b) {
    // Two null entries must compare as not less in either direction, or std::sort would lack the
    // strict ordering it requires.
    if (!a || !b) return !a && b;
    return a->SortKey() < b->SortKey();
  });
  return r;
}

AuthRoles With(const AuthRoles& list, std::shared_ptr<AuthRole> role) {
  AuthRoles out = list;
  out.push_back(std::move(role));
  return NewAuthRoles(std::move(out));
}

bool Equal(const AuthRoles& a, const AuthRoles& b, const util::DvtContext* ctx) {
  return util::SliceUnorderedEqual(a, b, ctx);
}

bool IsDifferent(const AuthRoles& a, const AuthRoles& b) {
  // Equal sizes are established first, which keeps b[i] in range below.
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!AuthRoleEqual(a[i], b[i])) return true;
  }
  return false;
}

bool Contains(const AuthRoles& list, const AuthRole& role) { return ContainsGrant(list, role); }

AuthRoles MergeAuthRoles(const AuthRoles& rolesA, const AuthRoles& rolesB) {
  AuthRoles out = rolesA;
  for (const auto& r : rolesB) {
    // The test is against rolesA and not the growing result, so repeats within rolesB survive:
    // merging {a@read} with {a@read, b@dbAdmin, b@dbAdmin} gives a@read and b@dbAdmin twice.
    const bool held = std::any_of(rolesA.begin(), rolesA.end(),
                                  [&](const std::shared_ptr<AuthRole>& a) { return AuthRoleEqual(a, r); });
    if (!held) out.push_back(r);
  }
  return NewAuthRoles(std::move(out));
}

std::vector<kesh::Role> AsKeshRoles(const AuthRoles& list, const std::string& /*usersDb*/, const std::string& desiredDb,
                                    const util::DvtContext* ctx) {
  std::vector<kesh::Role> out;
  for (const auto& r : list) {
    // Grants on other databases are dropped silently; only a grant on desiredDb with no driver
    // role, such as "restore", is logged.
    if (!r || r->Db != desiredDb) continue;
    kesh::Role name = r->AsKeshRole(ctx);
    if (name == kesh::kBadRole) {
      util::Debugf(ctx, "Skipping role = %v because it could not be converted to a kesh role", r->String());
      continue;
    }
    out.push_back(std::move(name));
  }
  return out;
}

bool IsSuperUser(const AuthRoles& list, const util::DvtContext* ctx) {
  if (ContainsGrant(list, SystemRole())) return true;
  return HoldsAll(
      list, {"clusterAdmin", "readWriteAnyDatabase", "userAdminAnyDatabase", "dbAdminAnyDatabase", "restore"}, ctx);
}

bool IsPotentialSuperUser(const AuthRoles& list, const util::DvtContext* ctx) {
  // "root" is sufficient here but not in IsSuperUser, and "restore" is not asked for, so the other
  // four drovant grants pass this test and fail that one.
  if (ContainsGrant(list, RootRole()) || ContainsGrant(list, SystemRole())) return true;
  return HoldsAll(list, {"clusterAdmin", "readWriteAnyDatabase", "userAdminAnyDatabase", "dbAdminAnyDatabase"}, ctx);
}

std::string AuthRolesString(const AuthRoles& list) {
  std::vector<std::string> texts;
  for (const auto& r : list) texts.push_back(AuthRoleString(r));
  return util::Sprintf("AuthRoles(%d:%v)", list.size(), util::JoinSlice(texts, ","));
}

}  // namespace orvo::config::authconfig
