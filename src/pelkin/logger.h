// Logger: turns a format and its arguments into a log record and hands it to its appenders
// in order. A Logger is built by its owner and not changed once in use, so any number of
// threads may log through one at once (the appenders are then called concurrently).
// Each entry point takes a Fmt, which carries the caller's file, function and line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelkin/appender.h"
#include "pelkin/call_site.h"
#include "pelkin/context.h"
#include "pelkin/level.h"
#include "pelkin/log.h"
#include "util/base/error.h"
#include "util/base/format.h"

namespace orvo::pelkin {

/// Called before a record is made; false drops the record.
using TurboFilter = std::function<bool(Level level, std::string_view format, std::span<const util::FmtArg> args)>;

/// The outcome of one logging call: the record (null when none was made) and the failures
/// of the appenders or of the caller lookup.
struct LogResult {
  std::shared_ptr<const Log> record;
  std::vector<util::Error> errors;
};

struct Logger {
  std::string prefix;
  std::vector<std::shared_ptr<Appender>> appenders;  // called in order
  long strip_dirs = 0;                               // directories kept in a record's file name
  std::vector<TurboFilter> turbo_filters;            // called in order

  template <class... A>
  LogResult Logf(Level level, Fmt format, const A&... args) const {
    return LogfWithErrorCodeAndContext(level, util::kNoErrorCode, format, nullptr, args...);
  }
  template <class... A>
  LogResult LogfWithContext(Level level, Fmt format, std::shared_ptr<const Context> context, const A&... args) const {
    return LogfWithErrorCodeAndContext(level, util::kNoErrorCode, format, std::move(context), args...);
  }
  template <class... A>
  LogResult LogfWithErrorCodeAndContext(Level level, util::ErrorCode code, Fmt format,
                                        std::shared_ptr<const Context> context, const A&... args) const {
    const std::array<util::FmtArg, sizeof...(A)> list{util::FmtArg(args)...};
    return LogV(level, code, format, std::move(context), list, "");
  }

  /// Logs like LogfWithErrorCodeAndContext and returns an ErrorWithCode with the code around
  /// a plain error whose text is the message; logging failures are dropped, and a dropped
  /// record still gives the error.
  template <class... A>
  util::LoggedError Errorf(Level level, Fmt format, const A&... args) const {
    return ErrorfWithErrorCodeAndContext(level, util::kNoErrorCode, format, nullptr, args...);
  }
  template <class... A>
  util::LoggedError ErrorfWithContext(Level level, Fmt format, std::shared_ptr<const Context> context,
                                      const A&... args) const {
    return ErrorfWithErrorCodeAndContext(level, util::kNoErrorCode, format, std::move(context), args...);
  }
  template <class... A>
  util::LoggedError ErrorfWithErrorCodeAndContext(Level level, util::ErrorCode code, Fmt format,
                                                  std::shared_ptr<const Context> context, const A&... args) const {
    const std::array<util::FmtArg, sizeof...(A)> list{util::FmtArg(args)...};
    return ErrorV(level, code, format, std::move(context), list);
  }

  /// Logs the formatted message, a newline and the error's text. The error's text is never
  /// read as a format.
  template <class... A>
  LogResult Stackf(Level level, const util::Error& err, Fmt format, const A&... args) const {
    return StackfWithErrorCodeAndContext(level, util::kNoErrorCode, err, format, nullptr, args...);
  }
  template <class... A>
  LogResult StackfWithContext(Level level, const util::Error& err, Fmt format, std::shared_ptr<const Context> context,
                              const A&... args) const {
    return StackfWithErrorCodeAndContext(level, util::kNoErrorCode, err, format, std::move(context), args...);
  }
  template <class... A>
  LogResult StackfWithErrorCodeAndContext(Level level, util::ErrorCode code, const util::Error& err, Fmt format,
                                          std::shared_ptr<const Context> context, const A&... args) const {
    const std::array<util::FmtArg, sizeof...(A)> list{util::FmtArg(args)...};
    return LogV(level, code, format, std::move(context), list, "\n" + err.String());
  }

  /// Flushes every appender in order; every failure, unchanged.
  std::vector<util::Error> Flush() const;

  /// The common step: filters, caller, record, appenders. The message is the format
  /// formatted with the arguments, followed by `suffix` as plain text.
  LogResult LogV(Level level, util::ErrorCode code, const Fmt& format, std::shared_ptr<const Context> context,
                 std::span<const util::FmtArg> args, std::string_view suffix) const;
  util::LoggedError ErrorV(Level level, util::ErrorCode code, const Fmt& format, std::shared_ptr<const Context> context,
                           std::span<const util::FmtArg> args) const;
};

/// Adds a file-name fragment to the process-wide list of files whose call sites do not
/// count as a caller. Done at start-up, before any task logs.
void AddIgnoredFileName(std::string fragment);
std::vector<std::string> IgnoredFileNames();

}  // namespace orvo::pelkin
