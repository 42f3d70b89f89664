#include "util/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "util/bounded_read.h"
#include "util/testing/temp_dir.h"
#include "util/testing/unprivileged.h"

namespace orvo::util {
namespace files_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using test_support::ChildReport;
using test_support::kNobodyId;
using test_support::RunUnprivileged;

constexpr std::size_t kReadLimit = 1 << 20;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    // The unprivileged child must be able to reach the directory.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override { ::umask(old_umask_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Contents(const std::string& path) {
    auto [data, err] = ReadBoundedFile(path, kReadLimit, FinalLink::kFollow, nullptr);
    EXPECT_FALSE(err) << err.String();
    return data;
  }
  test_support::TempDir tmp_{"files_test."};
  const std::string dir_ = tmp_.path();
  // Trusts this test's user from the scratch directory down (/tmp above it is world-writable).
  const TrustRule rule_{::geteuid(), dir_};
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, WriteReadStatOpen) {
  const std::string path = Path("a");
  ASSERT_FALSE(WriteFile(path, "hello", FileMode{0640}, nullptr));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(Contents(path), "hello");

  // An existing file is truncated and keeps its mode.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_FALSE(WriteFile(path, "hi", FileMode{0755}, nullptr));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Contents(path), "hi");

  auto [info, serr] = Stat(path, nullptr);
  ASSERT_FALSE(serr);
  EXPECT_EQ(info.name, "a");
  EXPECT_EQ(info.Size(), 2);
  EXPECT_FALSE(info.IsDir());
  EXPECT_EQ(info.Mode(), FileMode{0600});

  auto [file, oerr] = Open(path, nullptr);
  ASSERT_FALSE(oerr);
  EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
  auto [text, rerr] = ReadAtMost(file, 10);
  EXPECT_FALSE(rerr);
  EXPECT_EQ(text, "hi");
  EXPECT_FALSE(file.Close());
}

