// Role: a custom role of the deployment (its name and database, the privileges it allows and
// the roles it inherits) and the test whether two roles are equivalent: same name and
// database, and the same privileges and inherited roles in any order and multiplicity,
// while the actions inside one privilege count with their multiplicity. Plain values, used
// by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::config::authconfig {

/// What a privilege's actions apply to: the document's object with all its entries; "db",
/// "collection" and "cluster" have meaning.
struct Resource {
  util::TextMap entries;

  /// The default text form of the "db" entry; "" without one.
  std::string Db() const;
  std::string Collection() const;
  /// True only for a "cluster" entry holding the boolean true.
  bool IsCluster() const;
  bool equivalentResource(const Resource& j) const;
  /// The entries as compact JSON.
  std::string String() const;
  friend bool operator==(const Resource&, const Resource&) = default;
};

[[nodiscard]] util::Error DvtFromValue(const util::Value& v, Resource* out);
void DvtAppendJson(std::string& out, const Resource& r);

struct Privilege {
  std::shared_ptr<authconfig::Resource> Resource;  // a privilege without one compares as an empty resource
  std::vector<std::string> Actions;

  bool equivalentPrivilege(const Privilege& b) const;
};
// clang-format off
DVT_RECORD(Privilege, "authconfig.Privilege",
           DVT_FIELD(Resource, "resource", 0),
           DVT_FIELD(Actions, "actions", 0))
// clang-format on

struct IndirectRole {
  std::string RoleName;
  std::string Db;

  /// RoleName, "@", Db.
  std::string String() const { return RoleName + "@" + Db; }
};
// clang-format off
DVT_RECORD(IndirectRole, "authconfig.IndirectRole",
           DVT_FIELD(RoleName, "role", 0),
           DVT_FIELD(Db, "db", 0))
// clang-format on

struct Role {
  std::string Name;
  std::string Db;
  std::vector<Privilege> Privileges;
  std::vector<authconfig::IndirectRole> Roles;

  /// Name, "@", Db.
  std::string String() const { return Name + "@" + Db; }
  /// The reference by which another role inherits this one.
  authconfig::IndirectRole IndirectRole() const { return {Name, Db}; }
  bool EquivalentRole(const Role& b) const;

  bool privilegesSubseteq(const Role& b) const;
  bool hasPrivilegeEquivalentTo(const Privilege& pa) const;
  bool rolesSubseteq(const Role& b) const;
  bool hasRoleEquivalentTo(const authconfig::IndirectRole& ra) const;
};
// clang-format off
DVT_RECORD(Role, "authconfig.Role",
           DVT_FIELD(Name, "role", 0),
           DVT_FIELD(Db, "db", 0),
           DVT_FIELD(Privileges, "privileges", 0),
           DVT_FIELD(Roles, "roles", 0))
// clang-format on

}  // namespace orvo::config::authconfig
