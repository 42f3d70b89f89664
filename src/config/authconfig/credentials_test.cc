/*
 * Checks how AuthUser objects compare, hand out and convert their credentials. Three helpers build
 * the users through NewAuthUser and fail the test when construction gives an error. The comparison
 * tests cross identity kinds, above all a SCRAM-SHA-1 user with a digest user, where keys must
 * first be derived from the digest with the SCRAM side's count and salt. The other tests pin error
 * texts, the record made for the driver and the answers of the accessors for a user without the
 * credential asked for.
 */
#include <gtest/gtest.h>

#include "config/authconfig/auth_user.h"
#include "crypto/scram.h"

namespace orvo::config::authconfig {
namespace credentials_test {

// SCRAM-SHA-1 values of the digest of user "user", password "pencil", for this salt and
// 4096 rounds, computed independently with the openssl command (kdf PBKDF2, mac HMAC, dgst).
constexpr char kSalt[] = "QSXCR+Q6sek8bf92ABEiMw==";
// Both keys depend on the user name, password, salt and count together, so changing one of these
// means computing both again.
constexpr char kStored[] = "AEZtIe51ht0rhuWKHxU1oHJrx4A=";
constexpr char kServer[] = "Nr3u0Nfo44aT+tdUDWBuazeRtxo=";

// The plain password goes in as IsInitPwd, yet the resulting user reports IsEncryptedPwd and holds
// EncryptPassword("user", password), as tests below assert.
std::shared_ptr<AuthUser> Digest(const std::string& password) {
  auto [u, err] = NewAuthUser("user", "admin", password, IsInitPwd, nullptr, {}, nullptr);
  EXPECT_FALSE(err);
  return u;
}

// The data argument of NewAuthUser stays empty and the credentials travel in the separate creds
// pointer.
std::shared_ptr<AuthUser> ScramOnly(std::int64_t count, std::string salt, std::string stored, std::string server) {
  auto creds = std::make_shared<ScramSha1Creds>(
      ScramSha1Creds{count, std::move(salt), std::move(stored), std::move(server)});
  auto [u, err] = NewAuthUser("user", "admin", "", IsScramSha1, creds, {}, nullptr);
  EXPECT_FALSE(err);
  return u;
}

// External users belong to "$external", the rest to "admin". What data means depends on kind: a
// digest, a user source, or nothing.
std::shared_ptr<AuthUser> Of(const std::string& user, IdentitySource kind, const std::string& data) {
  auto [u, err] = NewAuthUser(user, kind == IsExternal ? "$external" : "admin", data, kind, nullptr, {}, nullptr);
  EXPECT_FALSE(err);
  return u;
}

// The user name takes no part: x and y with the same digest are equal. The same data under two
// different kinds is unequal, and an unspecified user equals the other one on whichever side it
// stands.
TEST(CredentialsTest, KindMatrix) {
  struct Case {
    std::shared_ptr<AuthUser> a, b;
    bool equal;
  };
  // The SCRAM and digest pair appears in both orders, so the derivation has to work for the
  // receiver as well as for the argument. Each row makes its own users because such a comparison
  // leaves derived keys in the digest user.
  const Case kCases[] = {
      {Of("x", IsEncryptedPwd, "d1"), Of("y", IsEncryptedPwd, "d1"), true},
      {Of("x", IsEncryptedPwd, "d1"), Of("x", IsEncryptedPwd, "d2"), false},
      {Of("x", IsEncryptedPwd, "d1"), Of("x", IsUserSource, "d1"), false},
      {Of("x", IsUserSource, "s"), Of("x", IsUserSource, "s"), true},
      {Of("x", IsExternal, ""), Of("y", IsExternal, ""), true},
      {Of("x", IsUnspecified, ""), Of("y", IsUserSource, "s"), true},
      {Of("x", IsEncryptedPwd, "d"), Of("y", IsUnspecified, ""), true},
      {ScramOnly(1, "a", "b", "c"), ScramOnly(1, "a", "b", "c"), true},
      {ScramOnly(1, "a", "b", "c"), ScramOnly(1, "a", "b", "C"), false},
      {ScramOnly(4096, kSalt, kStored, kServer), Digest("pencil"), true},
      {Digest("pencil"), ScramOnly(4096, kSalt, kStored, kServer), true},
      {ScramOnly(4096, kSalt, kStored, kServer), Digest("pencil2"), false},
  };
  for (const Case& c : kCases) {
    auto [equal, err] = c.a->AreCredentialsEqual(*c.b, nullptr);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(equal, c.equal) << c.a->LongString() << " vs " << c.b->LongString();
  }
}

TEST(CredentialsTest, DerivedCredentialsAreStoredAndReused) {
  auto scram = ScramOnly(4096, kSalt, kStored, kServer);
  auto digest = Digest("pencil");
  // The comparison also writes to its argument: digest gains SCRAM-SHA-1 credentials made with
  // scram's count and salt.
  auto [equal, err] = scram->AreCredentialsEqual(*digest, nullptr);
  ASSERT_FALSE(err);
  EXPECT_TRUE(equal);
  ASSERT_NE(digest->ConfScramSha1Creds, nullptr);
  EXPECT_EQ(digest->ConfScramSha1Creds->IterationCount, 4096);
  EXPECT_EQ(digest->ConfScramSha1Creds->Salt, kSalt);
  EXPECT_EQ(digest->ConfScramSha1Creds->StoredKey, kStored);
  EXPECT_EQ(digest->ConfScramSha1Creds->ServerKey, kServer);
  // Gaining those credentials leaves the identity kind as it was.
  EXPECT_EQ(digest->IdentityInfo(nullptr).kind, IsEncryptedPwd);

  // Stored values of the same count and salt are used as they are.
  digest->ConfScramSha1Creds->ServerKey = "different";
  // A false result proves the reuse: deriving again from the digest would bring back kServer and
  // compare equal.
  auto again = scram->AreCredentialsEqual(*digest, nullptr);
  ASSERT_FALSE(again.err);
  EXPECT_FALSE(again.value);
}

TEST(CredentialsTest, Failures) {
  // Sixteen base64 characters without padding decode to 16 * 6 / 8 = 12 bytes. The user can still
  // be built; the size matters only once keys are derived from the digest with this salt.
  auto badSalt = ScramOnly(10, "QSXCR+Q6sek8bf92", "k", "v");  // RFC 5802's 12-byte salt
  auto [eq, err] = badSalt->AreCredentialsEqual(*Digest("pencil"), nullptr);
  EXPECT_FALSE(eq);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with(
      "Error determining if SCRAM-SHA-1 credentials of user user@admin are equivalent to the ORVODB-CR "
      "credentials of user user@admin : Error computing SCRAM-SHA-1 credentials for user AuthUser(user@admin,"))
      << err.Text();
  EXPECT_TRUE(err.Text().ends_with("Salt should have a size of 16 bytes, but instead has a size of 12 bytes"));
  // The message gives the size of the salt but must not show its value.
  EXPECT_EQ(err.Text().find("QSXCR"), std::string::npos);