TEST_F(FilesTest, FailuresKeepTheOsErrorAndItsErrno) {
  auto [data, err] = ReadBoundedFile(Path("missing"), kReadLimit, FinalLink::kFollow, nullptr);
  EXPECT_EQ(err.Text(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.Code(), 0);

  auto [d, dir_err] = ReadBoundedFile(dir_, kReadLimit, FinalLink::kFollow, nullptr);
  EXPECT_EQ(dir_err.Text(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(IsNotExist(dir_err));

  // A path through a regular file is "not a directory", which is not "does not exist".
  ASSERT_FALSE(WriteFile(Path("f"), "", FileMode{0644}, nullptr));
  auto [info, stat_err] = Stat(Path("f/x"), nullptr);
  EXPECT_EQ(stat_err.Text(), "stat " + Path("f/x") + ": not a directory");
  EXPECT_FALSE(IsNotExist(stat_err));
}

TEST_F(FilesTest, ListDirectoryGivesEveryNameButDots) {
  for (const char* name : {"b", ".hidden", "a"}) ASSERT_FALSE(WriteFile(Path(name), "", FileMode{0644}, nullptr));
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  const std::vector<std::string> want{".hidden", "a", "b", "sub"};
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };

  auto [by_path, path_err] = ListDirectory(dir_);
  ASSERT_FALSE(path_err) << path_err.String();
  EXPECT_EQ(sorted(by_path), want);

  // By descriptor, also an O_PATH one, twice: the listing never starts where another ended.
  const UniqueFd dirfd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dirfd.valid());
  for (int round = 0; round < 2; ++round) {
    auto [by_fd, fd_err] = ListDirectory(dirfd.get(), "shown");
    ASSERT_FALSE(fd_err) << fd_err.String();
    EXPECT_EQ(sorted(by_fd), want);
  }

  auto [none, missing_err] = ListDirectory(Path("missing"));
  EXPECT_EQ(missing_err.Text(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(missing_err));
  const UniqueFd file_fd(::open(Path("a").c_str(), O_RDONLY | O_CLOEXEC));
  auto [in_file, not_dir_err] = ListDirectory(file_fd.get(), "the file a");
  EXPECT_EQ(not_dir_err.Text(), "open the file a: not a directory");
}

TEST_F(FilesTest, ExistenceTable) {
  ASSERT_FALSE(WriteFile(Path("file"), "", FileMode{0644}, nullptr));
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  struct Case {
    std::string name;
    bool exists, exists_err, is_dir, is_dir_err;
  };
  // clang-format off
  const Case cases[] = {
      {"file",     true,  false, false, false},
      {"dir",      true,  false, true,  false},
      {"missing",  false, false, false, false},
      {"dangling", false, false, false, false},
      {"file/x",   true,  true,  false, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto [exists, err] = FileExists(Path(c.name), nullptr);
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.exists_err) << c.name;
    auto [is_dir, derr] = IsDir(Path(c.name), nullptr);
    EXPECT_EQ(is_dir, c.is_dir) << c.name;
    EXPECT_EQ(static_cast<bool>(derr), c.is_dir_err) << c.name;
    auto [dir_exists, eerr] = DirExists(Path(c.name), nullptr);
    EXPECT_EQ(dir_exists, is_dir) << c.name;
    EXPECT_EQ(eerr.Text(), derr.Text()) << c.name;
  }
}

// What an operation gave in the unprivileged child: "<code>|<flag>|<text>".
std::string Report(const Error& err, bool flag = false) {
  return std::to_string(err.Code()) + "|" + (flag ? "1" : "0") + "|" + err.Text();
}

TEST_F(FilesTest, PermissionFailuresHaveCode100) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the operations as another user";
  ASSERT_EQ(::mkdir(Path("closed").c_str(), 0700), 0);
  ASSERT_FALSE(WriteFile(Path("closed/x"), "", FileMode{0644}, nullptr));
  ASSERT_FALSE(WriteFile(Path("secret"), "s", FileMode{0600}, nullptr));
  const std::string closed = Path("closed/x"), secret = Path("secret");
  struct Case {
    const char* name;
    std::function<std::string()> op;
    std::string message;  // the message before the cause
    bool flag;
  };
  const Case cases[] = {
      {"ReadBoundedFile", [&] { return Report(ReadBoundedFile(secret, kReadLimit, FinalLink::kFollow, nullptr).err); },
       "Error reading file from " + secret, false},
      {"WriteFile", [&] { return Report(WriteFile(secret, "x", FileMode{0644}, nullptr)); },
       "Error writing file to " + secret, false},
      {"Open", [&] { return Report(Open(secret, nullptr).err); }, "Error opening " + secret, false},
      {"Stat", [&] { return Report(Stat(closed, nullptr).err); }, "Error stat'ing " + closed, false},
      {"FileExists",
       [&] {
         auto [exists, err] = FileExists(closed, nullptr);
         return Report(err, exists);
       },
       "Error stat'ing " + closed, true},
      {"EnsureDirExists", [&] { return Report(EnsureDirExists(FileMode{0755}, nullptr, dir_, "new", "sub")); },
       "Error making directory = " + Path("new/sub") + " with permissions = -rwxr-xr-x", false},
      {"CreateFileAndParentDirectories",
       [&] { return Report(CreateFileAndParentDirectories(Path("c"), FileMode{0755}, FileMode{0644}, nullptr).err); },
       "Error opening file = " + Path("c"), false},
      {"CreateFileAndParentDirectories in a new directory",
       [&] { return Report(CreateFileAndParentDirectories(Path("d/c"), FileMode{0755}, FileMode{0644}, nullptr).err); },
       "Error calling mkdirAll on " + Path("d/") + " with perm=-rwxr-xr-x", false},
      // The failure names the directory and the file to be replaced, not "." or a bare
      // temporary name.
      {"WriteFileAtomic",
       [&] { return Report(WriteFileAtomic(secret, "x", FileMode{0600}, ModeRule::kExact, nullptr)); },
       "Error writing file to " + secret + " : open " + dir_ + " (new file for " + secret + "): ", false},
  };
  for (const auto& c : cases) {
    ChildReport child = RunUnprivileged(c.op);
    ASSERT_TRUE(child.ran) << c.name << ": " << child.report;
    EXPECT_THAT(child.report, ::testing::StartsWith(std::string("100|") + (c.flag ? "1" : "0") + "|")) << c.name;
    EXPECT_THAT(child.report, HasSubstr(c.message)) << c.name;
    EXPECT_THAT(child.report, EndsWith("permission denied")) << c.name;
  }
  EXPECT_EQ(Contents(secret), "s");
  EXPECT_FALSE(FileExists(Path("c"), nullptr).value);
}

TEST_F(FilesTest, EnsureDirExists) {
  ASSERT_FALSE(EnsureDirExists(FileMode{0750}, nullptr, dir_, "", "a/b", "c"));
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0750u);
  EXPECT_EQ(ModeOf(Path("a")), 0750u);

  // An existing directory keeps its mode.
  ASSERT_FALSE(EnsureDirExists(FileMode{0700}, nullptr, Path("a/b/c")));
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0750u);

  ASSERT_FALSE(WriteFile(Path("f"), "", FileMode{0644}, nullptr));
  Error err = EnsureDirExists(FileMode{0755}, nullptr, Path("f"));
  EXPECT_THAT(err.Text(), EndsWith("Cannot ensure directory exists at " + Path("f") +
                                   " as there currently exists a non-directory file there"));
  EXPECT_EQ(err.Code(), 0);

  // Making a directory below a regular file is another failure, logged and uncoded.
  Error below = EnsureDirExists(FileMode{0755}, nullptr, Path("f"), "x");
  EXPECT_THAT(below.Text(), HasSubstr("not a directory"));
  EXPECT_EQ(below.Code(), 0);
}

