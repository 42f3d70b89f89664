#include "util/bounded_read.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/files.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace bounded_read_test {

using ::testing::HasSubstr;

class BoundedReadTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& data) {
    EXPECT_FALSE(WriteFile(Path(name), data, FileMode{0644}, nullptr));
    return Path(name);
  }

  test_support::TempDir tmp_{"bounded_read_test."};
  const std::string dir_ = tmp_.path();
};

TEST_F(BoundedReadTest, ReadsRegularFilesUpToTheLimit) {
  const std::string at_limit = Write("at_limit", "0123456789");
  ASSERT_EQ(::symlink(at_limit.c_str(), Path("link").c_str()), 0);
  struct Case {
    std::string path;
    FinalLink link;
  };
  // clang-format off
  for (const Case& c : {Case{at_limit,     FinalLink::kFollow},
                        Case{at_limit,     FinalLink::kRefuse},
                        Case{Path("link"), FinalLink::kFollow}}) {
    // clang-format on
    auto [data, err] = ReadBoundedFile(c.path, 10, c.link, nullptr);
    EXPECT_FALSE(err) << c.path << ": " << err.Text();
    EXPECT_EQ(data, "0123456789") << c.path;
  }
  auto [empty, empty_err] = ReadBoundedFile(Write("empty", ""), 10, FinalLink::kFollow, nullptr);
  EXPECT_FALSE(empty_err);
  EXPECT_EQ(empty, "");
}

// The size the file's status gives only sizes the read: a /proc file says 0 and is read
// whole all the same.
TEST_F(BoundedReadTest, FilesThatUnderstateTheirSizeAreReadWhole) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  auto [data, err] = ReadBoundedFile("/proc/self/status", std::size_t{1} << 20, FinalLink::kFollow, nullptr);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_THAT(data, ::testing::StartsWith("Name:"));
  EXPECT_THAT(data, HasSubstr("\nPid:"));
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

// The names in a directory that were opened (for reading, writing or anything but O_PATH)
// since the watch began.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0) << dir;
  }
  ~OpenWatch() { ::close(fd_); }
  std::vector<std::string> Opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        names.emplace_back(e->len ? e->name : "");
        at += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A device or FIFO is never opened, so none can block, act on being opened or be read:
// the type is known before anything is opened for reading.
TEST_F(BoundedReadTest, DevicesAndFifosAreNeverOpened) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::vector<std::string> names = {"fifo"};
  // Copies of /dev/null and /dev/zero, so that no other process's opens are seen; where
  // device nodes cannot be made, the FIFO shows it alone.
  for (const auto& [name, minor] : {std::pair<std::string, unsigned>{"null", 3}, {"zero", 5}}) {
    if (::mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) names.push_back(name);
  }
  for (const std::string& name : std::vector<std::string>(names)) {
    ASSERT_EQ(::symlink(Path(name).c_str(), Path(name + "_link").c_str()), 0);
    names.push_back(name + "_link");
  }
  OpenWatch watch(dir_);
  for (const std::string& name : names) {
    for (FinalLink link : {FinalLink::kFollow, FinalLink::kRefuse}) {
      auto [data, err] = ReadBoundedFile(Path(name), 10, link, nullptr);
      EXPECT_NE(err.As<FileRefusedError>(), nullptr) << name << ": " << err.Text();
      EXPECT_EQ(data, "");
    }
  }
  EXPECT_THAT(watch.Opened(), ::testing::IsEmpty());
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    EXPECT_EQ(ReadBoundedFile(device, 10, FinalLink::kFollow, nullptr).err.Text(),
              std::string("Refusing to read ") + device + ": it is not a regular file");
  }
}

