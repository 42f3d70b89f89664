// RollingFileAppender: an Appender that writes each record as one line to a log file and
// moves the file aside ("<path>.2017-01-02T03-04-05[-serial]") when it grows past a size
// or gets older than an age. Every new or reopened file starts with header lines and a new
// start time in the hidden state file ".pelkin-state-<name>" beside it; old rotations
// beyond a count are removed. Each appender has its own lock, held for the whole of every
// public operation, so any number of threads may use one appender. Two appenders on the
// same path do not coordinate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelkin/appender.h"
#include "pelkin/log.h"
#include "util/base/clock.h"
#include "util/base/error.h"

namespace orvo::pelkin::rolling_file_appender {

class LogFile;

struct Options {
  std::string abs_path;                      // the log file's absolute path
  std::int64_t max_file_size = 0;            // bytes; 0 or less: no rotation by size
  std::chrono::nanoseconds max_duration{0};  // 0 or less: no rotation by age
  int max_rotated_logs = 0;                  // 0 or less: every rotated file stays
  /// The header lines of each new or reopened file; may be empty (no headers). Each text is
  /// a message format without arguments.
  std::function<std::vector<std::string>()> header_generator;
  /// The writer through which records reach the open file; empty means the file itself.
  std::function<std::shared_ptr<StringWriter>(std::shared_ptr<StringWriter> file)> string_writer_callback;
  /// The clock of rotation names, start times and header records.
  std::function<util::TimePoint()> now = util::Now;
};

class RollingFileAppender final : public Appender {
 public:
  /// An appender with no file open: Append fails with NoFileError until Reopen (which
  /// appends to an existing log) or Rotate opens one.
  explicit RollingFileAppender(Options options);
  ~RollingFileAppender() override;
  RollingFileAppender(const RollingFileAppender&) = delete;
  RollingFileAppender& operator=(const RollingFileAppender&) = delete;

  /// Writes the record's line, then rotates when the size or age limit is passed; the
  /// record that passes a limit stays in the old file. A WriteError or NoFileError, or the
  /// rotation's error.
  util::Error Append(const Log& record) override;
  /// Syncs the file to disk; a SyncError.
  util::Error Flush() override;

  /// Syncs (the platform's failure, unwrapped) and closes the file (a CloseError). Later
  /// appends fail with WriteError until Reopen.
  util::Error Close();
  /// Rotates now, whatever the limits.
  util::Error Rotate();
  /// Closes the file and opens the same path again for appending, with header lines and a
  /// new start time.
  util::Error Reopen();

 private:
  util::Result<std::size_t> AppendSansSizeTracking(const Log& record);
  util::Error LogHeader();
  util::Error RotateLocked();
  util::Error RenameLogFile(const std::string& path);
  util::Error ReopenForAppend();
  util::Error RemoveMaxRotatedLogs();
  util::Error StampStartTime();

  const Options options_;
  std::mutex lock_;
  std::shared_ptr<LogFile> file_;                  // guarded by lock_
  std::int64_t cur_file_size_ = 0;                 // guarded by lock_
  std::optional<util::TimePoint> log_start_time_;  // guarded by lock_
};

}  // namespace orvo::pelkin::rolling_file_appender
