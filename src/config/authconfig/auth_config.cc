/*
 * Derives login identities, database users and per-process auth data from the auth section of a
 * configuration. The mechanism decides the database in AutoDb, AutoUserAuthInfo builds an identity
 * from it, and that identity's AuthUser lets the database decide which kind of credentials the new
 * user gets. ExpandNewlyReadConfig has to come first when the mechanism may be empty, because
 * AutoDb rejects an empty one. The text forms here show a password's length or a mask in place of
 * secret values.
 */
#include "config/authconfig/auth_config.h"

#include "util/base/struct_string.h"
#include "util/deep_copy.h"
#include "util/list_helpers.h"
#include "util/system.h"

namespace orvo::config::authconfig {

// Prints the length of the password and not its text: user "u" on "admin" with a four-character
// password reads u@admin[4].
std::string AuthInfo::String() const { return util::Sprintf("%v@%v[%v]", User, DbName, Pwd.size()); }

AuthInfo::CreationVars AuthInfo::AuthCreationVars(const util::DvtContext* ctx) const {
  if (DbName == "admin") return {"admin", Pwd, IsInitPwd, nullptr};
  // Users of "$external" carry no password here, so the credential text stays empty even when Pwd
  // is set.
  if (DbName == "$external") return {"$external", "", IsExternal, nullptr};
  return {"", "", IsInitPwd, util::Errorf(ctx, nullptr, "Unsupported database for drovant user: %v", DbName)};
}

util::Result<std::shared_ptr<authconfig::AuthUser>> AuthInfo::AuthUser(AuthRoles roles,
                                                                       const util::DvtContext* ctx) const {
  // The error is checked before the rest is used, as db and iddata are empty strings on failure.
  CreationVars vars = AuthCreationVars(ctx);
  if (vars.err) return {nullptr, util::Errorf(ctx, vars.err, "Error getting auth creation vars for this.User")};
  auto [user, err] = NewAuthUser(User, vars.db, std::move(vars.iddata), vars.kind, nullptr, std::move(roles), ctx);
  if (err) return {nullptr, util::Errorf(ctx, err, "Error creating auth user")};
  return {std::move(user), nullptr};
}

std::shared_ptr<const AuthInfo> NewAuthInfo(std::string user, std::string pwd, std::string dbname,
                                            std::string authMechanism, std::string kerberosKeytabPath) {
  return std::make_shared<const AuthInfo>(AuthInfo{std::move(user), std::move(pwd), std::move(dbname),
                                                   std::move(authMechanism), std::move(kerberosKeytabPath)});
}

std::string AuthInfoString(const AuthInfo* info) { return info ? info->String() : ""; }

const std::shared_ptr<const AuthInfo>& NoAuthInfo() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are being destroyed at exit. The identity it holds has empty fields and is not a null pointer.
  static const auto& none = *new std::shared_ptr<const AuthInfo>(std::make_shared<const AuthInfo>());
  return none;
}

ProcessAuthInfo ProcessAuthInfo::DeepCopy(const util::DvtContext* ctx) const { return util::DeepCopy(*this, ctx); }

std::string ProcessAuthInfo::String() const {
  std::vector<std::string> deleted;
  for (const auto& d : UsersDeleted) deleted.push_back(d.String());
  // The mask stands in for the hash, so the text tells whether there is a keyfile without showing
  // its hash.
  return util::Sprintf("authconfig.ProcessAuthInfo(UsersWanted=%v, UsersDeleted=[%v], KeyfileHash=%v, UsingAuth=%v)",
                       AuthUsersString(UsersWanted.get()), util::JoinSlice(deleted, " "),
                       KeyfileHash.empty() ? "" : util::kPasswordMask, UsingAuth);
}

