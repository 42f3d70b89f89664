/*
 * Checks how an auth section reaches process options, the identity store, the logs, the keyfile
 * and the drovant database user. Section and Proc build the inputs, and most tests vary one field
 * of a section and compare the whole outcome. Stores are created fresh in each test that registers
 * identities, so the process-wide one is not touched. The keyfile tests work on real files in a
 * temporary directory and briefly change process-wide settings such as the umask and the file-size
 * limit, which they put back before checking results.
 */
#include "config/auth_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state/processargs/arg_index.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::config {
namespace auth_args_test {

namespace processargs = state::processargs;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kKey[] = "c2VjcmV0a2V5Zm9ydGVzdHM";  // base64 letters only
constexpr char kPwd[] = "drovant-secret-pwd";

// KeyfileWindows and the password are the same in each section, so a test can tell which path was
// picked and can search output for the password.
std::shared_ptr<authconfig::AuthConfig> Section(bool disabled, const std::string& key, const std::string& keyfile,
                                                const std::string& user = "drovant",
                                                const std::string& mechanism = "ORVODB-CR") {
  auto auth = std::make_shared<authconfig::AuthConfig>();
  auth->Disabled = disabled;
  auth->Key = key;
  auth->Keyfile = keyfile;
  auth->KeyfileWindows = "C:\\keys\\keyfile";
  auth->AutoUser = user;
  auth->AutoPwd = kPwd;
  auth->AutoAuthMechanism = mechanism;
  return auth;
}

// FullVersion must be set, since EnsureAuthArgs refuses a process without it. Args starts as an
// empty tree that tests fill or inspect.
state::ProcessConfig Proc(const std::string& type, const std::string& version) {
  state::ProcessConfig p;
  p.Name = "p";
  p.ProcessType = type;
  p.FullVersion = orvoversion::NewOrvoVersion(version, "abc", {}).value;
  p.Args = std::make_shared<util::TextMap>();
  return p;
}

TEST(AuthArgsTest, EnsureAuthArgsTable) {
  struct Case {
    std::string name;
    std::shared_ptr<authconfig::AuthConfig> auth;
    std::string type;
    bool windows;
    const char* key_file;  // null: missing
    const char* auth_opt;  // null: missing
  };
  const char* kMissing = nullptr;
  // Both options are preset to "/old" and "old" before the call. A null expectation thus means the
  // option was deleted, an old value means it was left alone, and a new value means it was set.
  const std::vector<Case> cases = {
      {"no section removes both", nullptr, "orvod", false, kMissing, kMissing},
      {"disabled with key removes both", Section(true, kKey, "/k"), "orvod", false, kMissing, kMissing},
      {"on with key", Section(false, kKey, "/k"), "orvod", false, "/k", "enabled"},
      {"on with empty key: auth only", Section(false, "", "/k"), "orvod", false, "/old", "enabled"},
      {"on with key and empty keyfile", Section(false, kKey, ""), "orvod", false, "", "enabled"},
      {"router gets the key file only", Section(false, kKey, "/k"), "orvos", false, "/k", "old"},
      {"windows takes keyfileWindows", Section(false, kKey, "/k"), "orvod", true, "C:\\keys\\keyfile", "enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterConfig cc;
    cc.Auth = c.auth;
    state::ProcessConfig p = Proc(c.type, "3.2.8");
    const orvoversion::OrvoVersion& v = *p.FullVersion;
    // ProcArgs is handed over by value but works on the tree that p.Args points to, so changes
    // made inside EnsureAuthArgs are visible through this object afterwards.
    processargs::ProcArgs args(p.Args);
    ASSERT_FALSE(args.SetField(processargs::KEY_FILE, util::Value("/old"), v, nullptr));
    ASSERT_FALSE(args.SetField(processargs::AUTH, util::Value("old"), v, nullptr));
    ASSERT_FALSE(EnsureAuthArgs(cc, args, p, c.windows, nullptr));
    auto key_file = args.StringArg(processargs::KEY_FILE, v, nullptr);
    auto auth = args.StringArg(processargs::AUTH, v, nullptr);
    // The missing flag is compared apart from the value, because an empty keyfile path is a
    // present option with an empty value, as in the row with a key and no path.
    EXPECT_EQ(key_file.missing, c.key_file == nullptr);
    if (c.key_file) {
      EXPECT_EQ(key_file.value, c.key_file);
    }
    EXPECT_EQ(auth.missing, c.auth_opt == nullptr);
    if (c.auth_opt) {
      EXPECT_EQ(auth.value, c.auth_opt);
    }
  }
}

// The same section gives flat names for 2.4.14 and names nested under "security" for 3.2.8, where
// "auth" also becomes "authorization". Whole trees are compared, so a stray option under the other
// naming would fail too.
TEST(AuthArgsTest, OptionNamesFollowTheServerVersion) {
  ClusterConfig cc;
  cc.Auth = Section(false, kKey, "/k");
  state::ProcessConfig old = Proc("orvod", "2.4.14");
  ASSERT_FALSE(EnsureAuthArgs(cc, processargs::ProcArgs(old.Args), old, false, nullptr));
  EXPECT_EQ(util::Value(*old.Args), util::Value(util::TextMap{{"keyFile", "/k"}, {"auth", "enabled"}}));

  state::ProcessConfig current = Proc("orvod", "3.2.8");
  ASSERT_FALSE(EnsureAuthArgs(cc, processargs::ProcArgs(current.Args), current, false, nullptr));
  EXPECT_EQ(util::Value(*current.Args),
            util::Value(util::TextMap{
                {"security", util::Value(util::TextMap{{"keyFile", "/k"}, {"authorization", "enabled"}})}}));
}

struct RegisterCase {
  std::string name;
  std::shared_ptr<authconfig::AuthConfig> auth;
  std::vector<std::string> want;  // the store's entries in order, "" for the null identity
};

// Renders each identity as user@database/mechanism, which lets one string comparison check the
// order, the database derived from the mechanism and the place of the null identity.
std::vector<std::string> Entries(global::globalauth::IdentityKnowledge& store) {
  std::vector<std::string> out;
  for (const auto& id : store.UnsafeViewOfInternalsForTesting().knownIdentities) {
    out.push_back(id ? id->User + "@" + id->DbName + "/" + id->AuthMechanism : "");
  }
  return out;
}

TEST(AuthArgsTest, RegisterAuthOrderIntoAFreshStore) {
  // The rows cover each path through RegisterAuth that succeeds. The last one shows the database
  // following the mechanism: GSSAPI gives "$external" where ORVODB-CR gives "admin".
  const std::vector<RegisterCase> cases = {
      {"no section", nullptr, {""}},
      {"disabled with key", Section(true, kKey, "/k"), {""}},
      {"on with key", Section(false, kKey, "/k"), {"__system@local/ORVODB-CR", "drovant@admin/ORVODB-CR", ""}},
      {"on without key", Section(false, "", "/k"), {"drovant@admin/ORVODB-CR", ""}},
      {"GSSAPI user is external", Section(false, "", "/k", "drovant", "GSSAPI"), {"drovant@$external/GSSAPI", ""}},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterConfig cc;
    cc.Auth = c.auth;
    auto store = global::globalauth::NewIdentityKnowledge();
    ASSERT_FALSE(RegisterAuth(cc, nullptr, *store));
    EXPECT_EQ(Entries(*store), c.want);
    // A second registration adds nothing.
    ASSERT_FALSE(RegisterAuth(cc, nullptr, *store));
    EXPECT_EQ(Entries(*store), c.want);
  }
}

TEST(AuthArgsTest, SystemIdentityCarriesTheSquishedKey) {
  ClusterConfig cc;
  // The trailing newline is not part of the expected password: the system identity must hold the
  // key without it, while the section's own Key keeps it.
  cc.Auth = Section(false, std::string(kKey) + "\n", "/k");
  auto store = global::globalauth::NewIdentityKnowledge();
  ASSERT_FALSE(RegisterAuth(cc, nullptr, *store));
  auto ids = store->UnsafeViewOfInternalsForTesting().knownIdentities;
  // System identity, drovant user and null identity, in that order. The size is asserted because
  // the indexing below would otherwise run past the end.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0]->Pwd, kKey);
  EXPECT_EQ(ids[1]->Pwd, kPwd);
}

TEST(AuthArgsTest, RegisterAuthFailuresStopAndKeepWhatWasAdded) {
  {
    ClusterConfig cc;
    // The empty user name fails only after the system identity went in. That one stays in the
    // store, and the null identity is missing because the function returned before adding it.
    cc.Auth = Section(false, kKey, "/k", "");
    auto store = global::globalauth::NewIdentityKnowledge();
    util::Error err = RegisterAuth(cc, nullptr, *store);
    EXPECT_EQ(err.Text(),
              "Error getting auth info for Drovant user : Error getting drovant user info : Drovant user name is "
              "not provided");
    EXPECT_EQ(Entries(*store), std::vector<std::string>{"__system@local/ORVODB-CR"});
  }
  {
    ClusterConfig cc;
    // A key that cannot be used fails at the first step, so the store remains empty. The error
    // must also not quote the key's text.
    cc.Auth = Section(false, "bad=key=value", "/k");
    auto store = global::globalauth::NewIdentityKnowledge();
    util::Error err = RegisterAuth(cc, nullptr, *store);
    EXPECT_THAT(err.Text(), HasSubstr("Error getting auth info for __system : "));
    EXPECT_THAT(err.Text(), Not(HasSubstr("bad=key")));
    EXPECT_TRUE(Entries(*store).empty());
  }
  {
    ClusterConfig cc;
    // With no key the system step is skipped, so the error comes from AutoDb, which knows no
    // database for this mechanism.
    cc.Auth = Section(false, "", "/k", "drovant", "SCRAM-WHATEVER");
    auto store = global::globalauth::NewIdentityKnowledge();
    EXPECT_THAT(RegisterAuth(cc, nullptr, *store).Text(), HasSubstr("Unsupported auth mechanism: SCRAM-WHATEVER"));
  }
}

TEST(AuthArgsTest, NoSecretInTheRegistrationLogs) {
  // Capturing has to begin before the registration, or its log lines would not be in the list.
  util::test_support::LogCapture capture;
  ClusterConfig cc;
  cc.Auth = Section(false, kKey, "/k");
  auto store = global::globalauth::NewIdentityKnowledge();
  ASSERT_FALSE(RegisterAuth(cc, nullptr, *store));
  const std::vector<std::string> lines = capture.Lines();
  // Guards the checks for absent secrets: with nothing logged they would pass without proving
  // anything, so the registration line must be seen as well.
  bool registered = false;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr(kKey)));
    EXPECT_THAT(line, Not(HasSubstr(kPwd)));
    if (line.find("Registered auth info from AuthConfig{") != std::string::npos &&
        line.find(".  KnownIdentities is now [3 id's: __system@local[") != std::string::npos) {
      registered = true;
    }
  }
  EXPECT_TRUE(registered) << ::testing::PrintToString(lines);
}

