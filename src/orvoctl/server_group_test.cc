/*
 * Runs PasswordFileGroup against fixed accounts and groups and compares its refusals with the
 * expected text. The tables of cases fill a new FakeAccounts for each row and compare the whole
 * message, so a changed word in a message has to be changed here as well. The test of long lists
 * looks only for fragments and an upper size, and so leaves open where the cut falls. The last
 * test uses no fake: it asks the name service of the machine it runs on, which must know an
 * account and a group named root with id 0.
 */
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
  // The fix expected where no group in the case is called orvodb yet, so that the account's own
  // name is free for the new group.
  const std::string own_group = "Give orvodb a group of its own (groupadd --system orvodb && usermod -g orvodb orvodb)";
  struct Case {
    const char* name;
    // In a case that expects no error, orvodb must be the last account: the check of the gid below
    // compares with accounts.back().
    std::vector<Account> accounts;
    // Keyed by gid. An id left out here makes FindGroup return nullopt, and the message then shows
    // the number, as in "the group 77".
    std::map<gid_t, GroupEntry> groups;
    std::string err;  // empty: the group is the account's
  };
  // The fix depends on who shares the group and on which names are taken. In the backup2 case
  // another account has group 120 as its primary group, so taking admin1 out would not be enough
  // and a new group is needed. The names orvodb (gid 120) and orvodb-server (gid 121) both exist,
  // so the command names orvodb-server2. In the case "an account counted once", other appears both
  // as a primary user and as a member, yet the message says "that account", in the singular.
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
    // A result without an error has an empty text, so this one comparison covers the accepted
    // cases as well as the refusals.
    EXPECT_EQ(err.Text(), c.err) << c.name;
    if (c.err.empty()) {
      EXPECT_TRUE(group.account_found) << c.name;
      EXPECT_EQ(group.gid, c.accounts.back().gid) << c.name;
    }
  }
}

// Names from a hand-edited /etc/group or a directory behind NSS reach the pasted fix quoted
// for the shell; a member no pasted command can name is named in words; nothing is left raw.
TEST(PasswordFileGroupTest, NamesFromTheDirectoryReachTheFixQuoted) {
  // The group carries the account's own name and no other account exists, so these cases all lead
  // to the fix that takes members out.
  const std::string head = "the group orvodb, the primary group of the server account orvodb, is shared: it lists ";
  struct Case {
    const char* name;
    std::vector<std::string> members;
    std::string err;
  };
  // A single quote cannot stand inside single quotes, so it's is expected as 'it'\''s': close the
  // quote, add an escaped one, open again (the backslash is doubled only for the C++ literal).
  // Quoting would not keep gpasswd from reading -rf as an option, so that member gets words and no
  // command. In the mixed case the two names with control characters are named for removal by
  // hand, and only alice gets a command.
  const Case cases[] = {
      {"semicolon",
       {"x;touch /tmp/P"},
       head + "the member 'x;touch /tmp/P', and that account could read the password. Take the member out of the "
              "group (gpasswd -d 'x;touch /tmp/P' orvodb) and run the tool again"},
      {"substitutions and a quote",
       {"$(id)", "`id`", "it's", "a b"},
       head + "the members '$(id)', '`id`', 'it'\\''s', 'a b', and those accounts could read the password. Take "
              "the members out of the group (gpasswd -d '$(id)' orvodb && gpasswd -d '`id`' orvodb && gpasswd -d "
              "'it'\\''s' orvodb && gpasswd -d 'a b' orvodb) and run the tool again"},
      {"leading dash",
       {"-rf"},
       head + "the member -rf, and that account could read the password. Take the member out of the group: by hand "
              "the member -rf, which no pasted command can name (a leading dash reads as an option, a control "
              "character is shown escaped): delete it from the group's member list in /etc/group with vigr and run "
              "the tool again"},
      {"control characters beside a plain name",
       {"a\tb", "alice", "\x1b[31m"},
       head + "the members \"a\\tb\", alice, \"\\x1b[31m\", and those accounts could read the password. Take "
              "the members out of the group: first by hand the members \"a\\tb\", \"\\x1b[31m\", which no "
              "pasted command can name (a leading dash reads as an option, a control character is shown escaped): "
              "delete them from the group's member list in /etc/group with vigr, then the others (gpasswd -d alice "
              "orvodb) and run the tool again"},
  };
  for (const Case& c : cases) {
    FakeAccounts accounts;
    accounts.accounts = {{"orvodb", 120}};
    std::vector<std::string> members = c.members;
    // The server's account is listed in its own group too, and no expected text names it: being a
    // member of its own group is not sharing.
    members.push_back("orvodb");
    accounts.groups = {{120, {"orvodb", members}}};
    EXPECT_EQ(PasswordFileGroup("orvodb", accounts, nullptr).err.Text(), c.err) << c.name;
  }
}

