/*
 * Reduces the credential fields of a database user to one identity, a kind plus its data, and
 * offers copying, comparing, printing and searching of users. InternIfNeeded is the centre: it
 * checks the Conf fields, derives identity_ and identityData_, sorts the roles and sets Interned,
 * after which further calls change nothing. NewAuthUser fills the fields and interns at once,
 * while IdentityInfo interns on demand and so may modify the user it is asked about. The search
 * helpers return new lists that share the same user objects.
 */
#include "config/authconfig/auth_user.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "util/deep_copy.h"
#include "util/list_helpers.h"

namespace orvo::config::authconfig {
namespace {

const char* Flag(bool b) { return b ? "true" : "false"; }

std::string ShouldntBeEmpty(std::string_view label) { return std::string(label) + " shouldn't be \"\"."; }
std::string ShouldBeEmpty(std::string_view label) { return std::string(label) + " should be \"\"."; }

}  // namespace

// The digest is the MD5 of "user:orvo:password" as 32 lowercase hex digits. The user name is part
// of the input, so renaming a user invalidates a stored digest, and equal passwords of two users
// give different ones.
std::string EncryptPassword(std::string_view username, std::string_view clearpassword) {
  std::string text;
  // The 6 is the length of ":orvo:".
  text.reserve(username.size() + 6 + clearpassword.size());
  text.append(username).append(":orvo:").append(clearpassword);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest with a built-in algorithm fails only when memory runs out.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first: the byte 0x4f becomes "4f".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string AuthDeletedUser::String() const { return util::Sprintf("AuthDeletedUser(user=%v, dbs=%v)", User, DBs); }

// The credential count and the null grants are checked before anything is written, so a user
// rejected by either check keeps its fields as they were and can be corrected and interned again.
util::Error AuthUser::InternIfNeeded(const util::DvtContext* ctx) {
  // Once interned, later edits to the Conf fields no longer reach the identity.
  if (Interned) return nullptr;
  const bool usersrc = !ConfUserSrc.empty();
  const bool initpwd = !ConfInitPwd.empty();
  const bool pwdhash = !ConfPwdHash.empty();
  const bool external = DB == "$external";
  // The flags add up as 0 or 1. Being on "$external" counts as a credential, so a password there
  // gives 2 and fails. SCRAM credentials are not counted and may accompany a digest, in which case
  // the digest decides the kind.
  if (usersrc + initpwd + pwdhash + external > 1) {
    return util::Errorf(ctx, nullptr,
                        "Wrong number of Conf fields filled in for %v (must be at most 1 field) : "
                        "usersrc=%v, pwdhash=%v, initpwd=%v, external=%v",
                        ShortString(), Flag(usersrc), Flag(pwdhash), Flag(initpwd), Flag(external));
  }
  if (Roles) {
    // The sort would tolerate null grants by placing them first, so they have to be refused here
    // to keep them out of an interned user.
    for (std::size_t i = 0; i < Roles->size(); ++i) {
      if (!(*Roles)[i])
        return util::Errorf(ctx, nullptr, "Null role grant at position %v for user %v", i, ShortString());
    }
  }
  if (initpwd) {
    // The digest must be taken before the clear password is wiped. It also goes into ConfPwdHash,
    // because WhyDoesItBreakInvariant expects an interned digest user to hold the same value in
    // both places.
    identityData_ = EncryptPassword(User, ConfInitPwd);
    identity_ = IsEncryptedPwd;
    ConfInitPwd.clear();
    ConfPwdHash = identityData_;
  } else if (usersrc) {
    identityData_ = ConfUserSrc;
    identity_ = IsUserSource;
  } else if (pwdhash) {
    identityData_ = ConfPwdHash;
    identity_ = IsEncryptedPwd;
  } else if (external) {
    identity_ = IsExternal;
  } else if (ConfScramSha1Creds) {
    identity_ = IsScramSha1;
  } else {
    identityData_.clear();
    identity_ = IsUnspecified;
  }
  // Each branch above leaves ConfInitPwd empty and picks a kind other than IsInitPwd; this check
  // stops a newly added branch that breaks the rule from marking the user interned.
  if (!ConfInitPwd.empty() || identity_ == IsInitPwd) {
    return util::Errorf(ctx, nullptr, "InternIfNeeded failed to hide the cleartext password for user=%v", User);
  }
  if (Roles) {
    *Roles = NewAuthRoles(std::move(*Roles));
  } else {
    // After interning Roles is never null, so a user without roles has an empty list.
    Roles = std::make_shared<AuthRoles>();
  }
  // Set last, so that an error return above leaves the user open to another attempt.
  Interned = true;
  return nullptr;
}

AuthUser::Identity AuthUser::IdentityInfo(const util::DvtContext* ctx) {
  if (util::Error err = InternIfNeeded(ctx)) {
    // On failure the kind is only a filler with empty data; callers must look at the error first.
    return {IsInitPwd, "", util::Errorf(ctx, err, "Error interning user = %v for identity info", LongString())};
  }
  return {identity_, identityData_, nullptr};
}

// Returns an empty text when all is well, otherwise what is wrong. Messages name fields by label
// and never quote their contents, which keeps passwords and digests out of them.
std::string AuthUser::WhyDoesItBreakInvariant(const util::DvtContext* /*ctx*/) const {
  if (Roles) {
    for (std::size_t i = 1; i < Roles->size(); ++i) {
      const auto& prev = (*Roles)[i - 1];
      const auto& cur = (*Roles)[i];
      // A null grant counts as the empty key, which matches NewAuthRoles placing nulls first.
      // Equal neighbours are allowed, since duplicates are legal.
      const std::string prevKey = prev ? prev->SortKey() : "";
      const std::string curKey = cur ? cur->SortKey() : "";
      if (curKey < prevKey) {
        return util::Sprintf("Mis-ordering at position %v: prev=%v, this=%v", i, prevKey, curKey);
      }
    }
  }
  const bool init = !ConfInitPwd.empty();
  const bool hash = !ConfPwdHash.empty();
  const bool usrc = !ConfUserSrc.empty();
  // Before interning no identity has been derived yet, so only the number of filled fields can be
  // judged.
  if (!Interned) {
    if (init + hash + usrc <= 1) return "";
    return util::Sprintf("Wrong number of Confs filled in (can be at most 1): usersrc=%v, pwdhash=%v, initpwd=%v",
                         Flag(usrc), Flag(hash), Flag(init));
  }
  struct Labeled {
    const char* label;
    const std::string* field;
  };
  const Labeled kInit{"init", &ConfInitPwd}, kHash{"hash", &ConfPwdHash}, kUsrc{"usrc", &ConfUserSrc};
  std::string out;
  // Appends every violation instead of stopping at the first. For a digest user whose ConfPwdHash
  // was emptied, the text starts with the complaint about "hash" and then reports that
  // identitydata differs from it.
  auto own_kind = [&](const Labeled& own, const Labeled& other1, const Labeled& other2) {
    if (own.field->empty()) out += ShouldntBeEmpty(own.label);
    if (!other1.field->empty()) out += ShouldBeEmpty(other1.label);
    if (!other2.field->empty()) out += ShouldBeEmpty(other2.label);
    if (DB == "$external") out += "DB should not be \"$external\".";
    if (identityData_ != *own.field) out += util::Sprintf("identitydata should equal %v.", own.label);
  };
  switch (identity_) {
    case IsInitPwd: own_kind(kInit, kHash, kUsrc); break;
    case IsUserSource: own_kind(kUsrc, kInit, kHash); break;
    case IsEncryptedPwd: own_kind(kHash, kInit, kUsrc); break;
    case IsUnspecified:
    case IsExternal:
    case IsScramSha1:
      // These kinds take nothing from the three text fields, so all of them must be empty.
      for (const Labeled& f : {kInit, kHash, kUsrc}) {
        if (!f.field->empty()) out += ShouldBeEmpty(f.label);
      }
      break;
    default: return util::Sprintf("Identity=%v, which is wrong", identity_);
  }
  return out;
}

// The identity fields have to travel together with Interned: a copy marked interned but lacking
// them would never derive them again, as InternIfNeeded returns early. Roles and SCRAM credentials
// are copied deeply, so sorting or editing the copy's grants leaves the original alone. A field
// added to the class needs a line here.
std::shared_ptr<AuthUser> AuthUser::CustomDeepCopy(const util::DvtContext* ctx) const {
  auto out = std::make_shared<AuthUser>();
  out->User = User;
  out->DB = DB;
  out->ConfInitPwd = ConfInitPwd;
  out->ConfPwdHash = ConfPwdHash;
  out->ConfUserSrc = ConfUserSrc;
  out->ConfScramSha1Creds = util::DeepCopy(ConfScramSha1Creds, ctx);
  out->Roles = util::DeepCopy(Roles, ctx);
  out->identityData_ = identityData_;
  out->identity_ = identity_;
  out->Interned = Interned;
  return out;
}

std::string AuthUser::ShortString() const {
  return util::Sprintf("%v@%v%v", User, DB, Interned ? "" : "?!-notInterned");
}

// Shows the kind of identity but not its data, so the text can go into error messages.
std::string AuthUser::LongString() const {
  return util::Sprintf("AuthUser(%v@%v,roles=%v,interned=%v,identity=%v)", User, DB,
                       AuthRolesString(Roles ? *Roles : AuthRoles{}), Interned, identity_);
}

std::string AuthUser::Details() const {
  return util::Sprintf("%v[%v;%v]", ShortString(), AuthRolesString(Roles ? *Roles : AuthRoles{}), Interned);
}

util::Result<std::shared_ptr<AuthUser>> NewAuthUser(std::string user, std::string db, std::string iddata,
                                                    IdentitySource whatid,
                                                    std::shared_ptr<ScramSha1Creds> scramSha1Creds, AuthRoles roles,
                                                    const util::DvtContext* ctx) {
  auto u = std::make_shared<AuthUser>();
  u->User = std::move(user);
  u->DB = std::move(db);
  u->ConfScramSha1Creds = std::move(scramSha1Creds);
  u->Roles = std::make_shared<AuthRoles>(std::move(roles));
  u->identityData_ = std::move(iddata);
  u->identity_ = whatid;
  switch (whatid) {
    case IsInitPwd:
      // For this kind iddata arrives as the clear password and is replaced by its digest here;
      // ConfInitPwd is never filled.
      u->identityData_ = EncryptPassword(u->User, u->identityData_);
      u->ConfPwdHash = u->identityData_;
      u->identity_ = IsEncryptedPwd;
      break;
    case IsUserSource: u->ConfUserSrc = u->identityData_; break;
    case IsEncryptedPwd: u->ConfPwdHash = u->identityData_; break;
    case IsUnspecified:
    case IsExternal:
    case IsScramSha1: break;
    default: return {nullptr, util::Errorf(ctx, nullptr, "NewAuthUser: Unrecognized identity: %v", whatid)};
  }
  // Interning derives the kind afresh from the Conf fields, the database and the SCRAM
  // credentials, overriding whatid: IsExternal on "admin" without SCRAM credentials ends up as
  // IsUnspecified.
  if (util::Error err = u->InternIfNeeded(ctx)) {
    return {nullptr, util::Errorf(ctx, err, "Error interning the auth user = %v", u->LongString())};
  }
  return {std::move(u), nullptr};
}

bool AuthUserEquals(const AuthUser* a, const AuthUser* b) {
  // Also covers two null users, so past the next line both pointers can be dereferenced.
  if (a == b) return true;
  if (!a || !b) return false;
  // Interned is compared too, so a user differs from its own copy taken before interning.
  return a->User == b->User && a->DB == b->DB && a->ConfInitPwd == b->ConfInitPwd && a->ConfPwdHash == b->ConfPwdHash &&
         a->ConfUserSrc == b->ConfUserSrc && a->identityData_ == b->identityData_ && a->identity_ == b->identity_ &&
         a->Interned == b->Interned && util::DeepEqual(a->Roles, b->Roles);
}

AuthUsers DeepCopyUsers(const AuthUsers& users, const util::DvtContext* ctx) { return util::DeepCopy(users, ctx); }

std::string AuthUsersString(const AuthUsers* users) {
  if (users == nullptr || users->empty()) return "[]";
  std::vector<std::string> texts;
  for (const auto& u : *users) texts.push_back(u ? u->LongString() : "<nil>");
  return util::Sprintf("[%v]", util::JoinSlice(texts, ","));
}

// The result shares its users with the input, so a change made through it shows in the original
// list.
AuthUsers FindUsersByName(const AuthUsers& users, const std::string& user) {
  AuthUsers out;
  for (const auto& u : users) {
    if (u && u->User == user) out.push_back(u);
  }
  return out;
}

AuthUsers FindUsersByNameAndDb(const AuthUsers& users, const std::string& user, const std::string& db) {
  AuthUsers out;
  for (const auto& u : users) {
    if (u && u->User == user && u->DB == db) out.push_back(u);
  }
  return out;
}

AuthUsers RemoveUserByNameAndDb(const AuthUsers& users, const std::string& username, const std::string& db) {
  AuthUsers out;
  for (const auto& u : users) {
    // Both name and database must match for removal: taking out u@admin keeps u@local. Null
    // entries are kept, unlike in the two searches above, which skip them.
    if (!u || u->User != username || u->DB != db) out.push_back(u);
  }
  return out;
}

}  // namespace orvo::config::authconfig
