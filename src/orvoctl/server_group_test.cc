#include "orvoctl/server_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvoctl/testing/fake_accounts.h"

namespace orvo::orvoctl {
namespace server_group_test {

using test_support::FakeAccounts;

// adduser --system without --group puts an account into nogroup, which nobody shares; only
// a group of the account's own may read its server's password.
TEST(PasswordFileGroupTest, TheServersOwnGroupOnly) {
  const std::string fix =
      "Give orvodb a group of its own (an account made with adduser --system --group orvodb has "
      "one; for this one: groupadd --system orvodb && usermod -g orvodb orvodb) and run the tool "
      "again";
  struct Case {
    const char* name;
    std::vector<Account> accounts;
    std::map<gid_t, GroupEntry> groups;
    std::string err;  // empty: the group is the account's
  };
  const Case cases[] = {
      {"own group", {{"root", 0}, {"orvodb", 120}}, {{120, {"orvodb", {}}}}, ""},
      {"own group listing the account", {{"orvodb", 120}}, {{120, {"orvodb", {"orvodb"}}}}, ""},
      {"own group without a group entry", {{"orvodb", 120}}, {}, ""},
      {"nogroup",
       {{"nobody", 65534}, {"_apt", 65534}, {"orvodb", 65534}},
       {{65534, {"nogroup", {}}}},
       "the group nogroup, the primary group of the server account orvodb, is shared: the accounts nobody, _apt have it as their primary group, and they could read the "
       "password. " +
           fix},
      {"group with members",
       {{"orvodb", 50}, {"alice", 1000}},
       {{50, {"staff", {"alice", "orvodb", "bob"}}}},
       "the group staff, the primary group of the server account orvodb, is shared: it lists the members alice, bob, and they could read the password. " +
           fix},
      {"both, group unnamed",
       {{"orvodb", 77}, {"other", 77}},
       {},
       "the group 77, the primary group of the server account orvodb, is shared: the accounts other have it as their primary group, and they could read the password. " +
           fix},
  };
  for (const Case& c : cases) {
    FakeAccounts accounts;
    accounts.accounts = c.accounts;
    accounts.groups = c.groups;
    auto [group, err] = PasswordFileGroup("orvodb", accounts, nullptr);
    EXPECT_EQ(err.Text(), c.err) << c.name;
    if (c.err.empty()) {
      EXPECT_TRUE(group.account_found) << c.name;
      EXPECT_EQ(group.gid, c.accounts.back().gid) << c.name;
    }
  }
}

TEST(PasswordFileGroupTest, AMissingAccountIsNoErrorAndLookupFailuresAre) {
  FakeAccounts accounts;
  auto [group, err] = PasswordFileGroup("orvodb", accounts, nullptr);
  EXPECT_FALSE(err);
  EXPECT_FALSE(group.account_found);
  EXPECT_EQ(group.account, "orvodb");

  accounts.accounts = {{"orvodb", 120}};
  accounts.all_err = util::NewError("directory down");
  EXPECT_EQ(PasswordFileGroup("orvodb", accounts, nullptr).err.Text(),
            "Error listing the accounts that share a group with orvodb : directory down");
}

// The system's directory finds the running account and its primary group among all.
TEST(SystemAccountsTest, FindsTheRunningAccountAmongAll) {
  auto [me, err] = SystemAccounts().FindAccount("root");
  ASSERT_FALSE(err);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->gid, 0u);
  auto [all, all_err] = SystemAccounts().AllAccounts();
  ASSERT_FALSE(all_err);
  bool listed = false;
  for (const Account& a : all) listed = listed || a.name == "root";
  EXPECT_TRUE(listed);
  auto [group, group_err] = SystemAccounts().FindGroup(0);
  ASSERT_FALSE(group_err);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->name, "root");
  EXPECT_FALSE(SystemAccounts().FindAccount("no-such-account-x9").value.has_value());
}

}  // namespace server_group_test
}  // namespace orvo::orvoctl
