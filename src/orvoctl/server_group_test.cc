#include "orvoctl/server_group.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvoctl/testing/fake_accounts.h"

namespace orvo::orvoctl {
namespace server_group_test {

using test_support::FakeAccounts;

// adduser --system without --group puts an account into nogroup, which nobody shares; only
// a group of the account's own may read its server's password. Each refusal names a fix that
// works for its case: members of the account's own group are taken out of it (a new group
// could not have its name); otherwise the account gets a new group under a free name.
TEST(PasswordFileGroupTest, TheServersOwnGroupOnly) {
  const std::string own_group = "Give orvodb a group of its own (groupadd --system orvodb && usermod -g orvodb orvodb)";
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
       "the group nogroup, the primary group of the server account orvodb, is shared: the accounts nobody, _apt have "
       "it as their primary group, and those accounts could read the password. " +
           own_group + " and run the tool again"},
      {"nogroup with one other",
       {{"nobody", 65534}, {"orvodb", 65534}},
       {{65534, {"nogroup", {}}}},
       "the group nogroup, the primary group of the server account orvodb, is shared: the account nobody has it as "
       "its primary group, and that account could read the password. " +
           own_group + " and run the tool again"},
      // usermod -aG orvodb admin1: groupadd orvodb would fail, the group exists.
      {"own group with a member",
       {{"orvodb", 120}, {"admin1", 1000}},
       {{120, {"orvodb", {"admin1"}}}, {1000, {"admin1", {}}}},
       "the group orvodb, the primary group of the server account orvodb, is shared: it lists the member admin1, and "
       "that account could read the password. Take the member out of the group (gpasswd -d admin1 orvodb) and run "
       "the tool again"},
      {"own group with members",
       {{"orvodb", 120}},
       {{120, {"orvodb", {"alice", "orvodb", "bob"}}}},
       "the group orvodb, the primary group of the server account orvodb, is shared: it lists the members alice, bob, "
       "and those accounts could read the password. Take the members out of the group (gpasswd -d alice orvodb && "
       "gpasswd -d bob orvodb) and run the tool again"},
      // Another account made with -g orvodb: the name orvodb is taken, a free one is named.
      {"own group another account's primary group",
       {{"orvodb", 120}, {"backup2", 120}},
       {{120, {"orvodb", {"admin1"}}}, {121, {"orvodb-server", {}}}},
       "the group orvodb, the primary group of the server account orvodb, is shared: the account backup2 has it as "
       "its primary group and it lists the member admin1, and those accounts could read the password. Give orvodb a "
       "group of its own (groupadd --system orvodb-server2 && usermod -g orvodb-server2 orvodb) and run the tool "
       "again"},
      // Members of a group of other use (staff) stay in it: the account gets its own group.
      {"a group of other use with members",
       {{"orvodb", 50}, {"alice", 1000}},
       {{50, {"staff", {"alice", "orvodb", "bob"}}}},
       "the group staff, the primary group of the server account orvodb, is shared: it lists the members alice, bob, "
       "and those accounts could read the password. " +
           own_group + " and run the tool again"},
      {"an account counted once",
       {{"orvodb", 130}, {"other", 130}},
       {{130, {"shared", {"other"}}}},
       "the group shared, the primary group of the server account orvodb, is shared: the account other has it as its "
       "primary group and it lists the member other, and that account could read the password. " +
           own_group + " and run the tool again"},
      {"another account's primary group, group unnamed",
       {{"orvodb", 77}, {"other", 77}},
       {},
       "the group 77, the primary group of the server account orvodb, is shared: the account other has it as its "
       "primary group, and that account could read the password. " +
           own_group + " and run the tool again"},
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
  auto [named, named_err] = SystemAccounts().FindGroupNamed("root");
  ASSERT_FALSE(named_err);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name, "root");
  EXPECT_FALSE(SystemAccounts().FindGroupNamed("no-such-group-x9").value.has_value());
}

}  // namespace server_group_test
}  // namespace orvo::orvoctl
