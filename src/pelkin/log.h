// Log: one log record, and FormatLog, its single-line text form. A record is made per
// logging call and handed to the appenders; its argument views are valid only while the
// appenders run (an appender that keeps anything keeps Message(), not the arguments). A
// record is read on the logging thread only; FormatLog keeps no state and may run on any
// number of threads at once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "pelkin/context.h"
#include "pelkin/level.h"
#include "util/base/clock.h"
#include "util/base/error.h"
#include "util/base/format.h"

namespace orvo::pelkin {

struct Log {
  std::string prefix;
  Level level = Level::kDebug;
  util::ErrorCode error_code = util::kNoErrorCode;
  std::string filename;   // shortened by the logger's StripDirs
  std::string func_name;  // the bare function name
  long line = 0;
  util::TimePoint timestamp;
  std::string message_fmt;
  std::span<const util::FmtArg> args;  // valid only while the record is being appended
  std::shared_ptr<const Context> context;
  std::string message;  // message_fmt formatted with args, made with the record

  const std::string& Message() const { return message; }
};

/// The record's line: "[yyyy/mm/dd hh:mm:ss.mmm] [prefix.level] [file:func:line] "
/// then "[code] " when the code is not 0, the message and one newline. The line is one line
/// whatever the message holds: line feeds that end the message are dropped, and its control
/// characters (line feeds inside it among them) are escaped as util::EscapeControls says.
std::string FormatLog(const Log& record);

/// Keeps the file name and the last n directories of a path ("/a/b/c/f.x", 2 -> "b/c/f.x");
/// the first component of a relative path is always dropped.
std::string StripDirectories(std::string_view path, long n);

}  // namespace orvo::pelkin
