#include "pelkin/appender.h"

#include <unistd.h>
#include <cerrno>
#include <typeinfo>

#include "util/base/format.h"
#include "util/base/type_names.h"

namespace orvo::pelkin {

std::string AppenderTypeName(const Appender& appender) { return util::Demangle(typeid(appender).name()); }

util::Error FdWriter::Sync() {
  if (fsync(fd_) != 0) return util::OsErr("sync", name_, errno);
  return nullptr;
}

util::Result<std::size_t> FdWriter::WriteString(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, util::OsErr("write", name_, errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, nullptr};
}

std::shared_ptr<StringWriter> StderrWriter() {
  static const std::shared_ptr<StringWriter>& writer = *new std::shared_ptr<StringWriter>(
      std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr"));
  return writer;
}

util::Error FileAppender::Append(const Log& record) { return writer_->WriteString(FormatLog(record)).err; }

}  // namespace orvo::pelkin
