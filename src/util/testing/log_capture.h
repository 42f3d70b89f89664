// Test support: LogCapture installs, for its lifetime, a process-wide logger whose only
// appender keeps every record, and restores the default logger when it ends. Records may
// arrive from any thread; the accessors copy under the appender's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelkin/appender.h"
#include "pelkin/log.h"
#include "pelkin/logger.h"
#include "util/drovant_logger.h"

namespace orvo::util::test_support {

class CapturingAppender final : public pelkin::Appender {
 public:
  Error Append(const pelkin::Log& record) override {
    std::lock_guard lock(mu_);
    lines_.push_back(pelkin::FormatLog(record));
    messages_.push_back(record.Message());
    return nullptr;
  }
  Error Flush() override { return nullptr; }

  /// Whole log lines as the standard-error appender would write them.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  /// The records' messages alone.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  /// The records' messages so far, which the appender then forgets (lines too).
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(mu_);
    lines_.clear();
    return std::move(messages_);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> messages_;
};

class LogCapture {
 public:
  LogCapture() {
    auto logger = std::make_shared<pelkin::Logger>();
    logger->appenders.push_back(appender_);
    SetDrovantLogger(logger, {});
  }
  ~LogCapture() { SetDrovantLogger(nullptr, {}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const { return appender_->Lines(); }
  std::vector<std::string> Messages() const { return appender_->Messages(); }

 private:
  std::shared_ptr<CapturingAppender> appender_ = std::make_shared<CapturingAppender>();
};

}  // namespace orvo::util::test_support
