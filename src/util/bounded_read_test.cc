#include "util/bounded_read.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/files.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace {

using ::testing::HasSubstr;

class BoundedReadTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& data) {
    EXPECT_FALSE(WriteFile(Path(name), data, FileMode{0644}, nullptr));
    return Path(name);
  }

  testing::TempDir tmp_{"bounded_read_test."};
  const std::string dir_ = tmp_.path();
};

TEST_F(BoundedReadTest, ReadsRegularFilesUpToTheLimit) {
  const std::string at_limit = Write("at_limit", "0123456789");
  ASSERT_EQ(::symlink(at_limit.c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string path;
    FinalLink link;
  };
  for (const Case& c : {Case{at_limit, FinalLink::kFollow}, Case{at_limit, FinalLink::kRefuse},
                        Case{Path("link"), FinalLink::kFollow}}) {
    auto [data, err] = ReadBoundedFile(c.path, 10, c.link, nullptr);
    EXPECT_FALSE(err) << c.path << ": " << err.Text();
    EXPECT_EQ(data, "0123456789") << c.path;
  }
  auto [empty, empty_err] = ReadBoundedFile(Write("empty", ""), 10, FinalLink::kFollow, nullptr);
  EXPECT_FALSE(empty_err);
  EXPECT_EQ(empty, "");
}

// Each of these would hang the run, fill memory or read a file another account planted.
TEST_F(BoundedReadTest, RefusesWhatIsNotASmallRegularFileAtOnce) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const int sparse = ::open(Path("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(::ftruncate(sparse, off_t{1} << 40), 0);
  ::close(sparse);
  ASSERT_EQ(::symlink("/dev/zero", Path("zero_link").c_str()), 0);
  ASSERT_EQ(::symlink(Write("target", "x").c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string path;
    FinalLink link;
    std::string reason;
  };
  const Case cases[] = {
      {Write("over", "0123456789A"), FinalLink::kFollow, "it is larger than the limit of 10 bytes"},
      {Path("sparse"), FinalLink::kFollow, "it is larger than the limit of 10 bytes"},
      {Path("fifo"), FinalLink::kFollow, "it is not a regular file"},
      {Path("fifo"), FinalLink::kRefuse, "it is not a regular file"},
      {"/dev/zero", FinalLink::kFollow, "it is not a regular file"},
      {Path("zero_link"), FinalLink::kFollow, "it is not a regular file"},
      {Path("link"), FinalLink::kRefuse, "it is a symbolic link, which is not followed here"},
      {Path("zero_link"), FinalLink::kRefuse, "it is a symbolic link, which is not followed here"},
  };
  for (const Case& c : cases) {
    auto [data, err] = ReadBoundedFile(c.path, 10, c.link, nullptr);
    ASSERT_TRUE(err) << c.path;
    EXPECT_NE(err.As<FileRefusedError>(), nullptr) << err.Text();
    EXPECT_EQ(err.Text(), "Refusing to read " + c.path + ": " + c.reason);
    EXPECT_EQ(data, "");
  }
}

TEST_F(BoundedReadTest, OtherFailuresAreTheSystemsOwn) {
  auto [data, err] = ReadBoundedFile(Path("missing"), 10, FinalLink::kRefuse, nullptr);
  EXPECT_TRUE(IsNotExist(err)) << err.Text();
  EXPECT_EQ(err.As<FileRefusedError>(), nullptr);
  EXPECT_THAT(err.Text(), HasSubstr(Path("missing")));
  auto [dir, dir_err] = ReadBoundedFile(dir_, 10, FinalLink::kFollow, nullptr);
  ASSERT_NE(dir_err.As<OsError>(), nullptr) << dir_err.Text();
  EXPECT_EQ(dir_err.As<OsError>()->sys_errno(), EISDIR);
}

}  // namespace
}  // namespace orvo::util
