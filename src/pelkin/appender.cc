/*
 * Carries log output to a file descriptor: each record becomes one formatted line and each line
 * one WriteString call, with errors handed back to the caller.
 */
#include "pelkin/appender.h"

#include <unistd.h>
#include <cerrno>
#include <typeinfo>

#include "util/base/format.h"
#include "util/base/type_names.h"
#include "util/base/write_all.h"

namespace orvo::pelkin {

std::string AppenderTypeName(const Appender& appender) { return util::Demangle(typeid(appender).name()); }

util::Error FdWriter::Sync() {
  if (fsync(fd_) != 0) return util::OsErr("sync", name_, errno);
  return nullptr;
}

util::Result<std::size_t> FdWriter::WriteString(std::string_view text) { return util::WriteAll(fd_, text, name_); }

std::shared_ptr<StringWriter> StderrWriter() {
  // Allocated once and never deleted, so code that logs while statics are destroyed at exit still
  // finds a live writer.
  static const std::shared_ptr<StringWriter>& writer = *new std::shared_ptr<StringWriter>(
      std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr"));
  return writer;
}

util::Error FileAppender::Append(const Log& record) { return writer_->WriteString(FormatLog(record)).err; }

}  // namespace orvo::pelkin
