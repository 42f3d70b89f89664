/*
 * Checks the order, comparison, merging, printing and driver mapping of grant lists. Lists are
 * written with L, which leaves them as typed, and read back with Keys, so an expected string shows
 * both content and order. The last test also captures the debug log, where the order of calls
 * matters because it checks the message count and the latest message.
 */
#include "config/authconfig/auth_role.h"

#include <gtest/gtest.h>

#include "util/testing/log_capture.h"

namespace orvo::config::authconfig {
namespace auth_role_test {

// Does not sort, so a test can start from an unordered list.
AuthRoles L(std::initializer_list<std::pair<const char*, const char*>> grants) {
  AuthRoles out;
  for (const auto& [role, db] : grants) out.push_back(NewAuthRole(role, db));
  return out;
}

// Dereferences every entry, so the list must hold no null grants. Each key is followed by a space,
// also the last.
std::string Keys(const AuthRoles& list) {
  std::string out;
  for (const auto& r : list) out += r->SortKey() + " ";
  return out;
}

TEST(AuthRoleTest, SortedByWholeKeyBytes) {
  EXPECT_EQ(Keys(NewAuthRoles(L({{"readWrite", "b"}, {"read", "a"}, {"dbAdmin", "a"}}))),
            "a@dbAdmin a@read b@readWrite ");
  // The joined key is compared as bytes: "a-b@x" precedes "a@x", although database "a" alone would
  // sort before "a-b".
  EXPECT_EQ(Keys(NewAuthRoles(L({{"x", "a"}, {"x", "a-b"}, {"y", "a"}}))), "a-b@x a@x a@y ");
  AuthRoles none = NewAuthRoles({});
  EXPECT_TRUE(none.empty());
}

TEST(AuthRoleTest, MergeKeepsDuplicatesOfTheSecondList) {
  AuthRoles a = L({{"read", "a"}});
  AuthRoles b = L({{"read", "a"}, {"dbAdmin", "b"}, {"dbAdmin", "b"}});
  EXPECT_EQ(Keys(MergeAuthRoles(a, b)), "a@read b@dbAdmin b@dbAdmin ");
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(Keys(b), "a@read b@dbAdmin b@dbAdmin ");
}

TEST(AuthRoleTest, EqualityAndDifference) {
  struct Case {
    AuthRoles a, b;
    bool equal, different;
  };
  // The third case has equal sizes and the same distinct grants but different counts, "a@read"
  // twice against "b@dbAdmin" twice, which a comparison that ignores repeats would accept. The
  // second differs only in order, so Equal and IsDifferent are both true.
  const Case kCases[] = {
      {L({{"read", "a"}, {"x", "b"}}), L({{"read", "a"}, {"x", "b"}}), true, false},
      {L({{"read", "a"}, {"x", "b"}}), L({{"x", "b"}, {"read", "a"}}), true, true},
      {L({{"read", "a"}, {"read", "a"}, {"dbAdmin", "b"}}), L({{"read", "a"}, {"dbAdmin", "b"}, {"dbAdmin", "b"}}),
       false, true},
      {L({{"read", "a"}}), L({{"read", "a"}, {"read", "a"}}), false, true},
      {{}, {}, true, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Equal(c.a, c.b), c.equal) << AuthRolesString(c.a) << " vs " << AuthRolesString(c.b);
    EXPECT_EQ(IsDifferent(c.a, c.b), c.different) << AuthRolesString(c.a) << " vs " << AuthRolesString(c.b);
  }
  EXPECT_TRUE(AuthRoleEqual(nullptr, nullptr));
  EXPECT_FALSE(AuthRoleEqual(nullptr, NewAuthRole("r", "d")));
}

TEST(AuthRoleTest, WithLeavesTheListAlone) {
  AuthRoles list = L({{"y", "b"}, {"x", "a"}});
  // The spare capacity leaves room for an append without reallocation; the caller's list must
  // still keep its length and its unsorted order.
  list.reserve(10);
  AuthRoles more = With(list, NewAuthRole("a", "a"));
  EXPECT_EQ(Keys(list), "b@y a@x ");
  EXPECT_EQ(Keys(more), "a@a a@x b@y ");
}

TEST(AuthRoleTest, Texts) {
  EXPECT_EQ(NewAuthRole("r<w>", "d&b")->String(), R"({"role":"r\u003cw\u003e","db":"d\u0026b"})");
  EXPECT_EQ(AuthRoleString(nullptr), "null");
  EXPECT_EQ(AuthRolesString(L({{"read", "a"}, {"x", "b"}})),
            R"(AuthRoles(2:{"role":"read","db":"a"},{"role":"x","db":"b"}))");
}

TEST(AuthRoleTest, DriverRolesAndSuperUsers) {
  util::test_support::LogCapture log;

  EXPECT_EQ(NewAuthRole("root", "admin")->AsKeshRole(), kesh::kBadRole);
  EXPECT_EQ(NewAuthRole("read", "anydb")->AsKeshRole(), kesh::kRoleRead);
  const AuthRoles autoRoles = AutoUserRoles();
  const std::vector<kesh::Role> names = AsKeshRoles(autoRoles, "ignored", "admin");
  // The names follow the list's own order. "restore" has no driver role, which leaves four names
  // and the single log message checked next.
  EXPECT_EQ(names, (std::vector<kesh::Role>{kesh::kRoleClusterAdmin, kesh::kRoleReadWriteAny, kesh::kRoleUserAdminAny,
                                            kesh::kRoleDbAdminAny}));
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0],
            R"(Skipping role = {"role":"restore","db":"admin"} because it could not be converted to a kesh role)");
  EXPECT_TRUE(AsKeshRoles(autoRoles, "admin", "other").empty());

  // Drops the last grant, "restore", the one on which the two super-user tests disagree.
  AuthRoles four(autoRoles.begin(), autoRoles.end() - 1);
  EXPECT_TRUE(IsSuperUser(autoRoles));
  EXPECT_FALSE(IsSuperUser(four));
  EXPECT_TRUE(IsPotentialSuperUser(four));
  EXPECT_TRUE(IsPotentialSuperUser(L({{"root", "admin"}})));
  EXPECT_FALSE(IsSuperUser(L({{"root", "admin"}})));
  EXPECT_TRUE(IsSuperUser(L({{"__system", "admin"}})));
  EXPECT_FALSE(IsPotentialSuperUser(L({{"root", "other"}})));
  // The latest message comes from the "root" on "other" check, which fell through to HoldsAll; the
  // "__system" check before it returned without logging.
  EXPECT_NE(log.Messages().back().find("is not a super user because it does not contain super role = "),
            std::string::npos);

  // Each call must create new records, so that changing one caller's grants cannot affect
  // another's.
  AuthRoles again = AutoUserRoles();
  EXPECT_NE(again[0].get(), autoRoles[0].get());
  EXPECT_FALSE(IsDifferent(again, autoRoles));
}

}  // namespace auth_role_test
}  // namespace orvo::config::authconfig
