#include "initscripttool/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/base/format.h"

namespace orvo::initscripttool {
namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  return lock;
}

util::Error Refuse(const std::string& path, const std::string& fault) {
  return util::NewError(util::Sprintf(
      "Refusing to use the run lock %v: it %v; only root may make it. Remove it (rm %v) and run the tool again", path,
      fault, path));
}

// A classic record lock names its holder's pid (F_GETLK), which a lock of an open file
// description does not; the descriptor is the process's only one on the file, so nothing
// else this process closes can drop it.
util::Error Lock(int fd, const std::string& path, const RunLockWait& on_wait) {
  for (;;) {
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0) return nullptr;
    if (errno != EACCES && errno != EAGAIN) return util::OsErr("lock", path, errno);
    struct flock holder = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &holder) != 0) return util::OsErr("lock", path, errno);
    if (holder.l_type == F_UNLCK) continue;  // the holder ended in between
    on_wait(holder.l_pid, path);
    lock = WholeFile(F_WRLCK);
    while (::fcntl(fd, F_SETLKW, &lock) != 0) {
      if (errno != EINTR) return util::OsErr("lock", path, errno);
    }
    return nullptr;
  }
}

}  // namespace

util::Result<util::UniqueFd> TakeRunLock(const std::string& dir, const RunLockWait& on_wait) {
  const std::string path = dir + "/" + kRunLockName;
  // No following a link, no blocking on a FIFO someone put there, no controlling terminal.
  util::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.valid()) {
    const int open_errno = errno;
    if (open_errno == ELOOP) return {{}, Refuse(path, "is a symbolic link")};
    // In a sticky directory open to all, the kernel may refuse even root another's file.
    struct stat st {};
    if (open_errno == EACCES && ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
      return {{}, Refuse(path, util::Sprintf("belongs to the user id %v", std::int64_t{st.st_uid}))};
    }
    return {{}, util::NewError(util::Sprintf("Cannot take the run lock: %v", util::OsErr("open", path, open_errno)))};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {{}, util::OsErr("stat", path, errno)};
  if (!S_ISREG(st.st_mode)) return {{}, Refuse(path, "is not a regular file")};
  if (st.st_uid != ::geteuid()) {
    return {{}, Refuse(path, util::Sprintf("belongs to the user id %v", std::int64_t{st.st_uid}))};
  }
  if (st.st_nlink != 1) return {{}, Refuse(path, "has another name (a hard link)")};
  // The umask may have narrowed the mode, never widened it; an old file may be wider.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return {{}, util::OsErr("chmod", path, errno)};
  if (util::Error err = Lock(fd.get(), path, on_wait)) {
    return {{}, util::NewError(util::Sprintf("Cannot take the run lock: %v", err))};
  }
  return {std::move(fd), nullptr};
}

}  // namespace orvo::initscripttool