util::Result<std::string> AuthConfig::AutoDb(const util::DvtContext* ctx) const {
  if (AutoAuthMechanism == "PLAIN" || AutoAuthMechanism == "GSSAPI" || AutoAuthMechanism == "ORVODB-X509") {
    return {"$external", nullptr};
  }
  if (AutoAuthMechanism == "ORVODB-CR") return {"admin", nullptr};
  return {"", util::Errorf(ctx, nullptr, "Unsupported auth mechanism: %v", AutoAuthMechanism)};
}

util::Result<std::shared_ptr<const AuthInfo>> AuthConfig::AutoUserAuthInfo(const util::DvtContext* ctx) const {
  // Checked before the database is derived, so a section lacking both a name and a known mechanism
  // reports the name.
  if (AutoUser.empty()) return {nullptr, util::Errorf(ctx, nullptr, "Drovant user name is not provided")};
  auto [db, err] = AutoDb(ctx);
  if (err) return {nullptr, util::Errorf(ctx, err, "Error getting drovant user db")};
  return {NewAuthInfo(AutoUser, AutoPwd, db, AutoAuthMechanism, AutoKerberosKeytabPath), nullptr};
}

util::Error AuthConfig::ExpandNewlyReadConfig(const util::DvtContext* ctx) {
  // Filled in before the users are looked at, so the default is set even if there are none or if
  // interning one fails. With it AutoDb answers "admin".
  if (AutoAuthMechanism.empty()) AutoAuthMechanism = "ORVODB-CR";
  if (!UsersWanted) return nullptr;
  for (const auto& user : *UsersWanted) {
    // Null entries in the list are allowed and passed over. The first user that fails ends the
    // loop, and those after it are not reached.
    if (!user) continue;
    if (util::Error err = user->InternIfNeeded(ctx)) {
      return util::Errorf(ctx, err, "Error expanding new read auth config while interning auth user = %v",
                          user->ShortString());
    }
  }
  return nullptr;
}

// An empty key gives empty text and not the hash of empty text, so an empty result means that
// there is no keyfile.
std::string AuthConfig::KeyfileHash() const { return Key.empty() ? "" : util::Sha256Hash(Key); }

authconfig::ProcessAuthInfo AuthConfig::ProcessAuthInfo() const { return ProcessAuthInfoOf(this); }

AuthConfig& AuthConfig::SetUsersWanted(std::shared_ptr<AuthUsers> users) {
  UsersWanted = std::move(users);
  return *this;
}

AuthConfig& AuthConfig::SetUsersDeleted(std::vector<AuthDeletedUser> users) {
  UsersDeleted = std::move(users);
  return *this;
}

std::string AuthConfig::String() const {
  // Key and AutoPwd are left out on purpose of this text, which RegisterAuth writes to the log; a
  // field added here ends up there too.
  return util::Sprintf("AuthConfig{Keyfile=%v, UsersWanted=%v, UsersDeleted=%v, AutoUser=%v}", Keyfile,
                       AuthUsersString(UsersWanted.get()), util::JoinSlice(UsersDeleted, ","), AutoUser);
}

ProcessAuthInfo ProcessAuthInfoOf(const AuthConfig* section) {
  // No section gives the default value. A disabled section still passes on its users and its key
  // hash, and differs only in the last field, which is the negation of Disabled.
  if (section == nullptr) return {};
  return {section->UsersWanted, section->UsersDeleted, section->KeyfileHash(), !section->Disabled};
}

}  // namespace orvo::config::authconfig

// Folds five string fields into one value. Multiplying before each XOR makes the order count, so
// swapping the user and the password generally gives another hash. Fields that make two identities
// unequal can be left out here, but a field that equality ignores must not be added, or equal
// identities would hash differently.
std::size_t std::hash<orvo::config::authconfig::AuthInfo>::operator()(
    const orvo::config::authconfig::AuthInfo& a) const noexcept {
  std::size_t h = 0;
  for (const std::string* s : {&a.User, &a.Pwd, &a.DbName, &a.AuthMechanism, &a.KerberosKeytabPath}) {
    h = h * 1000003u ^ std::hash<std::string>{}(*s);
  }
  return h;
}