TEST(AuthArgsTest, AuthQueries) {
  EXPECT_FALSE(IsAuthEnabled(nullptr));
  EXPECT_FALSE(HasKeyfile(nullptr));
  ClusterConfig cc;
  EXPECT_FALSE(IsAuthEnabled(&cc));
  cc.Auth = Section(true, kKey, "/k");
  EXPECT_FALSE(IsAuthEnabled(&cc));
  // A disabled section with a key answers no to the first question and yes to the second, which
  // shows that the two are independent.
  EXPECT_TRUE(HasKeyfile(&cc));
  cc.Auth = Section(false, "", "/k");
  EXPECT_TRUE(IsAuthEnabled(&cc));
  EXPECT_FALSE(HasKeyfile(&cc));
}

TEST(AuthArgsTest, AutoUserMergesAdditionalRoles) {
  ClusterConfig none;
  // A missing section is not an error: both the user and the error are null.
  auto [absent, absent_err] = AutoUser(none, nullptr, nullptr);
  EXPECT_FALSE(absent_err);
  EXPECT_EQ(absent, nullptr);

  ClusterConfig cc;
  cc.Auth = Section(false, "", "/k");
  authconfig::AuthRoles extra = {authconfig::NewAuthRole("read", "reporting"),
                                 authconfig::NewAuthRole("restore", "admin")};
  auto [user, err] = AutoUser(cc, &extra, nullptr);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(user, nullptr);
  ASSERT_NE(user->Roles, nullptr);
  // Five grants plus two additional roles would be seven; six means that one of the two was
  // already among the grants and the merge did not repeat it.
  EXPECT_EQ(user->Roles->size(), 6u);
  EXPECT_TRUE(authconfig::Contains(*user->Roles, *authconfig::NewAuthRole("read", "reporting")));

  auto [five, five_err] = AutoUser(cc, nullptr, nullptr);
  ASSERT_FALSE(five_err);
  EXPECT_EQ(five->Roles->size(), 5u);
}

