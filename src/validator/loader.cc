#include "validator/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvo::validator {

util::Result<std::string> FileLoader::Load(const std::string& uri) const {
  constexpr std::string_view kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) {
    return {"", util::NewError("cannot load " + uri + ": only file:// URIs are supported")};
  }
  const std::string path = uri.substr(kScheme.size());
  if (path.empty() || path[0] != '/') {
    return {"", util::NewError("cannot load " + uri + ": the path is not absolute")};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", util::OsErr("open", path, errno)};
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return {"", util::OsErr("read", path, err)};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(bytes), nullptr};
}

}  // namespace orvo::validator
