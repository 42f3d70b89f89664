#include "initscripttool/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/base/format.h"
#include "util/base/shell_word.h"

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

util::Error Refuse(const std::string& path, const std::string& fault, const char* remove = "rm") {
  return util::NewError(util::Sprintf(
      "Refusing to use the run lock %v: it %v, where the tool keeps a regular file of root's with no other name. "
      "Remove it (%v %v) and run the tool again",
      path, fault, remove, util::ShellWord(path)));
}

// Why what stands at the path is not the lock file, or "" when nothing there is wrong.
std::string Fault(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return util::Sprintf("belongs to the user id %v", std::int64_t{st.st_uid});
  if (st.st_nlink != 1) return "has another name (a hard link)";
  return "";
}

util::Error RefuseFor(const std::string& path, const struct stat& st, const std::string& fault) {
  return Refuse(path, fault, S_ISDIR(st.st_mode) ? "rm -r" : "rm");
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
    // A link, a directory, a socket, or a file the kernel will not open even for root:
    // what stands there says why.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (const std::string fault = Fault(st); !fault.empty()) return {{}, RefuseFor(path, st, fault)};
    }
    return {{}, util::NewError(util::Sprintf("Cannot take the run lock: %v", util::OsErr("open", path, open_errno)))};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {{}, util::OsErr("stat", path, errno)};
  if (const std::string fault = Fault(st); !fault.empty()) return {{}, RefuseFor(path, st, fault)};
  // The umask may have narrowed the mode, never widened it; an old file may be wider.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return {{}, util::OsErr("chmod", path, errno)};
  if (util::Error err = Lock(fd.get(), path, on_wait)) {
    return {{}, util::NewError(util::Sprintf("Cannot take the run lock: %v", err))};
  }
  return {std::move(fd), nullptr};
}

}  // namespace orvo::initscripttool
