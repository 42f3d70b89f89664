/*
 * Builds the full message of a failure once, in the constructor, and keeps the cause and the
 * paths, where there are any, as fields beside it. The message ends with the cause's own text, so
 * one printed line shows the whole chain, while code that must react can find the node by type and
 * read its fields.
 */
#include "pelkin/rolling_file_appender/errors.h"

#include "util/base/format.h"

namespace orvo::pelkin::rolling_file_appender {

// The base class is initialised before the members, so the message is formatted while filename and
// err still hold their values, and only then are they moved into the fields. The constructors
// below that take arguments depend on the same order.
CloseError::CloseError(std::string filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to close %s: %s", filename, err)),
      filename_(std::move(filename)),
      err_(std::move(err)) {}

MinorRotationError::MinorRotationError(util::Error err)
    : ErrorNode("rolling_file_appender: minor error while rotating logs: " + err.Text()), err_(std::move(err)) {}

NoFileError::NoFileError() : ErrorNode("rolling_file_appender: No log file to write to") {}

OpenError::OpenError(std::string filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to open %s: %s", filename, err)),
      filename_(std::move(filename)),
      err_(std::move(err)) {}

RenameError::RenameError(std::string old_filename, std::string new_filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to rename %s to %s: %s", old_filename, new_filename, err)),
      old_filename_(std::move(old_filename)),
      new_filename_(std::move(new_filename)),
      err_(std::move(err)) {}

WriteError::WriteError(std::string filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to write to %s: %s", filename, err)),
      filename_(std::move(filename)),
      err_(std::move(err)) {}

EncodeError::EncodeError(std::string filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to encode state to %s: %s", filename, err)),
      filename_(std::move(filename)),
      err_(std::move(err)) {}

SyncError::SyncError(std::string filename, util::Error err)
    : ErrorNode(util::Sprintf("rolling_file_appender: Failed to sync %s: %s", filename, err)),
      filename_(std::move(filename)),
      err_(std::move(err)) {}

}  // namespace orvo::pelkin::rolling_file_appender