class KeyfileTest : public ::testing::Test {
 protected:
  // A file that cannot be opened reads as empty text, so comparing against a key that is not empty
  // still fails as it should.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file-type bits and leaves the permission bits for comparison with 0600 or
    // 0755.
    return st.st_mode & 0777;
  }
  // Must be declared before dir_, since members are initialised in order of declaration and dir_
  // takes its value from this object.
  util::test_support::TempDir tmp_{"orvo_keyfile_test_"};
  const std::string dir_ = tmp_.path();
};

TEST_F(KeyfileTest, WritesTheKeyExactlyWithParentsAndMode0600) {
  ClusterConfig cc;
  const std::string path = dir_ + "/a/b/keyfile";
  cc.Auth = Section(false, kKey, path);
  // A fixed umask keeps the result independent of the environment: 022 takes nothing from 0755,
  // while 077 would reduce it to 0700. It is put back before the assertions, so a failing one does
  // not leave it changed for later tests.
  const mode_t old_umask = umask(022);
  util::Error err = EnsureKeyfileIsCurrent(&cc, nullptr);
  umask(old_umask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Read(path), kKey);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir_ + "/a"), 0755u);
}

TEST_F(KeyfileTest, AnExistingWideFileEndsWithMode0600AndTheNewKey) {
  const std::string path = dir_ + "/keyfile";
  {
    std::ofstream out(path);
    // The text is longer than the 23-character key, so a write over the old file without
    // truncation would leave a tail that the comparison of contents catches.
    out << "old contents that are longer than the key";
  }
  // Sets the wide mode explicitly, because the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ClusterConfig cc;
  cc.Auth = Section(false, kKey, path);
  ASSERT_FALSE(createKeyFile(&cc, nullptr));
  EXPECT_EQ(Read(path), kKey);
  EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(KeyfileTest, FailedWriteKeepsTheOldKey) {
  const std::string path = dir_ + "/keyfile";
  {
    // The scope closes the stream, so "oldkey" is on disk before the limit is lowered; at six
    // bytes it would itself exceed a limit of four.
    std::ofstream out(path);
    out << "oldkey";
  }
  ClusterConfig cc;
  cc.Auth = Section(false, kKey, path);
  // A file-size limit below the key's length makes the write fail, for root too.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignoring it turns the
  // event into a failed write that the code under test can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
  // restored without extra privilege.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  util::Error err = createKeyFile(&cc, nullptr);
  // Restored before any check, since the limit covers the whole process and would also hit test
  // output that goes to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_THAT(err.Text(), HasSubstr("Error writing to keyfile " + path));
  EXPECT_EQ(Read(path), "oldkey");
  // The old key alone is not enough: the failed attempt must also leave no other entry in the
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "keyfile") << "a temporary file was left behind";
  }
}

// EnsureKeyfileIsCurrent treats an empty key and a null document as nothing to do, while
// createKeyFile, called directly, reports a null document and a missing section as separate
// errors.
TEST_F(KeyfileTest, NothingToWriteAndMissingParts) {
  ClusterConfig cc;
  cc.Auth = Section(false, "", dir_ + "/keyfile");
  ASSERT_FALSE(EnsureKeyfileIsCurrent(&cc, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/keyfile"));
  ASSERT_FALSE(EnsureKeyfileIsCurrent(nullptr, nullptr));
  EXPECT_EQ(createKeyFile(nullptr, nullptr).Text(), "Cannot run createKeyFile on nil cluster config");
  ClusterConfig no_auth;
  EXPECT_EQ(createKeyFile(&no_auth, nullptr).Text(), "Cannot run createKeyFile on cluster config with nil auth config");
}

}  // namespace auth_args_test
}  // namespace orvo::config
