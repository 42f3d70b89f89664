// AuthUser: a database user of the cluster configuration, decoded from the document or built
// from an identity, with its credential settled into one identity kind by interning; also
// the credential comparison, the driver's user record, the list of users and the records of
// users to delete. No text of a user shows a password, digest, user source or SCRAM value.
// A user may change whenever its credential is read: use it from one thread at a time until
// it is interned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/authconfig/auth_role.h"
#include "kesh/user.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/dvt_context.h"

namespace orvo::config::authconfig {

/// The identity kind of a user.
using IdentitySource = int;
inline constexpr IdentitySource IsInitPwd = 0;       // data: the password in clear
inline constexpr IdentitySource IsUserSource = 1;    // data: the user source
inline constexpr IdentitySource IsEncryptedPwd = 2;  // data: the challenge-response digest
inline constexpr IdentitySource IsUnspecified = 3;   // no credential
inline constexpr IdentitySource IsExternal = 4;      // a user on "$external"
inline constexpr IdentitySource IsScramSha1 = 5;     // only SCRAM-SHA-1 credentials

/// Stored SCRAM-SHA-1 credentials; the texts are standard Base64.
struct ScramSha1Creds {
  std::int64_t IterationCount = 0;
  std::string Salt;
  std::string StoredKey;
  std::string ServerKey;
};
// clang-format off
DVT_RECORD(ScramSha1Creds, "authconfig.ScramSha1Creds",
           DVT_FIELD(IterationCount, "iterationCount", 0),
           DVT_FIELD(Salt, "salt", util::kSecret),
           DVT_FIELD(StoredKey, "storedKey", util::kSecret),
           DVT_FIELD(ServerKey, "serverKey", util::kSecret))
// clang-format on

/// A reference to a user by name and database.
struct IndirectUser {
  std::string User;
  std::string DB;
};
// clang-format off
DVT_RECORD(IndirectUser, "authconfig.IndirectUser",
           DVT_FIELD(User, "user", 0),
           DVT_FIELD(DB, "db", 0))
// clang-format on

/// A user to remove and the databases to remove it from.
struct AuthDeletedUser {
  std::string User;
  std::vector<std::string> DBs;

  /// "AuthDeletedUser(user=%v, dbs=%v)".
  std::string String() const;
};
// clang-format off
DVT_RECORD(AuthDeletedUser, "authconfig.AuthDeletedUser",
           DVT_FIELD(User, "User", 0),
           DVT_FIELD(DBs, "DBs", 0))
// clang-format on

/// The challenge-response digest: lowercase hex MD5 of username, ":orvo:" and the password.
std::string EncryptPassword(std::string_view username, std::string_view clearpassword);

class AuthUser {
 public:
  std::string User;
  std::string DB;
  std::string ConfInitPwd;  // emptied by interning
  std::string ConfPwdHash;
  std::string ConfUserSrc;
  std::shared_ptr<ScramSha1Creds> ConfScramSha1Creds;
  std::shared_ptr<AuthRoles> Roles;  // present and sorted once interned
  bool Interned = false;

  /// Interns a user that is not interned yet: settles its identity kind, turns a cleartext
  /// initial password into its challenge-response digest (never kept) and sorts the grants.
  /// Fails, leaving the user as it was, when more than one of initial password, digest, user
  /// source and "$external" is given.
  [[nodiscard]] util::Error InternIfNeeded(const util::DvtContext* ctx);

  struct Identity {
    IdentitySource kind = IsInitPwd;
    std::string data;
    util::Error err;
  };
  /// Interns, then gives the kind and its data; on failure kind 0 and no data.
  [[nodiscard]] Identity IdentityInfo(const util::DvtContext* ctx);
  /// Set the kind or its data directly, with no check.
  void SetIdentity(IdentitySource kind) { identity_ = kind; }
  void SetIdentityData(std::string data) { identityData_ = std::move(data); }

  /// Empty when the user keeps its invariants, else what is broken.
  std::string WhyDoesItBreakInvariant(const util::DvtContext* ctx = nullptr) const;
  /// A copy sharing nothing, hidden kind and data included.
  std::shared_ptr<AuthUser> CustomDeepCopy(const util::DvtContext* ctx) const;
  authconfig::IndirectUser IndirectUser() const { return {User, DB}; }

  /// "name@db", with "?!-notInterned" appended before interning.
  std::string ShortString() const;
  std::string String() const { return ShortString(); }
  /// "AuthUser(name@db,roles=...,interned=...,identity=<kind>)".
  std::string LongString() const;
  /// "<short>[<roles>;<interned>]".
  std::string Details() const;

  // Credentials. Each interns first; a user whose interning fails has no credential, and the
  // accessors report the failure rather than a credential.