TEST_F(FilesTest, CreateFileAndParentDirectories) {
  auto [file, err] = CreateFileAndParentDirectories(Path("x/y/key"), FileMode{0700}, FileMode{0600}, nullptr);
  ASSERT_FALSE(err) << err.String();
  EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_FALSE(file.Write("secret"));
  ASSERT_FALSE(file.Close());
  EXPECT_EQ(ModeOf(Path("x/y")), 0700u);
  EXPECT_EQ(ModeOf(Path("x/y/key")), 0600u);

  // An existing file is truncated and keeps its mode.
  ASSERT_EQ(::chmod(Path("x/y/key").c_str(), 0644), 0);
  auto [again, again_err] = CreateFileAndParentDirectories(Path("x/y/key"), FileMode{0700}, FileMode{0600}, nullptr);
  ASSERT_FALSE(again_err);
  EXPECT_EQ(Contents(Path("x/y/key")), "");
  EXPECT_EQ(ModeOf(Path("x/y/key")), 0644u);

  // A name without "/" skips the directory step.
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  auto [bare, bare_err] = CreateFileAndParentDirectories("bare", FileMode{0700}, FileMode{0640}, nullptr);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_FALSE(bare_err);
  EXPECT_EQ(ModeOf(Path("bare")), 0640u);
}

// A file that holds secrets ends with its mode even when it existed with a wider one.
TEST_F(FilesTest, SecretFileEndsWithItsMode) {
  ASSERT_FALSE(WriteFile(Path("backup.new"), "old", FileMode{0644}, nullptr));
  ASSERT_EQ(::chmod(Path("backup.new").c_str(), 0666), 0);
  ASSERT_FALSE(WriteSecretFile(Path("backup.new"), "new", FileMode{0600}, nullptr));
  EXPECT_EQ(ModeOf(Path("backup.new")), 0600u);
  EXPECT_EQ(Contents(Path("backup.new")), "new");
}

TEST_F(FilesTest, WriteFileAtomic) {
  const std::string path = Path("orvod-a.conf");
  ASSERT_FALSE(WriteFileAtomic(path, "one", FileMode{0755}, ModeRule::kKeepExisting, nullptr));
  EXPECT_EQ(ModeOf(path), 0755u);
  EXPECT_EQ(Contents(path), "one");

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_FALSE(WriteFileAtomic(path, "two", FileMode{0755}, ModeRule::kKeepExisting, nullptr));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(Contents(path), "two");

  ASSERT_FALSE(WriteFileAtomic(path, "three", FileMode{0600}, ModeRule::kExact, nullptr));
  EXPECT_EQ(ModeOf(path), 0600u);

  // A failed replacement leaves the old file and no temporary file behind.
  ASSERT_EQ(::mkdir(Path("taken").c_str(), 0755), 0);
  Error err = WriteFileAtomic(Path("taken"), "x", FileMode{0644}, ModeRule::kExact, nullptr);
  EXPECT_THAT(err.Text(), HasSubstr("rename"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"orvod-a.conf", "taken"}));

  // A path relative to the working directory is never used.
  Error rel = WriteFileAtomic("relative.conf", "x", FileMode{0644}, ModeRule::kExact, nullptr);
  EXPECT_THAT(rel.Text(), HasSubstr("Refusing to write relative.conf: not an absolute file path"));
  EXPECT_FALSE(std::filesystem::exists("relative.conf"));
}

