/*
 * Turns an exact built-in name into its Role, anything else into kBadRole.
 */
#include "kesh/role.h"

namespace orvo::kesh {

Role BuiltinRole(std::string_view name) {
  for (std::string_view builtin : kBuiltinRoleNames) {
    if (builtin == name) return Role{std::string(name)};
  }
  return kBadRole;
}

}  // namespace orvo::kesh