  /// The digest of an IsEncryptedPwd user, else "".
  std::string PasswordHash(const util::DvtContext* ctx);
  /// The user source of an IsUserSource user, else "".
  std::string UserSource(const util::DvtContext* ctx);
  /// True for the kinds IsInitPwd and IsEncryptedPwd.
  bool IsThereAnEncryptablePassword(const util::DvtContext* ctx);
  /// The digest; an error for other kinds and when interning fails.
  [[nodiscard]] util::Result<std::string> EncryptedPassword(const util::DvtContext* ctx);
  /// No cleartext initial password is held (does not intern).
  bool TestinglyCheckPasswordIsHidden() const { return ConfInitPwd.empty() && identity_ != IsInitPwd; }
  /// The driver's user record: name, built-in roles on the user's database, one credential.
  [[nodiscard]] util::Result<kesh::User> AsKeshUser(const util::DvtContext* ctx);
  /// Whether the two users' credentials stem from the same secret, across the digest and
  /// SCRAM-SHA-1 forms. May intern both and store derived SCRAM-SHA-1 credentials on a digest
  /// user.
  [[nodiscard]] util::Result<bool> AreCredentialsEqual(AuthUser& other, const util::DvtContext* ctx);
  /// This SCRAM-SHA-1 user against the digest user `other`.
  [[nodiscard]] util::Result<bool> AreScramSha1CredentialsEqualToEncryptedPwd(AuthUser& other,
                                                                              const util::DvtContext* ctx);

 private:
  DVT_RECORD_FRIEND(AuthUser)
  friend bool AuthUserEquals(const AuthUser* a, const AuthUser* b);
  friend util::Result<std::shared_ptr<AuthUser>> NewAuthUser(std::string user, std::string db, std::string iddata,
                                                             IdentitySource whatid,
                                                             std::shared_ptr<ScramSha1Creds> scramSha1Creds,
                                                             AuthRoles roles, const util::DvtContext* ctx);

  /// Derives and stores this digest user's SCRAM-SHA-1 credentials for a count and salt.
  [[nodiscard]] util::Error computeScramSha1Credentials(std::int64_t iterationCount, const std::string& salt,
                                                        const util::DvtContext* ctx);

  std::string identityData_;
  IdentitySource identity_ = IsInitPwd;
};
// clang-format off
DVT_RECORD(AuthUser, "authconfig.AuthUser",
           DVT_FIELD(User, "user", 0),
           DVT_FIELD(DB, "db", 0),
           DVT_FIELD(ConfInitPwd, "initPwd", util::kOmitEmpty | util::kSecret),
           DVT_FIELD(ConfPwdHash, "pwd", util::kOmitEmpty | util::kSecret),
           DVT_FIELD(ConfUserSrc, "userSource", util::kOmitEmpty | util::kSecret),
           DVT_FIELD(ConfScramSha1Creds, "scramSha1Creds", util::kOmitEmpty),
           DVT_FIELD(Roles, "roles", 0),
           DVT_FIELD(identityData_, "identityData", util::kNoJson | util::kSecret),
           DVT_FIELD(identity_, "identity", util::kNoJson),
           DVT_FIELD(Interned, "Interned", util::kNoJson))
// clang-format on

/// Builds and interns a user; the cleartext of an IsInitPwd user is never stored. Fails for
/// a kind outside 0-5 and when interning fails.
[[nodiscard]] util::Result<std::shared_ptr<AuthUser>> NewAuthUser(std::string user, std::string db, std::string iddata,
                                                                  IdentitySource whatid,
                                                                  std::shared_ptr<ScramSha1Creds> scramSha1Creds,
                                                                  AuthRoles roles, const util::DvtContext* ctx);

/// The same record, or both absent, or equal fields (hidden ones included, SCRAM-SHA-1
/// credentials excluded) and deeply equal role lists.
bool AuthUserEquals(const AuthUser* a, const AuthUser* b);

/// An ordered list of users; "may be missing" is a null shared_ptr<AuthUsers>.
using AuthUsers = std::vector<std::shared_ptr<AuthUser>>;

/// Every user copied by its own deep copy.
AuthUsers DeepCopyUsers(const AuthUsers& users, const util::DvtContext* ctx = nullptr);
/// "[]" for a missing or empty list, else "[<long texts joined by ",">]".
std::string AuthUsersString(const AuthUsers* users);
/// New lists of the matching users, in list order.
AuthUsers FindUsersByName(const AuthUsers& users, const std::string& user);
AuthUsers FindUsersByNameAndDb(const AuthUsers& users, const std::string& user, const std::string& db);
/// A new list without any user of that name and database.
AuthUsers RemoveUserByNameAndDb(const AuthUsers& users, const std::string& username, const std::string& db);

}  // namespace orvo::config::authconfig