// Created files and directories get the mode asked for, whatever the umask: a narrow one
// would lock the server's account out of its files, a wide one open them to everyone.
TEST_F(FilesTest, CreatedModesDoNotDependOnTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    const std::string sub = Path("d" + std::to_string(mask));
    ASSERT_FALSE(EnsureDirExists(FileMode{0755}, nullptr, sub, "a/b"));
    EXPECT_EQ(ModeOf(sub), 0755u);
    EXPECT_EQ(ModeOf(sub + "/a/b"), 0755u);
    // clang-format off
    for (const auto& [mode, rule] : {std::pair{0644u, ModeRule::kKeepExisting},
                                     std::pair{0755u, ModeRule::kKeepExisting},
                                     std::pair{0640u, ModeRule::kExact}}) {
      // clang-format on
      const std::string file = sub + "/f" + std::to_string(mode);
      ASSERT_FALSE(WriteFileAtomic(file, "x", FileMode{mode}, rule, nullptr));
      EXPECT_EQ(ModeOf(file), mode);
    }
  }
  ::umask(022);
}

// What stands at the path is judged by itself: a symbolic link or a file with another name
// passes neither owner nor mode on (the new file is a fresh one of the running user), and a
// kept mode never stays setuid, setgid, sticky or writable by group or others. The file a
// link leads to is left as it was. Afterwards an unprivileged user cannot change the file.
TEST_F(FilesTest, ReplacementDecidesFromTheEntryItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting files of another owner needs root";
  ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("init.d").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string& target, const std::string& other)> plant;
    unsigned want_mode;
  };
  auto nobody_file = [](const std::string& path, mode_t mode) {
    ASSERT_FALSE(WriteFile(path, "old", FileMode{0600}, nullptr));
    ASSERT_EQ(::chown(path.c_str(), kNobodyId, kNobodyId), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const Case cases[] = {
      {"symbolic link to a nobody-owned 0666 file",
       [&](const std::string& target, const std::string& other) {
         nobody_file(other, 0666);
         ASSERT_EQ(::symlink(other.c_str(), target.c_str()), 0);
       },
       0755},
      {"hard link to a nobody-owned 04777 file",
       [&](const std::string& target, const std::string& other) {
         nobody_file(other, 04777);
         ASSERT_EQ(::link(other.c_str(), target.c_str()), 0);
       },
       0755},
      {"nobody-owned 0666 file", [&](const std::string& target, const std::string&) { nobody_file(target, 0666); },
       0644},
      {"setuid, setgid and sticky", [&](const std::string& target, const std::string&) { nobody_file(target, 07755); },
       0755},
      {"group- and other-writable", [&](const std::string& target, const std::string&) { nobody_file(target, 0777); },
       0755},
      {"narrower mode kept", [&](const std::string& target, const std::string&) { nobody_file(target, 0700); }, 0700},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("init.d/orvod-" + std::to_string(i));
    const std::string other = Path("elsewhere/f" + std::to_string(i++));
    c.plant(target, other);
    struct stat other_before {};
    const bool has_other = ::lstat(other.c_str(), &other_before) == 0;

    ASSERT_FALSE(WriteFileAtomic(target, "#!/bin/sh\n", FileMode{0755}, ModeRule::kKeepExisting, nullptr));
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
    EXPECT_EQ(Contents(target), "#!/bin/sh\n");
    if (has_other) {
      struct stat other_after {};
      ASSERT_EQ(::lstat(other.c_str(), &other_after), 0);
      EXPECT_EQ(other_after.st_mode, other_before.st_mode);
      EXPECT_EQ(other_after.st_uid, kNobodyId);
      EXPECT_EQ(Contents(other), "old");
    }
    ChildReport child = RunUnprivileged([&] {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd >= 0 ? std::string("writable") : std::string(std::strerror(errno));
    });
    ASSERT_TRUE(child.ran) << child.report;
    EXPECT_EQ(child.report, std::strerror(EACCES));
  }
}

// The group asked for is set on the new file before it takes the file's place.
TEST_F(FilesTest, ReplacementTakesTheGroupAskedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
  const std::string path = Path("orvod-a.conf");
  ASSERT_FALSE(WriteFile(path, "old", FileMode{0644}, nullptr));
  ASSERT_EQ(::chown(path.c_str(), kNobodyId, kNobodyId), 0);
  ASSERT_FALSE(WriteFileAtomic(path, "new", FileMode{0640}, ModeRule::kExact, kNobodyId, nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kNobodyId);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A directory that someone else owns or may write into is refused, after resolving a link,
// with a message that names it and the fix; nothing is written and the directory is left
// as it is.
TEST_F(FilesTest, UnsafeDirectoriesAreRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    bool nobody_owns;
    std::string fault;  // empty for a safe directory
  };
  const Case cases[] = {
      {"0755", 0755, false, ""},
      {"0700", 0700, false, ""},
      {"world-writable", 0777, false, "it is writable by group or others (mode 0777)"},
      {"group-writable", 0775, false, "it is writable by group or others (mode 0775)"},
      {"other-writable", 0757, false, "it is writable by group or others (mode 0757)"},
      {"sticky and world-writable", 01777, false, "it is writable by group or others (mode 01777)"},
      {"owned by nobody", 0755, true, "it is owned by the user id 65534, not by root"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nobody_owns && ::geteuid() != 0) continue;
    const std::string real = Path("real" + std::to_string(i)), link = Path("link" + std::to_string(i++));
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.nobody_owns) {
      ASSERT_EQ(::chown(real.c_str(), kNobodyId, kNobodyId), 0);
    }
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    for (const std::string& dir : {real, link}) {
      const Error check = CheckSafeDirectory(dir, nullptr, rule_);
      const Error write = WriteFileAtomic(dir + "/orvod-a", "x", FileMode{0755}, ModeRule::kKeepExisting, nullptr);
      if (c.fault.empty()) {
        EXPECT_FALSE(check) << check.Text();
        EXPECT_FALSE(write) << write.Text();
        continue;
      }
      const std::string shown = dir == real ? real : link + " (a link to " + real + ")";
      EXPECT_EQ(check.Text(), "Refusing to write into " + shown + ": " + c.fault +
                                  "; make it a directory owned by root and not writable by group or others "
                                  "(chown root:root " +
                                  real + "; chmod go-w " + real + ")");
      EXPECT_THAT(write.Text(), HasSubstr("Refusing to write into"));
      EXPECT_THAT(write.Text(), HasSubstr(c.fault));
    }
    if (c.fault.empty()) continue;
    EXPECT_TRUE(std::filesystem::is_empty(real));
    EXPECT_EQ(ModeOf(real), static_cast<unsigned>(c.mode));
  }
  ASSERT_FALSE(WriteFile(Path("plain"), "", FileMode{0644}, nullptr));
  EXPECT_THAT(CheckSafeDirectory(Path("plain"), nullptr, rule_).Text(), HasSubstr("it is not a directory"));
  EXPECT_TRUE(IsNotExist(CheckSafeDirectory(Path("missing"), nullptr, rule_)));
}

// A sound directory below one that someone else owns or may write into is refused too:
// they could move it away and put their own in its place. A link counts where it leads.
TEST_F(FilesTest, DirectoriesOnTheWayToATargetAreChecked) {
  const bool root = ::geteuid() == 0;
  const std::string holder = Path("holder"), target = Path("holder/init.d"), link = Path("init.d");
  ASSERT_EQ(::mkdir(holder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_FALSE(CheckSafeDirectory(link, nullptr, rule_));
  std::string fault;
  if (root) {
    ASSERT_EQ(::chown(holder.c_str(), kNobodyId, kNobodyId), 0);
    fault = "is owned by the user id 65534, not by root";
  } else {
    ASSERT_EQ(::chmod(holder.c_str(), 0777), 0);
    fault = "is writable by group or others (mode 0777)";
  }
  const std::string rest = ", on the way to it, " + fault +
                           "; every directory from / down to it must be owned by root and not writable by group or "
                           "others (chown root:root " +
                           holder + "; chmod go-w " + holder + ")";
  EXPECT_EQ(CheckSafeDirectory(target, nullptr, rule_).Text(),
            "Refusing to write into " + target + ": " + holder + rest);
  EXPECT_EQ(CheckSafeDirectory(link, nullptr, rule_).Text(),
            "Refusing to write into " + link + " (a link to " + target + "): " + holder + rest);
  // From / down, the world-writable /tmp that holds the scratch directory is on the way.
  if (dir_.starts_with("/tmp/")) {
    EXPECT_THAT(CheckSafeDirectory(dir_, nullptr).Text(), HasSubstr(": /tmp, on the way to it, is writable"));
  }
}

// The suggested chown and chmod take the directory's name as one shell word: a name that
// someone who owns a directory on the way chose runs nothing when the fix is pasted; a name
// no paste can carry (a line feed) leaves the fix in words.
TEST_F(FilesTest, TheSuggestedFixQuotesTheDirectorysName) {
  const std::string odd = Path("x;touch P $(id)"), line = Path("a\nb");
  for (const std::string& dir : {odd, line}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  }
  EXPECT_THAT(
      CheckSafeDirectory(odd, nullptr, rule_).Text(),
      ::testing::EndsWith("not writable by group or others (chown root:root '" + odd + "'; chmod go-w '" + odd + "')"));
  EXPECT_THAT(CheckSafeDirectory(line, nullptr, rule_).Text(),
              ::testing::EndsWith("make it a directory owned by root and not writable by group or others"));
}

// The new file's name stays short, so any name that fits the file system can be replaced,
// and nothing but the file itself is left in the directory.
TEST_F(FilesTest, TheLongestNameCanBeReplaced) {
  const std::string name(255, 'n');
  ASSERT_FALSE(WriteFileAtomic(Path(name), "one", FileMode{0644}, ModeRule::kKeepExisting, nullptr));
  ASSERT_FALSE(WriteFileAtomic(Path(name), "two", FileMode{0644}, ModeRule::kKeepExisting, nullptr));
  EXPECT_EQ(Contents(Path(name)), "two");
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

// A write killed just before its rename leaves a short-named file; the next write of the
// same path removes it, and leaves other files alone.
TEST_F(FilesTest, TheNextWriteRemovesWhatAKilledWriteLeft) {
  const std::string path = Path("orvod-a.conf");
  ASSERT_FALSE(WriteFile(Path("orvod-b.conf"), "b", FileMode{0644}, nullptr));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Every rename kills the process, as a kill at that moment would.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_rename
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 3, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(3);
    }
    (void)WriteFileAtomic(path, "killed", FileMode{0644}, ModeRule::kKeepExisting, nullptr);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed at its rename: status " << status;
  ASSERT_EQ(Entries().size(), 2u) << "the killed write left nothing behind";

  ASSERT_FALSE(WriteFileAtomic(path, "a", FileMode{0644}, ModeRule::kKeepExisting, nullptr));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"orvod-a.conf", "orvod-b.conf"}));
  EXPECT_EQ(Contents(path), "a");
}

