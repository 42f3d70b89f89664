// DvtContext: the operation context that nearly every operation takes last, as a
// DvtContext* that may be null; and the log-and-error operations through which the system
// writes its log lines, builds its errors and echoes chosen messages on standard output.
// A DvtContext's named values are not synchronised: one task changes them at a time. The
// operations themselves may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelkin/call_site.h"
#include "pelkin/context.h"
#include "pelkin/level.h"
#include "util/base/error.h"
#include "util/base/format.h"
#include "util/base/value.h"

namespace orvo::util {

using Fmt = pelkin::Fmt;
using pelkin::Level;

class DvtContext {
 public:
  /// A context with no named values.
  DvtContext() : context_(std::make_shared<pelkin::Context>()) {}
  explicit DvtContext(std::shared_ptr<pelkin::Context> context) : context_(std::move(context)) {}

  void Add(const std::string& name, Value value) { context_->Add(name, std::move(value)); }
  std::pair<Value, bool> Get(const std::string& name) const { return context_->Get(name); }
  std::vector<std::string> Keys() const { return context_->Keys(); }
  std::int64_t Len() const { return context_->Len(); }
  void Remove(const std::string& name) { context_->Remove(name); }
  /// A new context holding the same names; the values themselves are shared.
  DvtContext ShallowCopy() const { return DvtContext(std::make_shared<pelkin::Context>(*context_)); }

  std::shared_ptr<const pelkin::Context> context() const { return context_; }

 private:
  std::shared_ptr<pelkin::Context> context_;
};

inline DvtContext* NilDvtContext() { return nullptr; }

namespace dvt_detail {
/// Logs prefix (with a context), message and cause part through the process-wide logger;
/// returns an ErrorWithCode with that text, the code of the code rule and the cause.
LoggedError Logged(const DvtContext* ctx, Level level, ErrorCode code, const Error& cause, const std::string& message,
                   const pelkin::CallSite& site);
/// As Logged, but only the first time this message is seen by this process.
LoggedError LoggedOnce(const DvtContext* ctx, Level level, const std::string& message, const pelkin::CallSite& site);
/// The error of the unlogged builder: prefix, message and cause part.
Error Unlogged(const DvtContext* ctx, ErrorCode code, const Error& cause, const std::string& message);
/// One line on standard output: prefix, "[code] " unless 0, message, cause part; flushed.
/// Kept to one line with its control characters escaped, as a log line (util::OneLine).
void Echo(const DvtContext* ctx, ErrorCode code, const Error& cause, const std::string& message);

template <class... A>
std::string Message(const Fmt& format, const A&... args) {
  return Sprintf(format.text, args...);
}
}  // namespace dvt_detail

/// The code of an error built over `cause`: the cause's code when it is an ErrorWithCode
/// with a non-zero code, else `given`.
ErrorCode CodeRule(ErrorCode given, const Error& cause);

// The logged family. Each formats its message first (with Sprintf), then logs through the
// process-wide logger under the read side of the logging lock; the caller's location comes
// with the format literal (Fmt). Each returns an ErrorWithCode whose text is what was logged
// (prefix only when there is a context) and whose chain keeps the cause (Error::Find);
// callers that only log ignore it.
// Names: <Level>f formats and logs at that level; a trailing 2 also echoes the line on
// standard output; Once logs a text only the first time; WithCode/WithErr take a code (a
// coded cause's own wins, CodeRule); Db/Csrs mark the line "<DB_WRITE> " or
// "<CSRS_CONVERSION> "; UnLogged... builds the same error, neither logged nor echoed; Panicf
// logs at fatal and throws.

template <class... A>
LoggedError LoggedErrMsgf(const DvtContext* ctx, Level level, ErrorCode code, const Error& cause, Fmt format,
                          const A&... args) {
  return dvt_detail::Logged(ctx, level, code, cause, dvt_detail::Message(format, args...), format.site);
}

template <class... A>
LoggedError Debugf(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kDebug, kNoErrorCode, nullptr, dvt_detail::Message(format, args...),
                            format.site);
}
template <class... A>
LoggedError Debugf2(const DvtContext* ctx, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, kNoErrorCode, nullptr, message);
  return dvt_detail::Logged(ctx, Level::kDebug, kNoErrorCode, nullptr, message, format.site);
}
/// Logs a formatted message only the first time; later calls give a null error. The record
/// of messages is shared with InfofOnce and by all contexts.
template <class... A>
LoggedError DebugfOnce(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::LoggedOnce(ctx, Level::kDebug, dvt_detail::Message(format, args...), format.site);
}
template <class... A>
LoggedError Infof(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kInfo, kNoErrorCode, nullptr, dvt_detail::Message(format, args...),
                            format.site);
}
template <class... A>
LoggedError Infof2(const DvtContext* ctx, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, kNoErrorCode, nullptr, message);
  return dvt_detail::Logged(ctx, Level::kInfo, kNoErrorCode, nullptr, message, format.site);
}
template <class... A>
LoggedError InfofOnce(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::LoggedOnce(ctx, Level::kInfo, dvt_detail::Message(format, args...), format.site);
}
template <class... A>
LoggedError DbInfof(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kInfo, kNoErrorCode, nullptr,
                            "<DB_WRITE> " + dvt_detail::Message(format, args...), format.site);
}
template <class... A>
LoggedError CsrsInfof(const DvtContext* ctx, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kInfo, kNoErrorCode, nullptr,
                            "<CSRS_CONVERSION> " + dvt_detail::Message(format, args...), format.site);
}
/// Info when `info` is true, else debug.
template <class... A>
LoggedError InfoOrDebugf(const DvtContext* ctx, bool info, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, info ? Level::kInfo : Level::kDebug, kNoErrorCode, nullptr,
                            dvt_detail::Message(format, args...), format.site);
}
template <class... A>
LoggedError InfoOrDebugf2(const DvtContext* ctx, bool info, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, kNoErrorCode, nullptr, message);
  return dvt_detail::Logged(ctx, info ? Level::kInfo : Level::kDebug, kNoErrorCode, nullptr, message, format.site);
}

