// Role: the driver's name of a built-in database role, a named text. Only the nine names
// below are built in; the empty name (kBadRole) stands for a role that has none. Plain
// values; constants are safe to read from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvo::kesh {

struct Role {
  std::string name;

  const std::string& String() const { return name; }
  friend bool operator==(const Role&, const Role&) = default;
  friend auto operator<=>(const Role&, const Role&) = default;
};

inline const Role kRoleRead{"read"};
inline const Role kRoleReadWrite{"readWrite"};
inline const Role kRoleDbAdmin{"dbAdmin"};
inline const Role kRoleUserAdmin{"userAdmin"};
inline const Role kRoleClusterAdmin{"clusterAdmin"};
inline const Role kRoleReadAny{"readAnyDatabase"};
inline const Role kRoleReadWriteAny{"readWriteAnyDatabase"};
inline const Role kRoleUserAdminAny{"userAdminAnyDatabase"};
inline const Role kRoleDbAdminAny{"dbAdminAnyDatabase"};
/// The driver form of a role that is not built in.
inline const Role kBadRole{""};

/// The nine built-in role names.
inline constexpr std::array<std::string_view, 9> kBuiltinRoleNames = {"read",
                                                                      "readWrite",
                                                                      "dbAdmin",
                                                                      "userAdmin",
                                                                      "clusterAdmin",
                                                                      "readAnyDatabase",
                                                                      "readWriteAnyDatabase",
                                                                      "userAdminAnyDatabase",
                                                                      "dbAdminAnyDatabase"};

/// The built-in role of exactly that name (case included), else kBadRole.
Role BuiltinRole(std::string_view name);

}  // namespace orvo::kesh
