/*
 * Runs a function in a forked child with reduced ids and carries its text back through a pipe. The
 * parent reads to end of file and only then waits, so a report larger than the pipe's buffer
 * cannot block both sides.
 */
#include "util/testing/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/base/unique_fd.h"
#include "util/base/write_all.h"

namespace orvo::util::test_support {

ChildReport RunUnprivileged(const std::function<std::string()>& fn, unsigned uid, unsigned gid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
  UniqueFd from_child(fds[0]), to_parent(fds[1]);
  pid_t pid = ::fork();
  if (pid < 0) return {false, std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) {
    from_child.reset();
    // The order matters: setgroups and setgid need root, which setuid gives up for good.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      (void)WriteAll(to_parent.get(), std::string("dropping privileges: ") + std::strerror(errno), "the pipe");
      ::_exit(2);
    }
    (void)WriteAll(to_parent.get(), fn(), "the pipe");
    ::_exit(0);
  }
  // If the parent kept its own write end open, read would never see end of file.
  to_parent.reset();
  std::string report;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(from_child.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  from_child.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran && report.empty()) report = "child ended with status " + std::to_string(status);
  return {ran, report};
}

}  // namespace orvo::util::test_support
