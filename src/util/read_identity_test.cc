#include "util/read_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/files.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace read_identity_test {

// Whether the calling thread may open the file for reading.
bool CanRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class ReadIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's reads are narrowed";
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    ASSERT_FALSE(WriteFile(secret_, "ROOT-ONLY", FileMode{0600}, nullptr));
    ASSERT_EQ(::mkdir(tmp_.Path("account").c_str(), 0755), 0);
    ASSERT_EQ(::chown(tmp_.Path("account").c_str(), kAnyAccountId, kAnyAccountId), 0);
  }

  test_support::TempDir tmp_{"read_identity_test."};
  const std::string secret_ = tmp_.Path("secret");
};

TEST_F(ReadIdentityTest, OnlyAnotherAccountsPlaceNarrowsTheRights) {
  auto [own, own_err] = ReadIdentityFor(secret_, true);
  ASSERT_FALSE(own_err);
  EXPECT_TRUE(own.own);
  auto [other, other_err] = ReadIdentityFor(tmp_.Path("account/file"), true);
  ASSERT_FALSE(other_err);
  EXPECT_FALSE(other.own);
  EXPECT_EQ(other.uid, kAnyAccountId);
  EXPECT_EQ(other.reason, "who owns " + tmp_.Path("account"));
  // A final link is walked only when it is to be followed: its owner then counts.
  ASSERT_EQ(::symlink(secret_.c_str(), tmp_.Path("link").c_str()), 0);
  ASSERT_EQ(::lchown(tmp_.Path("link").c_str(), kAnyAccountId, kAnyAccountId), 0);
  EXPECT_TRUE(ReadIdentityFor(tmp_.Path("link"), false).value.own);
  EXPECT_EQ(ReadIdentityFor(tmp_.Path("link"), true).value.reason, "who owns " + tmp_.Path("link"));
}

// The switch holds for the reading thread alone and ends with the call: another thread reads
// as root meanwhile, and the reader has root's rights again afterwards.
TEST_F(ReadIdentityTest, TheSwitchIsTheCallingThreadsAloneAndEnds) {
  auto [id, err] = ReadIdentityFor(tmp_.Path("account/file"), true);
  ASSERT_FALSE(err);
  std::promise<void> switched, release;
  std::shared_future<void> released = release.get_future().share();
  bool read_while_switched = true;
  std::thread reader([&, &id = id] {
    const Error switch_err = WithReadIdentity(id, [&] {
      read_while_switched = CanRead(secret_);
      switched.set_value();
      released.wait();
    });
    EXPECT_FALSE(switch_err) << switch_err.Text();
    EXPECT_TRUE(CanRead(secret_)) << "root's rights are back after the call";
  });
  switched.get_future().wait();
  EXPECT_TRUE(CanRead(secret_)) << "another thread keeps root's rights";
  release.set_value();
  reader.join();
  EXPECT_FALSE(read_while_switched);
}

// A name that is missing where anyone may create it is read as anyone: it could be a link
// by the time it is opened.
TEST_F(ReadIdentityTest, AMissingNameWhereAnyoneMayCreateItIsReadAsAnyone) {
  ASSERT_EQ(::mkdir(tmp_.Path("open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.Path("open").c_str(), 01777), 0);
  auto [id, err] = ReadIdentityFor(tmp_.Path("open/missing/conf"), true);
  ASSERT_FALSE(err);
  EXPECT_FALSE(id.own);
  EXPECT_EQ(id.uid, kAnyAccountId);
  EXPECT_EQ(id.reason, "as anyone may create " + tmp_.Path("open/missing"));
  EXPECT_TRUE(ReadIdentityFor(tmp_.Path("missing/conf"), true).value.own) << "root's own directory";
}

// Root's rights come back also when the read throws.
TEST_F(ReadIdentityTest, RightsComeBackWhenTheReadThrows) {
  auto [id, err] = ReadIdentityFor(tmp_.Path("account/file"), true);
  ASSERT_FALSE(err);
  std::thread reader([&, &id = id] {
    EXPECT_THROW((void)WithReadIdentity(id, [] { throw std::runtime_error("read failed"); }), std::runtime_error);
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_TRUE(CanRead(secret_));
  });
  reader.join();
}

}  // namespace read_identity_test
}  // namespace orvo::util