template <class... A>
LoggedError Warnf(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kWarn, kNoErrorCode, cause, dvt_detail::Message(format, args...), format.site);
}
/// Echoes with no code part, whatever the cause's code; the log line follows the code rule.
template <class... A>
LoggedError Warnf2(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, kNoErrorCode, cause, message);
  return dvt_detail::Logged(ctx, Level::kWarn, kNoErrorCode, cause, message, format.site);
}
template <class... A>
LoggedError WarnfWithErr(const DvtContext* ctx, ErrorCode code, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kWarn, code, cause, dvt_detail::Message(format, args...), format.site);
}

template <class... A>
LoggedError Errorf(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kError, kNoErrorCode, cause, dvt_detail::Message(format, args...), format.site);
}
/// Echoes with the cause's own code (0 unless it is an ErrorWithCode), then logs.
template <class... A>
LoggedError Errorf2(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, cause.Code(), cause, message);
  return dvt_detail::Logged(ctx, Level::kError, kNoErrorCode, cause, message, format.site);
}
template <class... A>
LoggedError ErrorfWithCode(const DvtContext* ctx, ErrorCode code, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kError, code, cause, dvt_detail::Message(format, args...), format.site);
}

/// Logs at fatal level; does not end the process.
template <class... A>
LoggedError Fatalf(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kFatal, kNoErrorCode, cause, dvt_detail::Message(format, args...), format.site);
}
template <class... A>
LoggedError Fatalf2(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  const std::string message = dvt_detail::Message(format, args...);
  dvt_detail::Echo(ctx, kNoErrorCode, cause, message);
  return dvt_detail::Logged(ctx, Level::kFatal, kNoErrorCode, cause, message, format.site);
}
template <class... A>
LoggedError FatalfWithErr(const DvtContext* ctx, ErrorCode code, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Logged(ctx, Level::kFatal, code, cause, dvt_detail::Message(format, args...), format.site);
}

/// Logs as Fatalf, then throws a Panic whose error is what Fatalf returned.
[[noreturn]] void ThrowPanic(Error err);
template <class... A>
[[noreturn]] void Panicf(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  ThrowPanic(
      dvt_detail::Logged(ctx, Level::kFatal, kNoErrorCode, cause, dvt_detail::Message(format, args...), format.site));
}
template <class... A>
[[noreturn]] void PanicfWithCode(const DvtContext* ctx, ErrorCode code, const Error& cause, Fmt format,
                                 const A&... args) {
  ThrowPanic(dvt_detail::Logged(ctx, Level::kFatal, code, cause, dvt_detail::Message(format, args...), format.site));
}

/// Builds the error without logging: its text always starts with the prefix (the time
/// part at least), then the message and the cause part; its chain keeps the cause.
template <class... A>
[[nodiscard]] Error UnLoggedErrorf(const DvtContext* ctx, const Error& cause, Fmt format, const A&... args) {
  return dvt_detail::Unlogged(ctx, kNoErrorCode, cause, dvt_detail::Message(format, args...));
}
template <class... A>
[[nodiscard]] Error UnLoggedErrorfWithCode(const DvtContext* ctx, ErrorCode code, const Error& cause, Fmt format,
                                           const A&... args) {
  return dvt_detail::Unlogged(ctx, code, cause, dvt_detail::Message(format, args...));
}

/// Switches of a test harness: with both on, a context without "processName" prints "() "
/// in its prefix. Off at start.
void SetTestHarnessPrefixes(bool this_is_the_test_harness, bool should_print_prefixes);

}  // namespace orvo::util