TEST(PathTest, CleanAndJoin) {
  // clang-format off
  const std::pair<std::string, std::string> clean[] = {
      {"",             "."},
      {"/",            "/"},
      {"a//b/",        "a/b"},
      {"/a/./b/../c",  "/a/c"},
      {"/..",          "/"},
      {"../a",         "../a"},
      {"a/../..",      ".."},
      {"/etc/orvodb/", "/etc/orvodb"},
  };
  // clang-format on
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath({"/etc", "orvodb", "a.conf"}), "/etc/orvodb/a.conf");
  EXPECT_EQ(JoinPath({"", "/etc/", "", "x/"}), "/etc/x");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST(FileModeTest, Symbolic) {
  EXPECT_EQ(FileMode{0755}.String(), "-rwxr-xr-x");
  EXPECT_EQ(FileMode{0600}.String(), "-rw-------");
  EXPECT_EQ(Sprintf("%v", FileMode{0}), "----------");
}

TEST(ExpandPathOrFakeItTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"%windir%\\system32", "C:\\Windows\\system32"},
      {"%ProgramFiles(x86)%\\x", "C:\\Program Files (x86)\\x"},
      {"%ProgramFiles%\\x", "C:\\Program Files\\x"},
      {"%WINDIR%\\x", "%WINDIR%\\x"},
      {"%FOO%", "%FOO%"},
      {"%SystemDrive%\\a;%SystemDrive%\\b", "C:\\a;C:\\b"},
      {"%CommonProgramFiles(x86)%", "C:\\Program Files (x86)\\Common Files"},
      {"/data/db", "/data/db"},
  };
  for (const auto& [in, want] : cases) {
    auto [out, err] = ExpandPathOrFakeIt(in);
    EXPECT_EQ(out, want) << in;
    EXPECT_FALSE(err);
  }
}

