/*
 * Checks the ownership rules of UniqueFd on real descriptors, asking the kernel after a step
 * whether the number is still open. The checks need a process where nothing else opens files
 * meanwhile, since the kernel hands a freed number out again.
 */
#include "util/base/unique_fd.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace orvo::util {
namespace unique_fd_test {

int OpenDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// F_GETFD only queries, so the descriptor stays as it was; errno counts only after a failed call.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFdTest, ClosesWhatItOwnsAndNothingElse) {
  int fd = OpenDevNull();
  ASSERT_GE(fd, 0);
  { const UniqueFd owner(fd); }
  EXPECT_FALSE(IsOpen(fd));

  fd = OpenDevNull();
  int given_up = -1;
  {
    UniqueFd owner(fd);
    given_up = owner.release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_EQ(given_up, fd);
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(UniqueFdTest, MoveAndResetCloseTheOldDescriptorOnce) {
  const int first = OpenDevNull();
  const int second = OpenDevNull();
  UniqueFd a(first);
  UniqueFd b(second);
  a = std::move(b);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(a.get(), second);
  EXPECT_FALSE(b.valid());
  a.reset(second);  // the same descriptor again stays open
  EXPECT_TRUE(IsOpen(second));
  a.reset();
  EXPECT_FALSE(IsOpen(second));
}

TEST(UniqueFdTest, CloseReportsItsFailureAndGivesTheDescriptorUp) {
  const int fd = OpenDevNull();
  UniqueFd owner(fd);
  EXPECT_FALSE(owner.Close("/dev/null"));
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(IsOpen(fd));
  // Nothing is held any more, so this EBADF comes from the valid() check and not from the kernel.
  EXPECT_EQ(owner.Close("/dev/null").Text(), "close /dev/null: bad file descriptor");

  // A close that fails is reported, and the owner holds nothing afterwards.
  UniqueFd stale(OpenDevNull());
  // Closing behind the owner's back makes the kernel itself refuse the Close below.
  ASSERT_EQ(::close(stale.get()), 0);
  EXPECT_EQ(stale.Close("stale").Text(), "close stale: bad file descriptor");
  EXPECT_FALSE(stale.valid());
}

}  // namespace unique_fd_test
}  // namespace orvo::util
