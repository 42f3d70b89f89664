#include "reset/reset.h"

#include <gtest/gtest.h>

#include "pelkin/logger.h"
#include "util/drovant_logger.h"

namespace orvo::reset {
namespace {

class CapturingAppender final : public pelkin::Appender {
 public:
  std::vector<std::string> messages;
  util::Error Append(const pelkin::Log& record) override {
    messages.push_back(record.Message());
    return nullptr;
  }
  util::Error Flush() override { return nullptr; }
};

class ResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    auto logger = std::make_shared<pelkin::Logger>();
    logger->appenders.push_back(log_);
    util::SetDrovantLogger(logger, {});
  }
  void TearDown() override {
    util::SetDrovantLogger(nullptr, {});
    Clear();
  }
  std::shared_ptr<CapturingAppender> log_ = std::make_shared<CapturingAppender>();
};

util::Error Tagged(const char* tag) { return util::NewError(tag); }

TEST_F(ResetTest, SecondRegistrationLogsAndReplaces) {
  const std::string kMessage =
      "Attempting to register two resetters.  The second one will take precedence";
  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("first"); });
  Register("other", [](TestHandle*, util::DvtContext*) { return Tagged("other"); });
  EXPECT_TRUE(log_->messages.empty());

  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("second"); });
  EXPECT_EQ(log_->messages, std::vector<std::string>{kMessage});
  Register("global", [](TestHandle*, util::DvtContext*) { return Tagged("third"); });
  EXPECT_EQ(log_->messages.size(), 2u);

  auto all = Resetters();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["global"](nullptr, nullptr).Text(), "third");
  EXPECT_EQ(all["other"](nullptr, nullptr).Text(), "other");
}

}  // namespace
}  // namespace orvo::reset
