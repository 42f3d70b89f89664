/*
 * Checks the authentication section from decoded JSON through expansion to identities, process
 * facts and printed texts. Expansion changes the section in place, filling the default mechanism
 * and interning the wanted users, so a test that needs the unexpanded state has to look at it
 * before calling ExpandNewlyReadConfig. Error texts are compared word for word, including the
 * wrapping prefixes, so rewording an error in the section breaks these tests. The last test
 * gathers texts from both states and searches them for planted secrets.
 */
#include "config/authconfig/auth_config.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "util/base/struct_string.h"
#include "util/deep_copy.h"

namespace orvo::config::authconfig {
namespace auth_config_test {

// A decoding error is recorded as a non-fatal failure, so the calling test goes on with whatever
// section came back.
AuthConfig Decode(const std::string& json) {
  auto [section, err] = util::DecodeJson<AuthConfig>(json);
  EXPECT_FALSE(err) << err.Text();
  return section;
}

TEST(AuthConfigTest, AutoDbByMechanism) {
  struct Case {
    std::string mechanism, db, error;
  };
  // The mechanism is matched exactly and with its case: "ORVODB-CR" gives "admin", while
  // "orvodb-cr" fails. An empty mechanism fails too, because AutoDb itself applies no default. On
  // failure the database must come back empty.
  const Case kCases[] = {
      {"PLAIN", "$external", ""},
      {"GSSAPI", "$external", ""},
      {"ORVODB-X509", "$external", ""},
      {"ORVODB-CR", "admin", ""},
      {"", "", "Unsupported auth mechanism: "},
      {"SCRAM-SHA-1", "", "Unsupported auth mechanism: SCRAM-SHA-1"},
      {"orvodb-cr", "", "Unsupported auth mechanism: orvodb-cr"},
  };
  for (const Case& c : kCases) {
    AuthConfig section;
    section.AutoAuthMechanism = c.mechanism;
    auto [db, err] = section.AutoDb(nullptr);
    EXPECT_EQ(db, c.db);
    EXPECT_EQ(err.Text(), c.error);
  }
}

TEST(AuthConfigTest, MissingMechanismBeforeAndAfterExpansion) {
  // The JSON names no mechanism, so the lookup before expansion fails and its error ends in the
  // empty mechanism name. Expansion then fills in "ORVODB-CR", which leads to "admin", and the
  // same call succeeds.
  AuthConfig section = Decode(R"({"autoUser":"drovant","autoPwd":"pw"})");
  auto before = section.AutoUserAuthInfo(nullptr);
  EXPECT_EQ(before.err.Text(), "Error getting drovant user db : Unsupported auth mechanism: ");
  ASSERT_FALSE(section.ExpandNewlyReadConfig(nullptr));
  EXPECT_EQ(section.AutoAuthMechanism, "ORVODB-CR");
  auto [info, err] = section.AutoUserAuthInfo(nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(*info, (AuthInfo{"drovant", "pw", "admin", "ORVODB-CR", ""}));
}

TEST(AuthConfigTest, Identities) {
  AuthConfig gssapi = Decode(R"({"autoUser":"d@R","autoAuthMechanism":"GSSAPI","autoKerberosKeytabPath":"/k.tab"})");
  auto [info, err] = gssapi.AutoUserAuthInfo(nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(info->DbName, "$external");
  EXPECT_EQ(info->KerberosKeytabPath, "/k.tab");
  // GSSAPI puts the identity on "$external", so the resulting user must be of the external kind
  // although no password was ever given.
  auto [ext, uerr] = info->AuthUser({}, nullptr);
  ASSERT_FALSE(uerr);
  EXPECT_EQ(ext->IdentityInfo(nullptr).kind, IsExternal);

  // The mechanism is supplied here so that the missing user name is the one thing left to fail.
  AuthConfig noUser = Decode(R"({"autoAuthMechanism":"ORVODB-CR"})");
  EXPECT_EQ(noUser.AutoUserAuthInfo(nullptr).err.Text(), "Drovant user name is not provided");

  auto admin = NewAuthInfo("u", "pencil", "admin", "ORVODB-CR", "");
  auto [user, aerr] = admin->AuthUser(AutoUserRoles(), nullptr);
  ASSERT_FALSE(aerr);
  // An "admin" identity becomes a user by its password, which NewAuthUser replaces with the digest
  // at once; the clear text must not remain in ConfInitPwd.
  EXPECT_EQ(user->PasswordHash(nullptr), EncryptPassword("u", "pencil"));
  EXPECT_EQ(user->ConfInitPwd, "");
  // Interning sorts the grants, and "admin@clusterAdmin" has the lowest key of the five, so it
  // comes first.
  EXPECT_EQ((*user->Roles)[0]->Role, "clusterAdmin");

  auto local = NewAuthInfo("u", "p", "local", "ORVODB-CR", "");
  EXPECT_EQ(local->AuthCreationVars(nullptr).err.Text(), "Unsupported database for drovant user: local");
  // AuthUser adds its own prefix to the error from AuthCreationVars, so the same cause reads
  // differently from the two calls.
  EXPECT_EQ(local->AuthUser({}, nullptr).err.Text(),
            "Error getting auth creation vars for this.User : Unsupported database for drovant user: local");

  EXPECT_EQ(NewAuthInfo("u", "", "admin", "", "")->String(), "u@admin[0]");
  EXPECT_EQ(NewAuthInfo("u", "pencil", "admin", "", "")->String(), "u@admin[6]");
  EXPECT_EQ(AuthInfoString(DoNotAuthorize.get()), "");
  EXPECT_EQ(*NoAuthInfo(), AuthInfo{});
  // The two identities differ in the keytab path alone. Both must stay in the set, so equality has
  // to cover that last field as well.
  std::unordered_set<AuthInfo> set{AuthInfo{"u", "p", "admin", "", "a"}, AuthInfo{"u", "p", "admin", "", "b"}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(AuthConfigTest, ProcessAuthInfo) {
  struct Case {
    const char* json;  // nullptr: no section
    bool using_auth;
    std::size_t hash_size;
  };
  // UsingAuth is false without a section or with a disabled one. The key's digest does not depend
  // on that flag: the disabled section with key "k" still yields 32 bytes, while an enabled one
  // with an empty key yields none.
  const Case kCases[] = {
      {nullptr, false, 0},
      {R"({"disabled":true,"key":"k"})", false, 32},
      {R"({"key":""})", true, 0},
      {R"({"key":"some shared key"})", true, 32},
  };
  for (const Case& c : kCases) {
    AuthConfig section = c.json ? Decode(c.json) : AuthConfig{};
    authconfig::ProcessAuthInfo p = ProcessAuthInfoOf(c.json ? &section : nullptr);
    EXPECT_EQ(p.UsingAuth, c.using_auth) << (c.json ? c.json : "none");
    EXPECT_EQ(p.KeyfileHash.size(), c.hash_size);
    EXPECT_EQ(p.UsersWanted, nullptr);
  }
}

TEST(AuthConfigTest, ExpansionStopsAtTheFirstBadUser) {
  // User a is valid but lists its grants out of order, b fills both initPwd and pwd, and c is
  // valid but stands behind b. Together they show what was done before the failure, at it and
  // after it.
  AuthConfig section = Decode(R"({"usersWanted":[
      {"user":"a","db":"admin","initPwd":"p","roles":[{"role":"x","db":"b"},{"role":"x","db":"a"}]},
      {"user":"b","db":"admin","initPwd":"p","pwd":"0123456789abcdef0123456789abcdef","roles":[]},
      {"user":"c","db":"admin","initPwd":"p","roles":[]}]})");
  util::Error err = section.ExpandNewlyReadConfig(nullptr);
  ASSERT_TRUE(err);
  // Only the start is compared; the rest of the message lists which credential fields were filled.
  // The "?!-notInterned" mark comes from ShortString, since b failed before it was interned.
  EXPECT_TRUE(err.Text().starts_with(
      "Error expanding new read auth config while interning auth user = b@admin?!-notInterned : Wrong number"))
      << err.Text();
  const AuthUsers& users = *section.UsersWanted;
  // The walk doesn't roll back: a stays interned with its password cleared and its grants sorted,
  // "a@x" before "b@x". User c is untouched because the walk never reached it.
  EXPECT_TRUE(users[0]->Interned);
  EXPECT_EQ(users[0]->ConfInitPwd, "");
  EXPECT_EQ((*users[0]->Roles)[0]->Db, "a");
  EXPECT_FALSE(users[1]->Interned);
  EXPECT_FALSE(users[2]->Interned);
  // The default mechanism is set before the users are walked, so it stays in place even though
  // expansion failed.
  EXPECT_EQ(section.AutoAuthMechanism, "ORVODB-CR");

  authconfig::ProcessAuthInfo shared = section.ProcessAuthInfo();
  // The process facts point at the section's own user list, so a change to a user through one is
  // seen through the other. DeepCopy breaks that link: both the list and its users are new
  // objects, yet equal in value.
  EXPECT_EQ(shared.UsersWanted.get(), section.UsersWanted.get());
  authconfig::ProcessAuthInfo copy = shared.DeepCopy(nullptr);
  ASSERT_NE(copy.UsersWanted.get(), section.UsersWanted.get());
  EXPECT_NE((*copy.UsersWanted)[0].get(), users[0].get());
  EXPECT_TRUE(AuthUserEquals((*copy.UsersWanted)[0].get(), users[0].get()));
}

// Every text of a section, identity or user is free of the secrets it holds.
TEST(AuthConfigTest, NoTextShowsASecret) {
  // Each secret has its own marker, so a failure names the field that leaked.
  const std::vector<std::string> kSentinels = {"SENTINEL_KEY",     "SENTINEL_AUTOPWD", "SENTINEL_WINPWD",
                                               "SENTINEL_INITPWD", "SENTINEL_DIGEST",  "SENTINEL_USRC",
                                               "SENTINEL_SALT",    "SENTINEL_STORED",  "SENTINEL_SERVER"};
  // User b carries both a digest and SCRAM credentials. That is accepted because SCRAM credentials
  // are not counted among the fields of which at most one may be filled.
  AuthConfig section = Decode(R"({"key":"SENTINEL_KEY","keyfile":"/kf","autoUser":"d","autoPwd":"SENTINEL_AUTOPWD",
      "autoKerberosWindowsPassword":"SENTINEL_WINPWD","usersDeleted":[{"user":"gone","dbs":["x"]}],
      "usersWanted":[
        {"user":"a","db":"admin","initPwd":"SENTINEL_INITPWD","roles":[]},
        {"user":"b","db":"admin","pwd":"SENTINEL_DIGEST","scramSha1Creds":{"iterationCount":7,"salt":"SENTINEL_SALT","storedKey":"SENTINEL_STORED","serverKey":"SENTINEL_SERVER"},"roles":[]},
        {"user":"c","db":"admin","userSource":"SENTINEL_USRC","roles":[]}]})");
  const AuthUsers& users = *section.UsersWanted;
  std::vector<std::string> texts;
  // One user is printed by several independent routes, as pointer and as value, since each
  // formatter could leak on its own. A new way of printing a user belongs in this list.
  auto add_user_texts = [&](const std::shared_ptr<AuthUser>& u) {
    texts.push_back(util::Sprintf("%v", u));
    texts.push_back(util::Sprintf("%#v", u));
    texts.push_back(util::Sprintf("%v %#v", *u, *u));
    texts.push_back(util::StructString(u));
    texts.push_back(util::EncodeJson(*u).value);
    texts.push_back(u->LongString());
    texts.push_back(u->Details());
    texts.push_back(u->WhyDoesItBreakInvariant());
  };
  auto add_all = [&] {
    for (const auto& u : users) add_user_texts(u);
    texts.push_back(section.String());
    texts.push_back(util::Sprintf("%v|%#v", section, section));
    texts.push_back(util::StructString(&section));
    texts.push_back(util::EncodeJson(section).value);
    texts.push_back(util::ReadableJson(section));
    authconfig::ProcessAuthInfo p = section.ProcessAuthInfo();
    texts.push_back(p.String());
    texts.push_back(util::StructString(&p));
    texts.push_back(util::Sprintf("%v|%#v", p, p));
    texts.push_back(util::Sprintf("%v", p.KeyfileHash.empty() ? "" : "hash-present"));
  };
  // The first pass must come before expansion, while ConfInitPwd still holds user a's clear
  // password; interning clears it, and a later pass could no longer catch that leak.
  add_all();  // before interning
  ASSERT_FALSE(section.ExpandNewlyReadConfig(nullptr));
  add_all();  // after interning: the digest of the initial password is a secret too
  // Interning stored this digest in user a, so it is computed again here in order to be searched
  // for.
  const std::string computedDigest = EncryptPassword("a", "SENTINEL_INITPWD");
  const std::string keyHash = section.KeyfileHash();
  // An empty needle is found in every string, so without this guard a missing key digest would
  // make each search below fail for the wrong reason.
  ASSERT_EQ(keyHash.size(), 32u);

  auto info = NewAuthInfo("d", "SENTINEL_AUTOPWD", "admin", "ORVODB-CR", "");
  texts.push_back(util::Sprintf("%v|%#v|%s", *info, *info, info));

  auto [rec, err] = users[1]->AsKeshUser(nullptr);
  ASSERT_FALSE(err);
  texts.push_back(rec.String());

  for (const std::string& text : texts) {
    for (const std::string& s : kSentinels) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << text;
    EXPECT_EQ(text.find(computedDigest), std::string::npos) << text;
    EXPECT_EQ(text.find(keyHash), std::string::npos) << text;
  }
  // The clear encoding, asked for explicitly, still carries the credentials.
  EXPECT_NE(util::EncodeJson(section, util::Secrets::kClear).value.find("SENTINEL_STORED"), std::string::npos);
}

}  // namespace auth_config_test
}  // namespace orvo::config::authconfig
