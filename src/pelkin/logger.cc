/*
 * Runs a logging call from start to finish on the calling thread: turbo filters may drop it, its
 * call site must count as a caller, then a record is filled in and offered to the appenders in
 * order. ErrorV takes the same path and builds its error from the outcome. The ignored-file list
 * is process-wide and is read and changed only under its own mutex.
 */
#include "pelkin/logger.h"

#include <mutex>
#include <optional>

#include "util/base/clock.h"

namespace orvo::pelkin {

namespace {

struct IgnoredFiles {
  std::mutex mu;
  std::vector<std::string> names{"pelkin/logger.cc"};
};

IgnoredFiles& Ignored() {
  // Never destroyed, so calls made during static destruction can still lock the mutex.
  static IgnoredFiles& ignored = *new IgnoredFiles;
  return ignored;
}

// The caller travels with the format; a site that is empty or lies in an ignored file
// (the library calling itself with its own location) does not count.
std::optional<CallSite> NonPelkinCaller(const CallSite& site) {
  if (site.file.empty()) return std::nullopt;
  IgnoredFiles& ignored = Ignored();
  std::lock_guard<std::mutex> lock(ignored.mu);
  for (const std::string& name : ignored.names) {
    // A fragment matches anywhere in the path, so an empty one would rule out every caller.
    if (site.file.find(name) != std::string_view::npos) return std::nullopt;
  }
  return site;
}

}  // namespace

void AddIgnoredFileName(std::string fragment) {
  IgnoredFiles& ignored = Ignored();
  std::lock_guard<std::mutex> lock(ignored.mu);
  ignored.names.push_back(std::move(fragment));
}

std::vector<std::string> IgnoredFileNames() {
  IgnoredFiles& ignored = Ignored();
  std::lock_guard<std::mutex> lock(ignored.mu);
  return ignored.names;
}

LogResult Logger::LogV(Level level, util::ErrorCode code, const Fmt& format, std::shared_ptr<const Context> context,
                       std::span<const util::FmtArg> args, std::string_view suffix) const {
  for (const TurboFilter& filter : turbo_filters) {
    // A drop is not a failure: the result has no record and no errors, and later filters are not
    // asked.
    if (!filter(level, format.text, args)) return {};
  }
  const std::optional<CallSite> caller = NonPelkinCaller(format.site);
  if (!caller) return {nullptr, {util::NewError("Failed to find the calling method.")}};

  auto record = std::make_shared<Log>();
  record->prefix = prefix;
  record->level = level;
  record->error_code = code;
  record->filename = StripDirectories(caller->file, strip_dirs);
  record->func_name = std::string(caller->function);
  record->line = caller->line;
  record->timestamp = util::Now();
  record->message_fmt = std::string(format.text);
  record->args = args;
  record->context = std::move(context);
  record->message = util::SprintfV(format.text, args.data(), args.size());
  // Added after formatting, so a % in the suffix stays plain text.
  record->message += suffix;

  LogResult result;
  for (const auto& appender : appenders) {
    if (util::Error err = appender->Append(*record)) {
      // The error is collected and the loop goes on, so one failing appender does not starve the
      // rest.
      result.errors.push_back(
          util::NewError(util::Sprintf("Error appending. Appender: %v Error: %v", AppenderTypeName(*appender), err)));
    }
  }
  // The views point into the caller's argument array, which the returned record may outlive.
  record->args = {};
  result.record = std::move(record);
  return result;
}

util::LoggedError Logger::ErrorV(Level level, util::ErrorCode code, const Fmt& format,
                                 std::shared_ptr<const Context> context, std::span<const util::FmtArg> args) const {
  LogResult result = LogV(level, code, format, std::move(context), args, "");
  // Without a record the message is formatted here, so a dropped call still yields its text.
  std::string message = result.record ? result.record->message : util::SprintfV(format.text, args.data(), args.size());
  return util::LoggedError(util::WithCode(code, util::NewError(std::move(message))));
}

std::vector<util::Error> Logger::Flush() const {
  std::vector<util::Error> errors;
  for (const auto& appender : appenders) {
    if (util::Error err = appender->Flush()) errors.push_back(err);
  }
  return errors;
}

}  // namespace orvo::pelkin
