// The credential accessors, comparison and driver record of AuthUser (auth_user.h).
#include "config/authconfig/auth_user.h"
#include "crypto/scram.h"
#include "util/base/record.h"

namespace orvo::config::authconfig {

// An empty result does not tell a failed interning from a user of another kind; EncryptedPassword
// reports the difference.
std::string AuthUser::PasswordHash(const util::DvtContext* ctx) {
  if (InternIfNeeded(ctx)) return "";
  return identity_ == IsEncryptedPwd ? identityData_ : "";
}

std::string AuthUser::UserSource(const util::DvtContext* ctx) {
  if (InternIfNeeded(ctx)) return "";
  return identity_ == IsUserSource ? identityData_ : "";
}

// Interning normally turns a cleartext password into IsEncryptedPwd. IsInitPwd can still appear
// here, for instance when SetIdentity was used on an interned user.
bool AuthUser::IsThereAnEncryptablePassword(const util::DvtContext* ctx) {
  if (InternIfNeeded(ctx)) return false;
  return identity_ == IsInitPwd || identity_ == IsEncryptedPwd;
}

util::Result<std::string> AuthUser::EncryptedPassword(const util::DvtContext* ctx) {
  // A user that cannot be interned has no credential, not the digest of an empty password.
  if (util::Error err = InternIfNeeded(ctx)) {
    return {"", util::Errorf(ctx, err, "Error interning auth user = %v", ShortString())};
  }
  switch (identity_) {
    case IsEncryptedPwd: return {identityData_, nullptr};
    // The digest is worked out for this call only; the user keeps its kind and data.
    case IsInitPwd: return {EncryptPassword(User, identityData_), nullptr};
    default:
      return {"", util::Errorf(ctx, nullptr,
                               "Internal Error. EncryptedPassword() must be called on an auth user with "
                               "IsThereAnEncryptablePassword() = true: %v",
                               ShortString())};
  }
}

// Fills exactly one credential field of the record, chosen by the settled kind, or none for an
// external user. The error texts use the short or long form, neither of which shows a credential.
util::Result<kesh::User> AuthUser::AsKeshUser(const util::DvtContext* ctx) {
  if (util::Error err = InternIfNeeded(ctx)) {
    return {{}, util::Errorf(ctx, err, "Error interning au = %v", LongString())};
  }
  kesh::User out;
  out.username = User;
  out.roles = AsKeshRoles(Roles ? *Roles : AuthRoles{}, DB, DB, ctx);
  // The user is interned by now, so this only reads the kind and data.
  auto [kind, data, err] = IdentityInfo(ctx);
  if (err) return {{}, util::Errorf(ctx, err, "Error getting identity info for au = %v", LongString())};
  switch (kind) {
    case IsInitPwd: out.password = data; break;
    case IsUserSource: out.user_source = data; break;
    case IsEncryptedPwd: out.password_hash = data; break;
    case IsExternal: break;
    // IsUnspecified and IsScramSha1 end here, since neither has a password, digest or user source
    // to hand over: a user with only SCRAM-SHA-1 credentials fails with "Bad IdentitySource=5".
    default: return {{}, util::Errorf(ctx, nullptr, "Bad IdentitySource=%v in AuthUser=%v", kind, ShortString())};
  }
  return {std::move(out), nullptr};
}

util::Result<bool> AuthUser::AreCredentialsEqual(AuthUser& other, const util::DvtContext* ctx) {
  if (util::Error err = InternIfNeeded(ctx)) {
    return {false, util::Errorf(ctx, err, "Error interning auth user = %v", ShortString())};
  }
  if (util::Error err = other.InternIfNeeded(ctx)) {
    return {false, util::Errorf(ctx, err, "Error interning auth user = %v", other.ShortString())};
  }
  // A missing credential is treated as matching anything, so true does not prove that both users
  // hold the same secret.
  if (identity_ == IsUnspecified || other.identity_ == IsUnspecified) return {true, nullptr};

  const Identity a = IdentityInfo(ctx);
  if (a.err) return {false, util::Errorf(ctx, a.err, "Error getting identity info for user = %v", ShortString())};
  const Identity b = other.IdentityInfo(ctx);
  if (b.err) {
    return {false, util::Errorf(ctx, b.err, "Error getting identity info for other user = %v", other.LongString())};
  }
  // IsScramSha1 is left out because its identity data is empty; two such users would match here
  // whatever their keys. Two external users do match here.
  if (a.kind != IsScramSha1 && a.kind == b.kind && a.data == b.data) return {true, nullptr};

  // From here on, a user of kind IsScramSha1 is known to have credentials, so the comparison below
  // can dereference them.
  if (a.kind == IsScramSha1 && !ConfScramSha1Creds) {
    return {false, util::Errorf(ctx, nullptr, "User %v has SCRAM-SHA-1 identity but no SCRAM-SHA-1 credentials",
                                LongString())};
  }
  if (b.kind == IsScramSha1 && !other.ConfScramSha1Creds) {
    return {false, util::Errorf(ctx, nullptr, "User %v has SCRAM-SHA-1 identity but no SCRAM-SHA-1 credentials",
                                other.LongString())};
  }
  // With no digest on either side, nothing can be derived again, so all four fields must agree.
  // The same password stored under two different salts compares as unequal.
  if (a.kind == IsScramSha1 && b.kind == IsScramSha1) {
    const ScramSha1Creds& x = *ConfScramSha1Creds;
    const ScramSha1Creds& y = *other.ConfScramSha1Creds;
    return {x.IterationCount == y.IterationCount && x.Salt == y.Salt && x.StoredKey == y.StoredKey &&
                x.ServerKey == y.ServerKey,
            nullptr};
  }
  // Puts the SCRAM-SHA-1 user on the calling side whichever operand it was, as the helper
  // requires.
  AuthUser* scram = nullptr;
  AuthUser* digest = nullptr;
  if (a.kind == IsScramSha1 && b.kind == IsEncryptedPwd) {
    scram = this;
    digest = &other;
  } else if (a.kind == IsEncryptedPwd && b.kind == IsScramSha1) {
    scram = &other;
    digest = this;
  } else {
    // Two different digests, or kinds that cannot be converted into each other such as a digest
    // and a user source, are unequal without being an error.
    return {false, nullptr};
  }
  auto [equal, err] = scram->AreScramSha1CredentialsEqualToEncryptedPwd(*digest, ctx);
  if (err) {
    return {false, util::Errorf(ctx, err,
                                "Error determining if SCRAM-SHA-1 credentials of user %v are equivalent to the "
                                "ORVODB-CR credentials of user %v",
                                scram->ShortString(), digest->ShortString())};
  }
  return {equal, nullptr};
}

// Keys can only be compared when made with the same count and salt, so the digest user's keys are
// derived with this user's values. The derived credentials stay on the other user.
util::Result<bool> AuthUser::AreScramSha1CredentialsEqualToEncryptedPwd(AuthUser& other, const util::DvtContext* ctx) {
  if (identity_ != IsScramSha1) {
    return {false, util::Errorf(ctx, nullptr, "Expected user %v to have identity SCRAM-SHA-1 but instead it is %v",
                                LongString(), identity_)};
  }
  if (!ConfScramSha1Creds) {
    return {false, util::Errorf(ctx, nullptr, "User %v has SCRAM-SHA-1 identity but no SCRAM-SHA-1 credentials",
                                LongString())};
  }
  const ScramSha1Creds& s = *ConfScramSha1Creds;
  // Looks up the other user's credentials when called, not when defined, so it sees those stored
  // by the derivation below. They must not be null by then.
  auto sameKeys = [&] {
    const ScramSha1Creds& d = *other.ConfScramSha1Creds;
    return s.StoredKey == d.StoredKey && s.ServerKey == d.ServerKey;
  };
  // Credentials already stored for the same parameters are reused. If both sides have count 10 and
  // salt "s", only the two keys are compared and nothing is derived.
  if (other.ConfScramSha1Creds && other.ConfScramSha1Creds->IterationCount == s.IterationCount &&
      other.ConfScramSha1Creds->Salt == s.Salt) {
    return {sameKeys(), nullptr};
  }
  // Replaces any credentials the other user held for a different count or salt. This call also
  // rejects another user that is not a digest user.
  if (util::Error err = other.computeScramSha1Credentials(s.IterationCount, s.Salt, ctx)) {
    // The salt is a SCRAM value: the message shows it masked.
    return {
        false,
        util::Errorf(ctx, err, "Error computing SCRAM-SHA-1 credentials for user %v with iterationCount %v and salt %v",
                     other.LongString(), s.IterationCount, util::kPasswordMask)};
  }
  const ScramSha1Creds& d = *other.ConfScramSha1Creds;
  if (d.IterationCount != s.IterationCount || d.Salt != s.Salt) {
    return {false, util::Errorf(ctx, nullptr,
                                "Expected iteration counts to be equal after computing SCRAM-SHA-1 credentials of %v "
                                "based on %v",
                                other.LongString(), LongString())};
  }
  return {sameKeys(), nullptr};
}

// The digest, not the cleartext password, is the secret fed into the derivation.
util::Error AuthUser::computeScramSha1Credentials(std::int64_t iterationCount, const std::string& salt,
                                                  const util::DvtContext* ctx) {
  if (identity_ != IsEncryptedPwd) {
    return util::Errorf(ctx, nullptr,
                        "Can only compute SCRAM-SHA-1 credentials if identity is IsEncryptedPwd but instead it is %v",
                        identity_);
  }
  // Stops here because an empty digest would otherwise yield keys that look valid but stand for no
  // password.
  if (identityData_.empty()) {
    return util::Errorf(ctx, nullptr, "Cannot compute SCRAM-SHA-1 credentials if ORVODB-CR hash is empty");
  }
  auto keys = crypto::Scram::Sha1().GenerateB64EncodedSecrets(identityData_, salt, iterationCount, ctx);
  if (keys.err) return util::Errorf(ctx, keys.err, "Error generating SCRAM-SHA-1 keys");
  // Reached only on success, so a failure leaves the earlier credentials in place. A new object is
  // stored instead of changing the old one, which other holders of the pointer may still use.
  // AuthUserEquals ignores this field, so its result is unaffected.
  ConfScramSha1Creds = std::make_shared<ScramSha1Creds>(
      ScramSha1Creds{iterationCount, salt, std::move(keys.storedKey), std::move(keys.serverKey)});
  return nullptr;
}

}  // namespace orvo::config::authconfig
