/*
 * Exercises AuthUser from decoding through interning to comparison, copying and printing. Users
 * come either from JSON, which leaves them not interned, or from NewAuthUser, which returns them
 * interned. Most tests then read the settled kind through IdentityInfo and check the visible
 * fields against it. Error and invariant texts are compared literally in most places, so rewording
 * a message breaks these tests. The null context passed throughout is accepted by every call made
 * here.
 */
#include "config/authconfig/auth_user.h"

#include <gtest/gtest.h>

#include "util/deep_copy.h"

namespace orvo::config::authconfig {
namespace auth_user_test {

// printf 'user:orvo:pencil' | openssl dgst -md5
constexpr char kPencilDigest[] = "c8e0fd89670bbaa7d9b3024c5c13440c";

// A decoding error is recorded as a test failure but does not stop the test, so callers
// dereference whatever came back. The result is never interned, because the Interned field is left
// out of JSON.
std::shared_ptr<AuthUser> Decode(const std::string& json) {
  auto [user, err] = util::DecodeJson<std::shared_ptr<AuthUser>>(json);
  EXPECT_FALSE(err) << err.Text();
  return user;
}

TEST(AuthUserTest, EncryptPasswordKnownAnswer) { EXPECT_EQ(EncryptPassword("user", "pencil"), kPencilDigest); }

// Each row gives the JSON, then the expected kind, identity data and ConfPwdHash after interning.
// An uppercase digest is kept as written, a digest takes precedence over SCRAM-SHA-1 credentials
// given beside it, and "$external" alone decides IsExternal.
TEST(AuthUserTest, Interning) {
  struct Case {
    const char* json;
    IdentitySource kind;
    std::string data;
    std::string digest_field;
  };
  const std::string upper = "C8E0FD89670BBAA7D9B3024C5C13440C";
  const Case kCases[] = {
      {R"({"user":"user","db":"admin","initPwd":"pencil","roles":[]})", IsEncryptedPwd, kPencilDigest, kPencilDigest},
      {R"({"user":"user","db":"admin","pwd":"C8E0FD89670BBAA7D9B3024C5C13440C","roles":[]})", IsEncryptedPwd, upper,
       upper},
      {R"({"user":"u","db":"admin","userSource":"src","roles":[]})", IsUserSource, "src", ""},
      {R"({"user":"u","db":"admin","pwd":"abc","scramSha1Creds":{"iterationCount":10,"salt":"s","storedKey":"k","serverKey":"v"},"roles":[]})",
       IsEncryptedPwd, "abc", "abc"},
      {R"({"user":"u","db":"admin","roles":[]})", IsUnspecified, "", ""},
      {R"({"user":"u","db":"admin","scramSha1Creds":{"iterationCount":10,"salt":"s","storedKey":"k","serverKey":"v"},"roles":[]})",
       IsScramSha1, "", ""},
      {R"({"user":"u","db":"$external","roles":[]})", IsExternal, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    auto u = Decode(c.json);
    EXPECT_TRUE(u->ShortString().ends_with("?!-notInterned"));
    auto [kind, data, err] = u->IdentityInfo(nullptr);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(u->ConfPwdHash, c.digest_field);
    EXPECT_EQ(u->ConfInitPwd, "");
    EXPECT_TRUE(u->Interned);
    // This holds only once interning has moved the kind away from its default, IsInitPwd, which
    // the check counts as not hidden.
    EXPECT_TRUE(u->TestinglyCheckPasswordIsHidden());
    EXPECT_EQ(u->WhyDoesItBreakInvariant(), "");
    // A second interning must change nothing, so a copy taken beforehand is compared with the
    // user, hidden kind and data included.
    auto before = u->CustomDeepCopy(nullptr);
    ASSERT_FALSE(u->InternIfNeeded(nullptr));
    EXPECT_TRUE(AuthUserEquals(before.get(), u.get()));
  }
}

// The database "$external" counts as a credential of its own, so adding a digest makes two and
// interning fails.
TEST(AuthUserTest, AtMostOneCredential) {
  auto u = Decode(R"({"user":"u","db":"$external","pwd":"abc","roles":[]})");
  util::Error err = u->InternIfNeeded(nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "Wrong number of Conf fields filled in for u@$external?!-notInterned (must be at most 1 field) : "
            "usersrc=false, pwdhash=true, initpwd=false, external=true");
  EXPECT_FALSE(u->Interned);
  EXPECT_EQ(u->ConfPwdHash, "abc");
  // Since the failed user is still not interned, IdentityInfo tries again and wraps the new
  // failure. The 27 characters end just inside the user's long text, "AuthUser(...".
  EXPECT_EQ(u->IdentityInfo(nullptr).err.Text().substr(0, 27), "Error interning user = Auth");
}

// Grants are ordered by database first: "admin" belongs before "test", so the second grant, at
// index 1, is reported until interning sorts the list.
TEST(AuthUserTest, RolesSortedAndMisorderingReported) {
  auto u = Decode(
      R"({"user":"u","db":"test","roles":[{"role":"readWrite","db":"test"},{"role":"dbAdmin","db":"admin"}]})");
  EXPECT_EQ(u->WhyDoesItBreakInvariant(), "Mis-ordering at position 1: prev=test@readWrite, this=admin@dbAdmin");
  ASSERT_FALSE(u->InternIfNeeded(nullptr));
  EXPECT_EQ((*u->Roles)[0]->Db, "admin");
  EXPECT_EQ(u->WhyDoesItBreakInvariant(), "");

  // A document without "roles" decodes to a null list, which interning replaces with an empty one.
  auto none = Decode(R"({"user":"u","db":"test"})");
  ASSERT_EQ(none->Roles, nullptr);
  ASSERT_FALSE(none->InternIfNeeded(nullptr));
  ASSERT_NE(none->Roles, nullptr);
  EXPECT_TRUE(none->Roles->empty());

  // A null entry inside the list is an error rather than something to skip.
  auto nullGrant = Decode(R"({"user":"u","db":"test","roles":[null]})");
  EXPECT_TRUE(nullGrant->InternIfNeeded(nullptr));
}

// Each row overwrites the fields of an interned user and expects the complaints for that kind,
// joined with no separator. The second row breaks all five IsEncryptedPwd rules at once.
// IsScramSha1 on "$external" draws no complaint.
TEST(AuthUserTest, InvariantTexts) {
  struct Case {
    IdentitySource kind;
    std::string init, hash, usrc, db, data, want;
  };
  const Case kCases[] = {
      {IsEncryptedPwd, "", "h", "", "admin", "h", ""},
      {IsEncryptedPwd, "i", "", "s", "$external", "x",
       "hash shouldn't be \"\".init should be \"\".usrc should be \"\".DB should not be \"$external\".identitydata should equal hash."},
      {IsUserSource, "", "h", "s", "admin", "s", "hash should be \"\"."},
      {IsInitPwd, "", "", "", "admin", "", "init shouldn't be \"\"."},
      {IsUnspecified, "i", "h", "s", "admin", "", "init should be \"\".hash should be \"\".usrc should be \"\"."},
      {IsScramSha1, "", "", "", "$external", "", ""},
      {9, "", "", "", "admin", "", "Identity=9, which is wrong"},
  };
  for (const Case& c : kCases) {
    auto u = Decode(R"({"user":"u","db":"admin"})");
    // Interning first selects the per-kind checks and supplies the role list. The user after the
    // loop is not interned and gets the count of filled fields instead.
    ASSERT_FALSE(u->InternIfNeeded(nullptr));
    u->ConfInitPwd = c.init;
    u->ConfPwdHash = c.hash;
    u->ConfUserSrc = c.usrc;
    u->DB = c.db;
    u->SetIdentity(c.kind);
    u->SetIdentityData(c.data);
    EXPECT_EQ(u->WhyDoesItBreakInvariant(), c.want) << c.kind;
  }
  auto raw = Decode(R"({"user":"u","db":"admin","pwd":"h","userSource":"s"})");
  EXPECT_EQ(raw->WhyDoesItBreakInvariant(),
            "Wrong number of Confs filled in (can be at most 1): usersrc=true, pwdhash=true, initpwd=false");
}

// The requested kind only decides where the data goes; interning then settles the final kind from
// the fields. IsExternal on "admin" therefore ends as IsScramSha1 with credentials and
// IsUnspecified without, while IsUnspecified on "$external" ends as IsExternal.
TEST(AuthUserTest, NewAuthUserKinds) {
  struct Case {
    IdentitySource asked;
    std::string db;
    bool creds;
    IdentitySource got;
  };
  // clang-format off
  const Case kCases[] = {
      {IsInitPwd,     "admin",     false, IsEncryptedPwd},
      {IsExternal,    "admin",     true,  IsScramSha1},
      {IsExternal,    "admin",     false, IsUnspecified},
      {IsUnspecified, "$external", false, IsExternal},
      {IsUserSource,  "admin",     false, IsUserSource},
  };
  // clang-format on
  for (const Case& c : kCases) {
    auto creds = c.creds ? std::make_shared<ScramSha1Creds>() : nullptr;
    auto [u, err] = NewAuthUser("user", c.db, "pencil", c.asked, creds, {}, nullptr);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(u->IdentityInfo(nullptr).kind, c.got) << c.asked;
    EXPECT_EQ(u->ConfInitPwd, "");
  }
  // The values just outside the accepted range 0 to 5.
  for (IdentitySource bad : {6, -1}) {
    auto [u, err] = NewAuthUser("u", "admin", "", bad, nullptr, {}, nullptr);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(err.Text(), "NewAuthUser: Unrecognized identity: " + std::to_string(bad));
  }
  // The kind itself is valid here, but a digest on "$external" makes two credentials, so the
  // failure comes from interning and no user is returned.
  auto [u, err] = NewAuthUser("u", "$external", "h", IsEncryptedPwd, nullptr, {}, nullptr);
  EXPECT_EQ(u, nullptr);
  EXPECT_TRUE(err.Text().starts_with("Error interning the auth user = AuthUser(u@$external,")) << err.Text();
}

TEST(AuthUserTest, TextsAndLists) {
  auto [u, err] = NewAuthUser("user", "admin", "pencil", IsInitPwd, nullptr, {NewAuthRole("read", "admin")}, nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(u->ShortString(), "user@admin");
  EXPECT_EQ(u->LongString(),
            R"(AuthUser(user@admin,roles=AuthRoles(1:{"role":"read","db":"admin"}),interned=true,identity=2))");
  EXPECT_EQ(u->Details(), R"(user@admin[AuthRoles(1:{"role":"read","db":"admin"});true])");
  EXPECT_EQ(util::Sprintf("%v", u), "user@admin");

  // Two entries are user@admin, the second a separate copy. By name "user" matches three entries,
  // by name and database two, and removing that pair leaves the other two.
  AuthUsers list = {u, Decode(R"({"user":"user","db":"test"})"), u->CustomDeepCopy(nullptr),
                    Decode(R"({"user":"other","db":"admin"})")};
  EXPECT_EQ(FindUsersByName(list, "user").size(), 3u);
  EXPECT_TRUE(FindUsersByName(list, "nobody").empty());
  EXPECT_EQ(FindUsersByNameAndDb(list, "user", "admin").size(), 2u);
  AuthUsers rest = RemoveUserByNameAndDb(list, "user", "admin");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0]->DB, "test");
  // Removal builds a new list, so the original keeps its four entries.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(AuthUsersString(nullptr), "[]");
  // These users were never interned: their missing role lists print as empty and their kind is
  // still the default 0.
  EXPECT_EQ(AuthUsersString(&rest),
            "[AuthUser(user@test,roles=AuthRoles(0:),interned=false,identity=0),"
            "AuthUser(other@admin,roles=AuthRoles(0:),interned=false,identity=0)]");
  EXPECT_EQ((AuthDeletedUser{"x", {"a", "b"}}.String()), "AuthDeletedUser(user=x, dbs=[a b])");
  // The record declares "User" and "DBs", so this also shows that lowercase keys are matched.
  auto [deleted, derr] = util::DecodeJson<AuthDeletedUser>(R"({"user":"x","dbs":["a"]})");
  ASSERT_FALSE(derr);
  EXPECT_EQ(deleted.DBs, std::vector<std::string>{"a"});
}

TEST(AuthUserTest, DeepCopyKeepsHiddenFieldsAndSharesNothing) {
  auto u = Decode(
      R"({"user":"u","db":"admin","pwd":"abc","scramSha1Creds":{"iterationCount":3,"salt":"s","storedKey":"k","serverKey":"v"},"roles":[{"role":"r","db":"d"}]})");
  ASSERT_FALSE(u->InternIfNeeded(nullptr));
  AuthUsers list{u};
  AuthUsers copy = util::DeepCopy(list);
  ASSERT_NE(copy[0].get(), u.get());
  EXPECT_TRUE(AuthUserEquals(copy[0].get(), u.get()));
  // The copy is already marked interned, so a lost hidden kind or data would not be rebuilt and
  // this would give an empty digest.
  EXPECT_EQ(copy[0]->PasswordHash(nullptr), "abc");
  EXPECT_NE(copy[0]->Roles.get(), u->Roles.get());
  // The list holds pointers, so a new list alone is not enough; each grant must be a new object
  // too.
  EXPECT_NE((*copy[0]->Roles)[0].get(), (*u->Roles)[0].get());
  EXPECT_NE(copy[0]->ConfScramSha1Creds.get(), u->ConfScramSha1Creds.get());
  copy[0]->ConfScramSha1Creds->Salt = "other";
  EXPECT_TRUE(AuthUserEquals(copy[0].get(), u.get()));  // SCRAM credentials take no part
  (*copy[0]->Roles)[0]->Role = "changed";
  EXPECT_FALSE(AuthUserEquals(copy[0].get(), u.get()));
  EXPECT_EQ((*u->Roles)[0]->Role, "r");
  EXPECT_TRUE(AuthUserEquals(nullptr, nullptr));
  EXPECT_FALSE(AuthUserEquals(u.get(), nullptr));
}

}  // namespace auth_user_test
}  // namespace orvo::config::authconfig
