// Test support: CapturingAppender keeps every record it is given, and LogCapture installs,
// for its lifetime, a process-wide logger whose only appender is one, and restores the
// default logger when it ends. Records may arrive from any thread; the accessors copy under
// the appender's lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelkin/appender.h"
#include "pelkin/level.h"
#include "pelkin/log.h"
#include "pelkin/logger.h"
#include "util/drovant_logger.h"

namespace orvo::util::test_support {

class CapturingAppender final : public pelkin::Appender {
 public:
  Error Append(const pelkin::Log& record) override {
    std::lock_guard lock(mu_);
    kept_.push_back({record.level, record.Message(), pelkin::FormatLog(record)});
    return nullptr;
  }
  Error Flush() override { return nullptr; }

  /// Whole log lines as the standard-error appender would write them.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Kept& k : kept_) out.push_back(k.line);
    return out;
  }
  /// The records' messages alone.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Kept& k : kept_) out.push_back(k.message);
    return out;
  }
  /// The messages of the records of one level.
  std::vector<std::string> MessagesAt(pelkin::Level level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Kept& k : kept_) {
      if (k.level == level) out.push_back(k.message);
    }
    return out;
  }
  /// The records' messages so far, which the appender then forgets.
  std::vector<std::string> TakeMessages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (Kept& k : kept_) out.push_back(std::move(k.message));
    kept_.clear();
    return out;
  }

 private:
  struct Kept {
    pelkin::Level level;
    std::string message;
    std::string line;
  };
  mutable std::mutex mu_;
  std::vector<Kept> kept_;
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
  std::vector<std::string> MessagesAt(pelkin::Level level) const { return appender_->MessagesAt(level); }
  /// Forgets the records so far.
  void Clear() { appender_->TakeMessages(); }

 private:
  std::shared_ptr<CapturingAppender> appender_ = std::make_shared<CapturingAppender>();
};

}  // namespace orvo::util::test_support
