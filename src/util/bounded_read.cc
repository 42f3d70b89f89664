#include "util/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/base/format.h"
#include "util/files.h"
#include "util/read_identity.h"

namespace orvo::util {
namespace {

Error Refused(const std::string& path, const std::string& reason) {
  return Error(std::make_shared<const FileRefusedError>(Sprintf("Refusing to read %v: %v", path, reason)));
}

Error TooLarge(const std::string& path, std::size_t limit) {
  return Refused(path, Sprintf("it is larger than the limit of %v bytes", limit));
}

Error PermissionCoded(Error err, const std::string& path, const ReadIdentity& id, const DvtContext* ctx) {
  if (!IsPermissionFailure(err)) return err;
  if (id.own) return UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error reading file from %v", path);
  return UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error reading file from %v with %v", path,
                                id.String());
}

// Everything that touches the file, run with the reader's identity. Nothing is opened for
// reading before its type is known from an O_PATH descriptor, which opens nothing: no
// device, FIFO or socket is ever opened, so none can block, act or be read.
Result<std::string> ReadUnderIdentity(const std::string& path, std::size_t limit, FinalLink link) {
  int flags = O_PATH | O_CLOEXEC;
  if (link == FinalLink::kRefuse) flags |= O_NOFOLLOW;
  const int path_fd = ::open(path.c_str(), flags);
  if (path_fd < 0) return {"", OsErr("open", path, errno)};
  File located(UniqueFd(path_fd), path);
  struct stat st {};
  if (::fstat(path_fd, &st) != 0) return {"", OsErr("stat", path, errno)};
  // A directory fails as reading one always has; it can neither hang nor fill memory.
  if (S_ISDIR(st.st_mode)) return {"", OsErr("read", path, EISDIR)};
  if (S_ISLNK(st.st_mode)) return {"", Refused(path, "it is a symbolic link, which is not followed here")};
  if (!S_ISREG(st.st_mode)) return {"", Refused(path, "it is not a regular file")};
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return {"", TooLarge(path, limit)};
  // The descriptor's own /proc entry opens the very file that was checked, whatever its
  // name leads to by now; the permission check is the reader's.
  const int fd = ::open(Sprintf("/proc/self/fd/%v", path_fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return {"", Refused(path, "/proc is not mounted, and a checked file is opened there")};
  if (fd < 0) return {"", OsErr("open", path, errno)};
  File file(UniqueFd(fd), path);
  // The size may change while it is read: the limit holds on what is read, not on fstat,
  // which only sizes the text at first (a file in /proc says 0).
  const auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit));
  auto [data, err] = ReadAtMost(file, limit + 1, expected);
  if (err) return {"", err};
  if (data.size() > limit) return {"", TooLarge(path, limit)};
  return {std::move(data), nullptr};
}

}  // namespace

Result<std::string> ReadBoundedFile(const std::string& path, std::size_t limit, FinalLink link, const DvtContext* ctx) {
  auto [id, id_err] = ReadIdentityFor(path, link == FinalLink::kFollow);
  if (id_err) return {"", Refused(path, id_err.Text())};
  Result<std::string> read;
  if (Error err = WithReadIdentity(id, [&] { read = ReadUnderIdentity(path, limit, link); })) {
    return {"", PermissionCoded(err, path, id, ctx)};
  }
  if (read.err) return {"", PermissionCoded(read.err, path, id, ctx)};
  return read;
}

Result<bool> FileExistsForReading(const std::string& path, const DvtContext* ctx) {
  auto [id, id_err] = ReadIdentityFor(path, true);
  if (id_err) return {true, Refused(path, id_err.Text())};
  Error stat_err;
  Error err = WithReadIdentity(id, [&] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) stat_err = OsErr("stat", path, errno);
  });
  if (!err) err = stat_err;
  if (!err) return {true, nullptr};
  if (IsNotExist(err)) return {false, nullptr};
  if (!IsPermissionFailure(err)) return {true, err};
  if (id.own) return {true, UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error stat'ing %v", path)};
  return {true, UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error stat'ing %v with %v", path, id.String())};
}

}  // namespace orvo::util