// 5,000 members: the list and the commands are cut like every long list, and the commands
// shown are whole ones.
TEST(PasswordFileGroupTest, LongListsAreCut) {
  FakeAccounts accounts;
  accounts.accounts = {{"orvodb", 120}};
  std::vector<std::string> members;
  // Written out in full, these names with their separators would take nearly 59,000 characters,
  // against the limit of 1,200 for the whole message.
  for (int i = 0; i < 5000; ++i) members.push_back("member" + std::to_string(i));
  accounts.groups = {{120, {"orvodb", members}}};
  const std::string text = PasswordFileGroup("orvodb", accounts, nullptr).err.Text();
  EXPECT_LT(text.size(), 1200u) << text;
  EXPECT_NE(text.find("it lists the members member0, member1, "), std::string::npos) << text;
  EXPECT_NE(text.find(" more, and those accounts could read the password"), std::string::npos) << text;
  // The first closing parenthesis after the commands begin marks their end. The text before it
  // must end with the group's name, since a command cut in the middle, such as "gpasswd -d
  // member1", would not. The assertion on open comes before the substr, so a message without
  // commands fails there.
  const std::size_t open = text.find("(gpasswd -d member0 orvodb && "), close = text.find(')', open);
  ASSERT_NE(open, std::string::npos) << text;
  EXPECT_TRUE(text.substr(0, close).ends_with(" orvodb")) << text;
  EXPECT_NE(text.find(" more members that the next run names the same way and run the tool again"), std::string::npos)
      << text;

  // The same limit for the other way of sharing: 5,000 accounts have the group as their primary
  // group and the group lists no member. The fix is then one new group instead of a command for
  // each name shown, so the text may be shorter still.
  accounts.accounts.clear();
  for (int i = 0; i < 5000; ++i) accounts.accounts.push_back({"account" + std::to_string(i), 120});
  accounts.accounts.push_back({"orvodb", 120});
  accounts.groups = {{120, {"orvodb", {}}}};
  const std::string sharing = PasswordFileGroup("orvodb", accounts, nullptr).err.Text();
  EXPECT_LT(sharing.size(), 1000u) << sharing;
  EXPECT_NE(sharing.find("the accounts account0, account1, "), std::string::npos) << sharing;
}

// An account that does not exist is an answer, not a failure: the result carries the name asked
// for with account_found false. A failed listing has to come back as an error, since without the
// list nobody can tell whether the group is shared. The cause follows the wrapping text after " :
// ".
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
  // Root is looked up whichever account runs the test, because its name and its primary group 0
  // can be expected on a usual Linux system.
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
  // A name nobody has gives an empty optional. The same is checked for groups at the end.
  EXPECT_FALSE(SystemAccounts().FindAccount("no-such-account-x9").value.has_value());
  auto [named, named_err] = SystemAccounts().FindGroupNamed("root");
  ASSERT_FALSE(named_err);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->name, "root");
  EXPECT_FALSE(SystemAccounts().FindGroupNamed("no-such-group-x9").value.has_value());
}

}  // namespace server_group_test
}  // namespace orvo::orvoctl
