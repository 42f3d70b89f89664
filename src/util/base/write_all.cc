/*
 * Advances through the data by what each write took and returns that count even on failure; empty
 * data succeeds without a call.
 */
#include "util/base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace orvo::util {

Result<std::size_t> WriteAll(int fd, std::string_view data, const std::string& name) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {done, OsErr("write", name, errno)};
    // Without this, done would not advance and the loop could spin forever.
    if (n == 0) return {done, OsErr("write", name, EIO)};
    done += static_cast<std::size_t>(n);
  }
  return {done, nullptr};
}

}  // namespace orvo::util
