/*
 * Runs the look-ups against the real databases of the test host, so it needs an account with user
 * id 0 whose primary group is listed. Each entry found by id supplies the name for the look-up by
 * name, and the two answers must agree.
 */
#include "util/account_lookup.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace orvo::util {
namespace account_lookup_test {

// A name no database of a test host has; its look-up finds nothing, which is no error.
constexpr char kNoSuchName[] = "no-such-account-orvo-test";

TEST(AccountLookupTest, ByIdAndByNameFindTheSameEntry) {
  auto [by_id, id_err] = AccountById(0);
  ASSERT_FALSE(id_err) << id_err.Text();
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->uid, 0u);
  EXPECT_FALSE(by_id->name.empty());
  // The name comes from the entry just found, so the test does not depend on what the host calls
  // user 0.
  auto [by_name, name_err] = AccountNamed(by_id->name);
  ASSERT_FALSE(name_err) << name_err.Text();
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->uid, 0u);
  EXPECT_EQ(by_name->gid, by_id->gid);
  EXPECT_EQ(by_name->home, by_id->home);

  auto [group, group_err] = GroupById(by_id->gid);
  ASSERT_FALSE(group_err) << group_err.Text();
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->gid, by_id->gid);
  auto [group_by_name, group_name_err] = GroupNamed(group->name);
  ASSERT_FALSE(group_name_err) << group_name_err.Text();
  ASSERT_TRUE(group_by_name.has_value());
  EXPECT_EQ(group_by_name->gid, group->gid);
  EXPECT_EQ(group_by_name->members, group->members);

  auto [all, all_err] = AllAccounts();
  ASSERT_FALSE(all_err) << all_err.Text();
  const std::string root = by_id->name;
  // Searches the whole list, because the place of the account in it is up to the host.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const AccountRecord& a) { return a.name == root; }));
}

// The error is checked apart from the empty optional, since a failed look-up returns nullopt as
// well.
TEST(AccountLookupTest, AMissingEntryIsNoError) {
  auto [account, account_err] = AccountNamed(kNoSuchName);
  EXPECT_FALSE(account_err) << account_err.Text();
  EXPECT_FALSE(account.has_value());
  auto [group, group_err] = GroupNamed(kNoSuchName);
  EXPECT_FALSE(group_err) << group_err.Text();
  EXPECT_FALSE(group.has_value());
}

}  // namespace account_lookup_test
}  // namespace orvo::util
