#include "initscripttool/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "util/testing/temp_dir.h"
#include "util/testing/unprivileged.h"

namespace orvo::initscripttool {
namespace run_lock_test {

// A forked child holds the lock with plain system calls until it reads a byte, then ends.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;
};

Holder HoldLock(const std::string& path) {
  int held[2], release[2];
  EXPECT_EQ(::pipe(held), 0);
  EXPECT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);  // the parent's end alone decides when the holder reads end-of-file
    ::close(held[0]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char byte = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(held[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  EXPECT_EQ(::read(held[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  ::close(held[0]);
  return {pid, release[1]};
}

TEST(RunLockTest, MadeRootOnlyAndTakenAtOnceWhenFree) {
  util::test_support::TempDir dir;
  const mode_t old = ::umask(0);
  auto [fd, err] = TakeRunLock(dir.path(), [](pid_t, const std::string&) { ADD_FAILURE() << "waited"; });
  ::umask(old);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(fd.valid());
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path(kRunLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// The second run names the first's pid before it waits, and gets the lock when the first
// ends; no timing is involved: the holder ends only once it is told the waiter was told.
TEST(RunLockTest, ASecondRunNamesTheHolderAndWaits) {
  util::test_support::TempDir dir;
  const Holder holder = HoldLock(dir.Path(kRunLockName));
  pid_t named = 0;
  std::string named_path;
  auto [fd, err] = TakeRunLock(dir.path(), [&](pid_t pid, const std::string& path) {
    named = pid;
    named_path = path;
    ::close(holder.release_fd);  // the holder reads end-of-file and ends
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(named, holder.pid);
  EXPECT_EQ(named_path, dir.Path(kRunLockName));
  int status = 0;
  EXPECT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
}

// Only root may write where the lock lives; whatever stands at the name all the same (a
// mistake, an old tool's leftover) is checked, opened without following a link and without
// blocking, and refused with the fix.
TEST(RunLockTest, WhatDoesNotBelongAtTheNameIsRefusedWithTheFix) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> plant;
    std::string fault;
    std::string remove;
    bool needs_root;
  };
  const Case cases[] = {
      {"link", [](const std::string& path, const std::string& dir) { ::symlink((dir + "/x").c_str(), path.c_str()); },
       "is a symbolic link", "rm", false},
      {"FIFO", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); },
       "is not a regular file", "rm", false},
      {"socket",
       [](const std::string& path, const std::string&) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         path.copy(addr.sun_path, sizeof addr.sun_path - 1);
         (void)!::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
         ::close(fd);
       },
       "is not a regular file", "rm", false},
      {"directory", [](const std::string& path, const std::string&) { ::mkdir(path.c_str(), 0700); }, "is a directory",
       "rm -r", false},
      {"hard link",
       [](const std::string& path, const std::string& dir) {
         ::close(::open((dir + "/x").c_str(), O_CREAT | O_WRONLY, 0600));
         ::link((dir + "/x").c_str(), path.c_str());
       },
       "has another name (a hard link)", "rm", false},
      {"another account's file",
       [](const std::string& path, const std::string&) {
         ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
         (void)!::chown(path.c_str(), util::test_support::kNobodyId, util::test_support::kNobodyId);
       },
       "belongs to the user id 65534", "rm", true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    util::test_support::TempDir dir;
    const std::string path = dir.Path(kRunLockName);
    c.plant(path, dir.path());
    auto [fd, err] = TakeRunLock(dir.path(), [](pid_t, const std::string&) { ADD_FAILURE() << "waited"; });
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(err.Text(), "Refusing to use the run lock " + path + ": it " + c.fault +
                              ", where the tool keeps a regular file of root's with no other name. Remove it (" +
                              c.remove + " " + path + ") and run the tool again");
  }
}

// No account but root may write where the command keeps its lock, so none can take its name.
TEST(RunLockTest, TheCommandsLockLivesWhereOnlyRootMayWrite) {
  struct stat st {};
  ASSERT_EQ(::stat(kRunLockDir, &st), 0) << kRunLockDir;
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
}

}  // namespace run_lock_test
}  // namespace orvo::initscripttool
