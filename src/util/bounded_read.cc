#include "util/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/files.h"
#include "util/base/format.h"

namespace orvo::util {
namespace {

Error Refused(const std::string& path, const std::string& reason) {
  return Error(std::make_shared<const FileRefusedError>(Sprintf("Refusing to read %v: %v", path, reason)));
}

Error TooLarge(const std::string& path, std::size_t limit) {
  return Refused(path, Sprintf("it is larger than the limit of %v bytes", limit));
}

Error ReadFailure(Error err, const std::string& path, const DvtContext* ctx) {
  if (!IsPermissionFailure(err)) return err;
  return UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error reading file from %v", path);
}

}  // namespace

Result<std::string> ReadBoundedFile(const std::string& path, std::size_t limit, FinalLink link, const DvtContext* ctx) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (link == FinalLink::kRefuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && link == FinalLink::kRefuse) {
      return {"", Refused(path, "it is a symbolic link, which is not followed here")};
    }
    return {"", ReadFailure(OsErr("open", path, errno), path, ctx)};
  }
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {"", ReadFailure(OsErr("stat", path, errno), path, ctx)};
  // A directory fails as reading one always has; it can neither hang nor fill memory.
  if (S_ISDIR(st.st_mode)) return {"", OsErr("read", path, EISDIR)};
  if (!S_ISREG(st.st_mode)) return {"", Refused(path, "it is not a regular file")};
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return {"", TooLarge(path, limit)};
  // The size may change while it is read: the limit holds on what is read, not on fstat.
  auto [data, err] = ReadAtMost(file, limit + 1);
  if (err) return {"", ReadFailure(err, path, ctx)};
  if (data.size() > limit) return {"", TooLarge(path, limit)};
  return {std::move(data), nullptr};
}

}  // namespace orvo::util