TEST(ReadAtMostTest, Bounds) {
  StringReader r1("abcdef");
  EXPECT_EQ(ReadAtMost(r1, 4).value, "abcd");
  StringReader r2("abc");
  auto [all, err] = ReadAtMost(r2, 100);
  EXPECT_EQ(all, "abc");
  EXPECT_FALSE(err);
  StringReader r3("abc");
  EXPECT_EQ(ReadAtMost(r3, 0).value, "");

  class Failing final : public Reader {
   public:
    Result<std::size_t> Read(char* buf, std::size_t) override {
      if (calls_++ == 0) {
        buf[0] = 'x';
        return {1, nullptr};
      }
      return {0, NewError("broken")};
    }

   private:
    int calls_ = 0;
  } failing;
  auto [part, perr] = ReadAtMost(failing, 10);
  EXPECT_EQ(part, "x");
  EXPECT_EQ(perr.Text(), "broken");
}

// The expected size only sizes the text: an input that grew or shrank since it was measured
// is read to its end all the same, and the ceiling still holds.
TEST(ReadAtMostTest, ExpectedSizeDoesNotBoundTheRead) {
  const std::string input(100000, 'x');
  struct Case {
    std::size_t n, expected, want;
  };
  const Case cases[] = {
      {200000, 100000, 100000},  // as measured
      {200000, 10, 100000},      // grew
      {200000, 150000, 100000},  // shrank
      {50000, 100000, 50000},    // beyond the ceiling
      {200000, ~std::size_t{0}, 100000},
  };
  for (const Case& c : cases) {
    StringReader reader(input);
    auto [data, err] = ReadAtMost(reader, c.n, c.expected);
    EXPECT_FALSE(err);
    EXPECT_EQ(data.size(), c.want) << c.expected;
  }
}

