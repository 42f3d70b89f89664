/*
 * Registers resetters under repeated names and reads back a copy of the registry, with a captured
 * log to show when a replacement was reported. Clearing before and after each test keeps entries
 * from passing between tests through the process-wide map.
 */
#include "reset/reset.h"

#include <gtest/gtest.h>

#include "util/testing/log_capture.h"

namespace orvo::reset {
namespace reset_test {

class ResetTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  util::test_support::LogCapture log_;
};

// The error text marks which resetter ran, since two std::function objects cannot be compared.
util::Error Tagged(const char* tag) { return util::NewError(tag); }

TEST_F(ResetTest, SecondRegistrationLogsAndReplaces) {
  const std::string kMessage = "Attempting to register two resetters.  The second one will take precedence";
  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("first"); });
  Register("other", [](TestHandle*, util::DvtContext*) { return Tagged("other"); });
  EXPECT_TRUE(log_.Messages().empty());

  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("second"); });
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{kMessage});
  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("third"); });
  EXPECT_EQ(log_.Messages().size(), 2u);

  auto all = Resetters();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["global"](nullptr, nullptr).Text(), "third");
  EXPECT_EQ(all["other"](nullptr, nullptr).Text(), "other");
}

}  // namespace reset_test
}  // namespace orvo::reset
