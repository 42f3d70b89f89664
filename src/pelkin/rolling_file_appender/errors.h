// The failures of a rolling file appender: eight error kinds whose texts all begin
// "rolling_file_appender: ". Each keeps its fields (file names, cause) for callers that
// look at them with Error::As. Immutable values; safe to share between threads.
#pragma once

#include <string>

#include "util/base/error.h"

namespace orvo::pelkin::rolling_file_appender {

/// "rolling_file_appender: Failed to close <file>: <cause>"
class CloseError final : public util::ErrorNode {
 public:
  CloseError(std::string filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.CloseError"; }
  const std::string& filename() const { return filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string filename_;
  util::Error err_;
};

/// "rolling_file_appender: minor error while rotating logs: <cause>": a failure of pruning.
class MinorRotationError final : public util::ErrorNode {
 public:
  explicit MinorRotationError(util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.MinorRotationError"; }
  const util::Error& err() const { return err_; }

 private:
  util::Error err_;
};

/// "rolling_file_appender: No log file to write to"
class NoFileError final : public util::ErrorNode {
 public:
  NoFileError();
  std::string_view TypeName() const override { return "*rolling_file_appender.NoFileError"; }
};

/// "rolling_file_appender: Failed to open <file>: <cause>"
class OpenError final : public util::ErrorNode {
 public:
  OpenError(std::string filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.OpenError"; }
  const std::string& filename() const { return filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string filename_;
  util::Error err_;
};

/// "rolling_file_appender: Failed to rename <old> to <new>: <cause>"
class RenameError final : public util::ErrorNode {
 public:
  RenameError(std::string old_filename, std::string new_filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.RenameError"; }
  const std::string& old_filename() const { return old_filename_; }
  const std::string& new_filename() const { return new_filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string old_filename_, new_filename_;
  util::Error err_;
};

/// "rolling_file_appender: Failed to write to <file>: <cause>"
class WriteError final : public util::ErrorNode {
 public:
  WriteError(std::string filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.WriteError"; }
  const std::string& filename() const { return filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string filename_;
  util::Error err_;
};

/// "rolling_file_appender: Failed to encode state to <file>: <cause>"
class EncodeError final : public util::ErrorNode {
 public:
  EncodeError(std::string filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.EncodeError"; }
  const std::string& filename() const { return filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string filename_;
  util::Error err_;
};

/// "rolling_file_appender: Failed to sync <file>: <cause>"
class SyncError final : public util::ErrorNode {
 public:
  SyncError(std::string filename, util::Error err);
  std::string_view TypeName() const override { return "*rolling_file_appender.SyncError"; }
  const std::string& filename() const { return filename_; }
  const util::Error& err() const { return err_; }

 private:
  std::string filename_;
  util::Error err_;
};

/// Wraps a node of one of the kinds above as an Error.
template <class T, class... A>
util::Error MakeError(A&&... args) {
  return util::Error(std::make_shared<const T>(std::forward<A>(args)...));
}

}  // namespace orvo::pelkin::rolling_file_appender