// The ceiling of a probe is 48 MiB; a small file must not cost that much memory.
TEST(ReadAtMostTest, MemoryFollowsTheDataNotTheCeiling) {
  constexpr std::size_t kCeiling = 48u << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20}) {
    StringReader reader(std::string(size, 'b'));
    auto [data, err] = ReadAtMost(reader, kCeiling);
    EXPECT_FALSE(err);
    EXPECT_EQ(data.size(), size);
    EXPECT_LE(data.capacity(), 2 * size + (std::size_t{64} << 10)) << size;
  }
}

TEST(SmallHelpersTest, HttpUriMinRename) {
  EXPECT_TRUE(IsHttp("http://x"));
  EXPECT_TRUE(IsHttp("https://x/y"));
  EXPECT_FALSE(IsHttp("HTTPS://x"));
  EXPECT_FALSE(IsHttp("/etc/orvodb"));
  EXPECT_FALSE(IsHttp("http:/x"));
  EXPECT_EQ(PathToFileUri("/tmp/a b"), "file:///tmp/a b");
  EXPECT_EQ(Min(7), 7);
  EXPECT_EQ(Min(3, 7, 1), 1);
  EXPECT_EQ(Min(-2, 5), -2);
  Error err = RenameWithOverwrite("/nonexistent/a", "/nonexistent/b");
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.Code(), 0);
}

}  // namespace files_test
}  // namespace orvo::util
