/*
 * Turns formatted messages into log lines, errors and echoed output. A message gets the prefix and
 * the text of its cause, then goes through WithDrovantLogger to the current logger, and the error
 * that comes back is wrapped again so that the cause stays in its chain. One lock guards the
 * logger: log calls share it, while SetDrovantLogger takes it alone. InitDvtContext belongs at
 * start-up, since it puts the default logger back in place of one installed earlier.
 */
#include "util/dvt_context.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "pelkin/appender.h"
#include "pelkin/logger.h"
#include "util/atomic_map.h"
#include "util/base/clock.h"
#include "util/base/escape_controls.h"
#include "util/base/panic.h"
#include "util/drovant_logger.h"

namespace orvo::util {

namespace {

struct LoggingState {
  std::shared_mutex mu;  // the logging lock
  std::shared_ptr<const pelkin::Logger> logger = DefaultDrovantLogger();
  std::vector<std::shared_ptr<pelkin::Appender>> rolling_appenders;
};

// Immortal: never-ending tasks log until the process exits.
LoggingState& Logging() {
  // Initialised once even when several threads arrive together, and never deleted, so no
  // destructor takes the lock or logger away from a task still logging at exit.
  static LoggingState& state = *new LoggingState;
  return state;
}

AtomicMap<std::string, bool>& RecordForLogfOnce() {
  static AtomicMap<std::string, bool>& record = *AtomicMap<std::string, bool>::New().release();
  return record;
}

std::atomic<bool> g_this_is_the_test_harness{false};
std::atomic<bool> g_test_harness_should_print_prefixes{false};

// Name first, then local time: a processName of sync at 9:05:07 and 3 ms gives "<sync>
// [09:05:07.003] ". A null context is allowed and gives the time part.
std::string Prefix(const DvtContext* ctx) {
  const LocalTime t = ToLocalTime(Now());
  const std::string time = Sprintf("[%02d:%02d:%02d.%03d] ", t.hour, t.minute, t.second, t.millis);
  std::string name;
  if (ctx != nullptr) {
    auto [value, present] = ctx->Get("processName");
    if (present && !value.IsNull()) name = Sprintf("<%v> ", value);
  }
  if (name.empty() && g_this_is_the_test_harness && g_test_harness_should_print_prefixes) {
    name = "() ";
  }
  return name + time;
}

// A null cause adds nothing; otherwise "read failed" becomes "read failed : no such file".
std::string CausePart(const Error& cause) { return cause ? " : " + cause.Text() : ""; }

}  // namespace

// With 5 given, a cause coded 7 yields 7, while a null cause or one with code 0 yields 5.
ErrorCode CodeRule(ErrorCode given, const Error& cause) {
  if (cause.As<ErrorWithCode>() != nullptr && cause.Code() != kNoErrorCode) return cause.Code();
  return given;
}

namespace dvt_detail {

LoggedError Logged(const DvtContext* ctx, Level level, ErrorCode code, const Error& cause, const std::string& message,
                   const pelkin::CallSite& site) {
  const ErrorCode final_code = CodeRule(code, cause);
  const std::string text = (ctx != nullptr ? Prefix(ctx) : "") + message + CausePart(cause);
  const std::shared_ptr<const pelkin::Context> context = ctx != nullptr ? ctx->context() : nullptr;
  Error result;
  WithDrovantLogger([&](const pelkin::Logger& logger) {
    // The finished text is passed as an argument of "%v", so percent signs in it are not read as
    // format directives, and the caller's site travels with the format.
    result = logger.ErrorfWithErrorCodeAndContext(level, final_code, pelkin::Fmt("%v", site), context, text);
  });
  // The chain keeps the cause, so that its kind still decides after the wrapping.
  if (result && cause) result = WithCode(result.Code(), WrapError(result.Text(), cause));
  return LoggedError(result);
}

LoggedError LoggedOnce(const DvtContext* ctx, Level level, const std::string& message, const pelkin::CallSite& site) {
  AtomicMap<std::string, bool>& record = RecordForLogfOnce();
  // The key is the bare message without prefix or level, so a later time, another context or
  // another level does not make it new.
  if (record.AtomicGet(message).thereness) return nullptr;
  record.AtomicPut(message, true);
  return Logged(ctx, level, kNoErrorCode, nullptr, message, site);
}

Error Unlogged(const DvtContext* ctx, ErrorCode code, const Error& cause, const std::string& message) {
  // Unlike Logged, this adds the prefix even for a null context.
  return WithCode(CodeRule(code, cause), WrapError(Prefix(ctx) + message + CausePart(cause), cause));
}

void Echo(const DvtContext* ctx, ErrorCode code, const Error& cause, const std::string& message) {
  std::string text = Prefix(ctx);
  if (code != kNoErrorCode) text += Sprintf("[%d] ", code);
  text += message;
  text += CausePart(cause);
  const std::string line = OneLine(text) + '\n';
  // The line is built beforehand and stdout is held across write and flush, so output from other
  // threads cannot fall in between.
  flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace dvt_detail

void ThrowPanic(Error err) { throw Panic(std::move(err)); }

void SetTestHarnessPrefixes(bool this_is_the_test_harness, bool should_print_prefixes) {
  g_this_is_the_test_harness = this_is_the_test_harness;
  g_test_harness_should_print_prefixes = should_print_prefixes;
}

std::shared_ptr<const pelkin::Logger> DefaultDrovantLogger() {
  auto logger = std::make_shared<pelkin::Logger>();
  logger->appenders.push_back(std::make_shared<pelkin::FileAppender>(pelkin::StderrWriter()));
  logger->strip_dirs = 2;
  return logger;
}

void SetDrovantLogger(std::shared_ptr<const pelkin::Logger> logger,
                      std::vector<std::shared_ptr<pelkin::Appender>> rolling_appenders) {
  LoggingState& state = Logging();
  // The default is built before the lock is taken, so its construction does not hold up logging.
  if (logger == nullptr) logger = DefaultDrovantLogger();
  std::unique_lock<std::shared_mutex> lock(state.mu);
  state.logger = std::move(logger);
  state.rolling_appenders = std::move(rolling_appenders);
}

void WithDrovantLogger(const std::function<void(const pelkin::Logger&)>& action) {
  LoggingState& state = Logging();
  // Shared, so several threads can log at once. The reference given to the action is good only
  // during the call, because a writer may replace the logger once the lock is released.
  std::shared_lock<std::shared_mutex> lock(state.mu);
  action(*state.logger);
}

void InitDvtContext() {
  // Called for its side effect: it creates the record now instead of at the first Once message.
  RecordForLogfOnce();
  pelkin::AddIgnoredFileName("util/dvt_context.cc");
  SetDrovantLogger(DefaultDrovantLogger(), {});
}

}  // namespace orvo::util
