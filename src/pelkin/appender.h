// Appender: an output sink of log records. StringWriter is what a file appender writes to;
// FileAppender writes each record's line to one writer in a single call. Appenders are
// called concurrently by every task that logs; FileAppender takes no lock (each line is
// one write) and so may be shared freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pelkin/log.h"
#include "util/base/error.h"

namespace orvo::pelkin {

class Appender {
 public:
  virtual ~Appender() = default;
  /// Writes the record; the error of the sink, or null.
  virtual util::Error Append(const Log& record) = 0;
  /// Pushes buffered output to its device.
  virtual util::Error Flush() = 0;
};

/// The name of an appender's concrete type, as error texts show it.
std::string AppenderTypeName(const Appender& appender);

class StringWriter {
 public:
  virtual ~StringWriter() = default;
  virtual util::Error Sync() = 0;
  /// Writes the whole text; the count of bytes written and the failure, if any.
  virtual util::Result<std::size_t> WriteString(std::string_view text) = 0;
};

/// A writer over an open file descriptor that it does not own (standard error, say).
class FdWriter final : public StringWriter {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  /// fsync; fails on a pipe or terminal, which only Flush reports.
  util::Error Sync() override;
  util::Result<std::size_t> WriteString(std::string_view text) override;

 private:
  int fd_;
  std::string name_;
};

/// The writer of this process's standard error.
std::shared_ptr<StringWriter> StderrWriter();

class FileAppender final : public Appender {
 public:
  explicit FileAppender(std::shared_ptr<StringWriter> writer) : writer_(std::move(writer)) {}
  /// One WriteString of FormatLog(record); the writer's error.
  util::Error Append(const Log& record) override;
  /// The writer's Sync.
  util::Error Flush() override { return writer_->Sync(); }
  util::Error Sync() { return writer_->Sync(); }
  util::Result<std::size_t> WriteString(std::string_view text) { return writer_->WriteString(text); }

 private:
  std::shared_ptr<StringWriter> writer_;
};

}  // namespace orvo::pelkin
