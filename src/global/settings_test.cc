/*
 * Checks the settings' start values, what InitGlobal sets, and the two resetters it registers.
 * GlobalTest runs InitGlobal before each of its tests and drops the pool afterwards, because the
 * settings are process-wide and would carry over. The pool tests use FakePool, which counts its
 * closings and notes whether the lock was held.
 */
#include "global/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "global/flag_registries.h"
#include "reset/reset.h"
#include "util/testing/env_guard.h"

namespace orvo::global {
namespace settings_test {

class FakePool final : public ConnectionPoolInterface {
 public:
  void CloseAllSessions() override {
    ++closes;
    // The resetter holds the lock exclusively while the pool works.
    lock_was_held = !GlobalClusterConfigLock().try_lock_shared();
    if (!lock_was_held) GlobalClusterConfigLock().unlock_shared();
  }
  int closes = 0;
  bool lock_was_held = false;
};

class GlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset::Clear();
    InitGlobal();
  }
  void TearDown() override {
    reset::Clear();
    ConnectionPool = nullptr;
  }
  util::Error Run(const std::string& name) { return reset::Resetters().at(name)(nullptr, nullptr); }
};

// Uses no fixture, so InitGlobal does not run for it. BoolFlagNamed is unset only until
// "global-flags" runs, so this test has to come before GlobalTest.
TEST(GlobalStartValuesTest, EmptyUntilSet) {
  for (const std::string* s : {&VkqBaseUrl, &VkqUiBaseUrl, &VkqGroupId, &VkqApiKey, &VkqConfigBackup}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_FALSE(DisallowDowngrades);
  EXPECT_EQ(ConnectionPool, nullptr);
  EXPECT_FALSE(BoolFlagNamed.has_value());
}

TEST_F(GlobalTest, InitSetsBackupPathAndStartTime) {
  // Static, so the lambda below can read it without a capture.
  static const util::TimePoint kNow = util::TimePoint(std::chrono::seconds(1700000000));
  util::NowFunc previous = util::SetNowForTesting([] { return kNow; });
  util::test_support::EnvGuard env;
  // The trailing slash shows that joining does not double the separator.
  env.Set("TMPDIR", "/var/tmp/x/");
  // Runs again after SetUp, because both values are computed when InitGlobal is called and would
  // not follow the changed clock and environment.
  InitGlobal();
  EXPECT_EQ(DefaultVkqConfigBackup, "/var/tmp/x/orvodb-vkq-drovant-cluster-backup.json");
  EXPECT_EQ(DrovantStartTime, kNow);
  env.Unset("TMPDIR");
  InitGlobal();
  EXPECT_EQ(DefaultVkqConfigBackup, "/tmp/orvodb-vkq-drovant-cluster-backup.json");
  util::SetNowForTesting(previous);
}

TEST_F(GlobalTest, GlobalFlagsMakesEmptyRegistries) {
  auto all = reset::Resetters();
  EXPECT_TRUE(all.contains("global-flags"));
  EXPECT_TRUE(all.contains("clearconnectionpool"));
  EXPECT_FALSE(Run("global-flags"));
  // Asserted rather than expected, since the next lines dereference all five.
  ASSERT_TRUE(BoolFlagNamed && IntFlagNamed && Int64FlagNamed && StringFlagNamed && Float64FlagNamed);
  EXPECT_TRUE(BoolFlagNamed->empty() && IntFlagNamed->empty() && Int64FlagNamed->empty() && StringFlagNamed->empty() &&
              Float64FlagNamed->empty());
  (*StringFlagNamed)["x"] = std::make_shared<std::string>("y");
  // The second run must drop the entry "x" added just above.
  EXPECT_FALSE(Run("global-flags"));
  EXPECT_TRUE(StringFlagNamed->empty());
}

TEST_F(GlobalTest, ClearConnectionPoolWithoutPoolTakesNoLock) {
  // Held by this thread, so the resetter has to run on another one to show whether it waits.
  std::unique_lock held(GlobalClusterConfigLock());
  auto done = std::async(std::launch::async, [&] { return Run("clearconnectionpool"); });
  // A resetter that took the lock would wait for ever; the limit only guards the suite.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

TEST_F(GlobalTest, ClearConnectionPoolClosesIdleSessionsUnderTheLock) {
  auto pool = std::make_shared<FakePool>();
  ConnectionPool = pool;
  EXPECT_FALSE(Run("clearconnectionpool"));
  EXPECT_EQ(pool->closes, 1);
  EXPECT_TRUE(pool->lock_was_held);
  EXPECT_EQ(ConnectionPool, pool) << "the pool stays in place and usable";
  ASSERT_TRUE(GlobalClusterConfigLock().try_lock()) << "released again";
  // Gives back the lock that the successful try_lock has just taken.
  GlobalClusterConfigLock().unlock();
}

}  // namespace settings_test
}  // namespace orvo::global