// Root reads a file that another account controls the way to with that account's rights:
// the account can make root read nothing it could not read itself.
TEST_F(BoundedReadTest, AnotherAccountsWayIsReadWithItsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as other accounts";
  const uid_t kAccount = 65534, kOtherAccount = 65533;
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Root's own: a directory only root may enter, and a file only root may read.
  ASSERT_EQ(::mkdir(Path("vault").c_str(), 0700), 0);
  const std::string secret = Write("vault/storage.bson", "ROOT-ONLY");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // The account's directory: its own file, and a link into the vault.
  ASSERT_EQ(::mkdir(Path("account").c_str(), 0755), 0);
  ASSERT_EQ(::chown(Path("account").c_str(), kAccount, kAccount), 0);
  ASSERT_EQ(::chown(Write("account/own", "mine").c_str(), kAccount, kAccount), 0);
  ASSERT_EQ(::chmod(Path("account/own").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("vault").c_str(), Path("account/data").c_str()), 0);
  // A root directory anyone may write into, and a sticky one holding a second name of the
  // root-only file besides root's own file.
  ASSERT_EQ(::mkdir(Path("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
  ASSERT_EQ(::link(secret.c_str(), Path("open/storage.bson").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(Write("sticky/roots", "root's").c_str(), 0600), 0);
  ASSERT_EQ(::link(secret.c_str(), Path("sticky/second_name").c_str()), 0);
  // Another account's directory behind a link in the first account's.
  ASSERT_EQ(::mkdir(Path("other").c_str(), 0755), 0);
  ASSERT_EQ(::chown(Path("other").c_str(), kOtherAccount, kOtherAccount), 0);
  ASSERT_EQ(::symlink(Path("other").c_str(), Path("account/other").c_str()), 0);
  ASSERT_EQ(::chown(Write("other/file", "x").c_str(), kOtherAccount, kOtherAccount), 0);

  struct Case {
    std::string name;
    std::string data;    // what is read; empty for a failure
    std::string reason;  // for a failure, why it is read with other rights, or why not at all
  };
  const std::string kNobody = "the rights of nobody (uid 65534), ";
  const Case kCases[] = {
      {"account/own", "mine", ""},
      {"sticky/roots", "root's", ""},
      {"vault/storage.bson", "ROOT-ONLY", ""},
      {"account/data/storage.bson", "", kNobody + "who owns " + Path("account")},
      {"open/storage.bson", "", kNobody + "as group or others may write into " + Path("open")},
      {"sticky/second_name", "",
       kNobody + "as anyone may have put " + Path("sticky/second_name") + " there as a second name of root's file"},
      {"account/other/file", "",
       "more than one account controls the way to it: uid 65534, who owns " + Path("account") +
           ", and uid 65533, who owns " + Path("other")},
  };
  for (const Case& c : kCases) {
    auto [data, err] = ReadBoundedFile(Path(c.name), 100, FinalLink::kRefuse, nullptr);
    EXPECT_EQ(data, c.data) << c.name;
    if (c.reason.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    } else if (err.As<FileRefusedError>()) {
      EXPECT_EQ(err.Text(), "Refusing to read " + Path(c.name) + ": " + c.reason) << c.name;
    } else {
      EXPECT_THAT(err.Text(), ::testing::EndsWith("Error reading file from " + Path(c.name) + " with " + c.reason +
                                                  " : open " + Path(c.name) + ": permission denied"));
      ASSERT_NE(err.As<ErrorWithCode>(), nullptr) << c.name;
      EXPECT_EQ(err.As<ErrorWithCode>()->code(), kPermissionErrorCode) << c.name;
    }
  }
  // Whether a name exists is asked with the same rights.
  auto [exists, exists_err] = FileExistsForReading(Path("account/data/storage.bson"), nullptr);
  EXPECT_THAT(exists_err.Text(), ::testing::EndsWith(": permission denied"));
  EXPECT_EQ(FileExistsForReading(Path("account/own"), nullptr).value, true);
  EXPECT_EQ(FileExistsForReading(Path("account/missing"), nullptr).value, false);
}

}  // namespace bounded_read_test
}  // namespace orvo::util
