#include "util/base/unique_fd.h"

#include <cerrno>

namespace orvo::util {

Error UniqueFd::Close(const std::string& name) {
  if (!valid()) return OsErr("close", name, EBADF);
  // Linux releases the descriptor even when close fails or is interrupted; never retry.
  if (::close(release()) != 0 && errno != EINTR) return OsErr("close", name, errno);
  return nullptr;
}

}  // namespace orvo::util