  auto noCreds = Of("x", IsEncryptedPwd, "d");
  // Changing the kind afterwards gives a SCRAM-SHA-1 user that holds no SCRAM-SHA-1 credentials.
  noCreds->SetIdentity(IsScramSha1);
  auto r = noCreds->AreCredentialsEqual(*Of("y", IsEncryptedPwd, "d"), nullptr);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "User " + noCreds->LongString() + " has SCRAM-SHA-1 identity but no SCRAM-SHA-1 credentials");
  // An unspecified other side is answered before the absent credentials matter, so the same user
  // now compares equal without an error.
  auto unspecified = noCreds->AreCredentialsEqual(*Of("y", IsUnspecified, ""), nullptr);
  EXPECT_FALSE(unspecified.err);
  EXPECT_TRUE(unspecified.value);

  auto bad = Of("x", IsEncryptedPwd, "d");
  auto wrongKind = bad->AreScramSha1CredentialsEqualToEncryptedPwd(*Digest("p"), nullptr);
  // The kind is printed as its number, so this text changes if the value of IsEncryptedPwd does.
  EXPECT_EQ(wrongKind.err.Text(),
            "Expected user " + bad->LongString() + " to have identity SCRAM-SHA-1 but instead it is 2");
}

TEST(CredentialsTest, DriverRecord) {
  // A user known only by SCRAM keys yields an error instead of a driver record; the 5 is
  // IsScramSha1 printed as a number.
  auto [scram, e1] = ScramOnly(1, "a", "b", "c")->AsKeshUser(nullptr);
  EXPECT_EQ(e1.Text(), "Bad IdentitySource=5 in AuthUser=user@admin");

  auto [ext, e2] = NewAuthUser("cn=x", "$external", "", IsExternal, nullptr,
                               {NewAuthRole("read", "$external"), NewAuthRole("read", "other")}, nullptr);
  ASSERT_FALSE(e2);
  auto [rec, e3] = ext->AsKeshUser(nullptr);
  ASSERT_FALSE(e3);
  EXPECT_EQ(rec.username, "cn=x");
  // Two "read" roles went in, on "$external" and on "other", and the record lists a single
  // kRoleRead.
  EXPECT_EQ(rec.roles, std::vector<kesh::Role>{kesh::kRoleRead});
  // Joining the three strings checks at once that each is empty.
  EXPECT_EQ(rec.password + rec.password_hash + rec.user_source, "");

  auto [d, e4] = Digest("pencil")->AsKeshUser(nullptr);
  ASSERT_FALSE(e4);
  EXPECT_EQ(d.password_hash, EncryptPassword("user", "pencil"));
  EXPECT_EQ(d.password, "");
}

