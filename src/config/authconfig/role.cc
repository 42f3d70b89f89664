/*
 * Decides whether two roles are equivalent and moves a resource between document values and its
 * entries. EquivalentRole asks for inclusion in both directions, for privileges and then for
 * inherited roles, and each inclusion searches the other list for an equivalent element. A
 * privilege matches through its resource and its actions.
 */
#include "config/authconfig/role.h"

#include <algorithm>

#include "util/base/json.h"
#include "util/convert.h"
#include "util/list_helpers.h"

namespace orvo::config::authconfig {
namespace {

// An absent key reads as "", so it equals an entry holding "". Values compare by their text, so
// the number 1 equals "1".
std::string EntryText(const util::TextMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "" : util::ToString(it->second);
}

}  // namespace

std::string Resource::Db() const { return EntryText(entries, "db"); }
std::string Resource::Collection() const { return EntryText(entries, "collection"); }

bool Resource::IsCluster() const {
  auto it = entries.find("cluster");
  if (it == entries.end()) return false;
  // A null pointer means the entry is no boolean, so the text "true" counts as false.
  const bool* b = it->second.AsBool();
  return b != nullptr && *b;
}

std::string Resource::String() const {
  std::string out;
  DvtAppendJson(out, *this);
  return out;
}

bool Resource::equivalentResource(const Resource& j) const {
  return Db() == j.Db() && Collection() == j.Collection() && IsCluster() == j.IsCluster();
}

util::Error DvtFromValue(const util::Value& v, Resource* out) {
  return util::FromValue(v, &out->entries, "authconfig.Privilege.resource");
}

void DvtAppendJson(std::string& out, const Resource& r) {
  util::Error ignored;
  util::AppendJson(out, util::Value(r.entries), &ignored);
}

bool Privilege::equivalentPrivilege(const Privilege& b) const {
  // The type is written with its namespace because the member named Resource hides it here.
  static const authconfig::Resource kNone;
  const authconfig::Resource& ra = Resource ? *Resource : kNone;
  const authconfig::Resource& rb = b.Resource ? *b.Resource : kNone;
  return ra.equivalentResource(rb) && util::SliceUnorderedEqual(Actions, b.Actions);
}

bool Role::hasPrivilegeEquivalentTo(const Privilege& pa) const {
  return std::any_of(Privileges.begin(), Privileges.end(),
                     [&](const Privilege& pb) { return pb.equivalentPrivilege(pa); });
}

// An empty list is included in any other, so one direction alone proves nothing. [x, x] and [x]
// include each other, which is why repeats do not matter.
bool Role::privilegesSubseteq(const Role& b) const {
  return std::all_of(Privileges.begin(), Privileges.end(),
                     [&](const Privilege& pa) { return b.hasPrivilegeEquivalentTo(pa); });
}

bool Role::hasRoleEquivalentTo(const authconfig::IndirectRole& ra) const {
  return std::any_of(Roles.begin(), Roles.end(),
                     [&](const authconfig::IndirectRole& rb) { return rb.RoleName == ra.RoleName && rb.Db == ra.Db; });
}

bool Role::rolesSubseteq(const Role& b) const {
  return std::all_of(Roles.begin(), Roles.end(),
                     [&](const authconfig::IndirectRole& ra) { return b.hasRoleEquivalentTo(ra); });
}

bool Role::EquivalentRole(const Role& b) const {
  return Name == b.Name && Db == b.Db && privilegesSubseteq(b) && b.privilegesSubseteq(*this) && rolesSubseteq(b) &&
         b.rolesSubseteq(*this);
}

}  // namespace orvo::config::authconfig
