// AuthConfig: the document's authentication section ("auth"); AuthInfo: an identity to log
// in to a database server with; ProcessAuthInfo: the authentication facts each process
// carries after expansion; NoAuthInfo and DoNotAuthorize, the empty and the missing
// identity. No text of these shows the key, a password or a digest (an identity shows its
// password's length only). A section is completed once by ExpandNewlyReadConfig on one
// thread and only read afterwards; identities are immutable values.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/authconfig/auth_role.h"
#include "config/authconfig/auth_user.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/dvt_context.h"

namespace orvo::config::authconfig {

/// Logging in as User with password Pwd on DbName by AuthMechanism.
struct AuthInfo {
  std::string User;
  std::string Pwd;  // in clear; never shown
  std::string DbName;
  std::string AuthMechanism;
  std::string KerberosKeytabPath;

  /// "%v@%v[%v]": user, database and the password's length in bytes.
  std::string String() const;

  struct CreationVars {
    std::string db;
    std::string iddata;
    IdentitySource kind = IsInitPwd;
    util::Error err;
  };
  /// How this identity becomes a database user: on "admin" by its password, on "$external"
  /// as an external user; any other database fails.
  [[nodiscard]] CreationVars AuthCreationVars(const util::DvtContext* ctx) const;
  /// The identity as an interned database user holding `roles`.
  [[nodiscard]] util::Result<std::shared_ptr<authconfig::AuthUser>> AuthUser(AuthRoles roles,
                                                                             const util::DvtContext* ctx) const;

  friend bool operator==(const AuthInfo&, const AuthInfo&) = default;
};

std::shared_ptr<const AuthInfo> NewAuthInfo(std::string user, std::string pwd, std::string dbname,
                                            std::string authMechanism, std::string kerberosKeytabPath);
/// The identity's text; "" for the missing identity.
std::string AuthInfoString(const AuthInfo* info);
/// The identity with five empty fields: logging in with no credentials.
const std::shared_ptr<const AuthInfo>& NoAuthInfo();
/// The missing identity: connecting without authenticating.
inline const std::shared_ptr<const AuthInfo> DoNotAuthorize = nullptr;

struct ProcessAuthInfo {
  std::shared_ptr<AuthUsers> UsersWanted;  // may be missing
  std::vector<AuthDeletedUser> UsersDeleted;
  std::string KeyfileHash;  // SHA-256 of the shared key (32 bytes), or empty
  bool UsingAuth = false;

  /// An independent copy: every user by its own deep copy.
  ProcessAuthInfo DeepCopy(const util::DvtContext* ctx) const;
  /// The record text; users by their texts, the key's digest masked.
  std::string String() const;
};
DVT_RECORD(ProcessAuthInfo, "authconfig.ProcessAuthInfo", DVT_FIELD(UsersWanted, "usersWanted", util::kNoJson),
           DVT_FIELD(UsersDeleted, "usersDeleted", util::kNoJson),
           DVT_FIELD(KeyfileHash, "keyfileHash", util::kNoJson | util::kSecret),
           DVT_FIELD(UsingAuth, "usingAuth", util::kNoJson))

struct AuthConfig {
  std::string Key;  // the shared key; secret
  std::string Keyfile;
  std::string KeyfileWindows;
  std::shared_ptr<AuthUsers> UsersWanted;
  std::vector<AuthDeletedUser> UsersDeleted;
  std::string AutoUser;
  std::string AutoPwd;  // secret
  std::string AutoLdapGroupDN;
  std::string AutoAuthMechanism;
  std::vector<std::string> DeploymentAuthMechanisms;
  std::string AutoKerberosKeytabPath;
  std::string AutoKerberosWindowsUsername;
  std::string AutoKerberosWindowsPassword;  // secret
  std::string AutoKerberosWindowsDomain;
  bool Disabled = false;
  bool AuthoritativeSet = false;

  /// The drovant user's authentication database by its mechanism.
  [[nodiscard]] util::Result<std::string> AutoDb(const util::DvtContext* ctx) const;
  /// The drovant user's identity.
  [[nodiscard]] util::Result<std::shared_ptr<const AuthInfo>> AutoUserAuthInfo(const util::DvtContext* ctx) const;
  /// Completes a freshly decoded section: the default mechanism, then every wanted user
  /// interned in order; the first failure stops the walk.
  [[nodiscard]] util::Error ExpandNewlyReadConfig(const util::DvtContext* ctx);
  /// The SHA-256 digest of Key (32 bytes), or empty when Key is empty.
  std::string KeyfileHash() const;
  /// The section's facts for a process; the user lists are the section's own.
  authconfig::ProcessAuthInfo ProcessAuthInfo() const;
  AuthConfig& SetUsersWanted(std::shared_ptr<AuthUsers> users);
  AuthConfig& SetUsersDeleted(std::vector<AuthDeletedUser> users);
  /// "AuthConfig{Keyfile=%v, UsersWanted=%v, UsersDeleted=%v, AutoUser=%v}".
  std::string String() const;
};
// clang-format off
DVT_RECORD(AuthConfig, "authconfig.AuthConfig",
           DVT_FIELD(Key, "key", util::kOmitEmpty | util::kSecret),
           DVT_FIELD(Keyfile, "keyfile", util::kOmitEmpty),
           DVT_FIELD(KeyfileWindows, "keyfileWindows", util::kOmitEmpty),
           DVT_FIELD(UsersWanted, "usersWanted", 0),
           DVT_FIELD(UsersDeleted, "usersDeleted", 0),
           DVT_FIELD(AutoUser, "autoUser", 0),
           DVT_FIELD(AutoPwd, "autoPwd", util::kSecret),
           DVT_FIELD(AutoLdapGroupDN, "autoLdapGroupDN", 0),
           DVT_FIELD(AutoAuthMechanism, "autoAuthMechanism", 0),
           DVT_FIELD(DeploymentAuthMechanisms, "deploymentAuthMechanisms", 0),
           DVT_FIELD(AutoKerberosKeytabPath, "autoKerberosKeytabPath", 0),
           DVT_FIELD(AutoKerberosWindowsUsername, "autoKerberosWindowsUsername", 0),
           DVT_FIELD(AutoKerberosWindowsPassword, "autoKerberosWindowsPassword", util::kSecret),
           DVT_FIELD(AutoKerberosWindowsDomain, "autoKerberosWindowsDomain", 0),
           DVT_FIELD(Disabled, "disabled", 0),
           DVT_FIELD(AuthoritativeSet, "authoritativeSet", 0))
// clang-format on

/// The facts of a process of a document with or without a section.
ProcessAuthInfo ProcessAuthInfoOf(const AuthConfig* section);

}  // namespace orvo::config::authconfig

template <>
struct std::hash<orvo::config::authconfig::AuthInfo> {
  std::size_t operator()(const orvo::config::authconfig::AuthInfo& a) const noexcept;
};