// Asking for a hash the user does not have gives "", while EncryptedPassword reports an error, so
// callers ask IsThereAnEncryptablePassword first.
TEST(CredentialsTest, Accessors) {
  auto src = Of("x", IsUserSource, "s");
  EXPECT_EQ(src->UserSource(nullptr), "s");
  EXPECT_EQ(src->PasswordHash(nullptr), "");
  EXPECT_FALSE(src->IsThereAnEncryptablePassword(nullptr));
  auto [none, err] = src->EncryptedPassword(nullptr);
  EXPECT_EQ(
      err.Text(),
      "Internal Error. EncryptedPassword() must be called on an auth user with IsThereAnEncryptablePassword() = true: x@admin");

  // "ABC" comes back unchanged, which shows that a given digest is neither hashed again nor
  // checked for its form.
  auto digest = Of("x", IsEncryptedPwd, "ABC");
  EXPECT_EQ(digest->EncryptedPassword(nullptr).value, "ABC");
  EXPECT_TRUE(digest->IsThereAnEncryptablePassword(nullptr));
}

// A user that cannot be interned has no credential: the accessors say so instead of giving
// the digest of an empty password.
TEST(CredentialsTest, FailedInterningGivesNoCredential) {
  // Having both initPwd and pwd is what stops the interning. Decoding still succeeds, and the
  // error appears only when a credential is asked for.
  auto [u, derr] = util::DecodeJson<std::shared_ptr<AuthUser>>(
      R"({"user":"u","db":"admin","initPwd":"p","pwd":"0123456789abcdef0123456789abcdef","roles":[]})");
  ASSERT_FALSE(derr);
  EXPECT_FALSE(u->IsThereAnEncryptablePassword(nullptr));
  EXPECT_EQ(u->PasswordHash(nullptr), "");
  EXPECT_EQ(u->UserSource(nullptr), "");
  auto [digest, err] = u->EncryptedPassword(nullptr);
  EXPECT_EQ(digest, "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("Error interning auth user = u@admin?!-notInterned : Wrong number of Conf fields"))
      << err.Text();
  EXPECT_NE(digest, EncryptPassword("u", ""));
}

}  // namespace credentials_test
}  // namespace orvo::config::authconfig
