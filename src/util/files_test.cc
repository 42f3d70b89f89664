#include "util/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/unprivileged.h"

namespace orvo::util {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    char tmpl[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The unprivileged child must be able to reach the directory.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ::umask(old_umask_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string Contents(const std::string& path) {
    auto [data, err] = ReadFile(path, nullptr);
    EXPECT_FALSE(err) << err.String();
    return data;
  }
  std::string dir_;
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
  auto [data, err] = ReadFile(Path("missing"), nullptr);
  EXPECT_EQ(err.Text(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.Code(), 0);

  auto [d, dir_err] = ReadFile(dir_, nullptr);
  EXPECT_EQ(dir_err.Text(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(IsNotExist(dir_err));

  // A path through a regular file is "not a directory", which is not "does not exist".
  ASSERT_FALSE(WriteFile(Path("f"), "", FileMode{0644}, nullptr));
  auto [info, stat_err] = Stat(Path("f/x"), nullptr);
  EXPECT_EQ(stat_err.Text(), "stat " + Path("f/x") + ": not a directory");
  EXPECT_FALSE(IsNotExist(stat_err));
}

TEST_F(FilesTest, ExistenceTable) {
  ASSERT_FALSE(WriteFile(Path("file"), "", FileMode{0644}, nullptr));
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  struct Case {
    std::string name;
    bool exists, exists_err, is_dir, is_dir_err;
  };
  const Case cases[] = {
      {"file", true, false, false, false},  {"dir", true, false, true, false},
      {"missing", false, false, false, false}, {"dangling", false, false, false, false},
      {"file/x", true, true, false, true},
  };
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
      {"ReadFile", [&] { return Report(ReadFile(secret, nullptr).err); },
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
      {"EnsureDirExists",
       [&] { return Report(EnsureDirExists(FileMode{0755}, nullptr, dir_, "new", "sub")); },
       "Error making directory = " + Path("new/sub") + " with permissions = -rwxr-xr-x", false},
      {"CreateFileAndParentDirectories",
       [&] { return Report(CreateFileAndParentDirectories(Path("c"), FileMode{0755}, FileMode{0644}, nullptr).err); },
       "Error opening file = " + Path("c"), false},
      {"CreateFileAndParentDirectories in a new directory",
       [&] {
         return Report(CreateFileAndParentDirectories(Path("d/c"), FileMode{0755}, FileMode{0644}, nullptr).err);
       },
       "Error calling mkdirAll on " + Path("d/") + " with perm=-rwxr-xr-x", false},
      {"WriteFileAtomic",
       [&] { return Report(WriteFileAtomic(secret, "x", FileMode{0600}, ModeRule::kExact, nullptr)); },
       "Error writing file to " + secret, false},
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

// Files that hold secrets end with their mode even when they existed with a wider one.
TEST_F(FilesTest, SecretFilesEndWithTheirMode) {
  ASSERT_FALSE(WriteFile(Path("backup.new"), "old", FileMode{0644}, nullptr));
  ASSERT_EQ(::chmod(Path("backup.new").c_str(), 0666), 0);
  ASSERT_FALSE(WriteSecretFile(Path("backup.new"), "new", FileMode{0600}, nullptr));
  EXPECT_EQ(ModeOf(Path("backup.new")), 0600u);
  EXPECT_EQ(Contents(Path("backup.new")), "new");

  ASSERT_FALSE(EnsureDirExists(FileMode{0755}, nullptr, Path("k")));
  ASSERT_FALSE(WriteFile(Path("k/keyfile"), "old", FileMode{0644}, nullptr));
  auto [file, err] = CreateSecretFileAndParentDirectories(Path("k/keyfile"), FileMode{0700}, FileMode{0600}, nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(ModeOf(Path("k/keyfile")), 0600u);
  EXPECT_EQ(Contents(Path("k/keyfile")), "");
}

TEST_F(FilesTest, WriteFileAtomic) {
  const std::string path = Path("orvod-a.conf");
  ASSERT_FALSE(WriteFileAtomic(path, "one", FileMode{0777}, ModeRule::kKeepExisting, nullptr));
  EXPECT_EQ(ModeOf(path), 0755u);  // the umask applies to a new file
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
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    ++entries;
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp"))) << e.path();
  }
  EXPECT_EQ(entries, 2);

  // A path relative to the working directory is never used.
  Error rel = WriteFileAtomic("relative.conf", "x", FileMode{0644}, ModeRule::kExact, nullptr);
  EXPECT_THAT(rel.Text(), HasSubstr("Refusing to write relative.conf: not an absolute file path"));
  EXPECT_FALSE(std::filesystem::exists("relative.conf"));
}

TEST(PathTest, CleanAndJoin) {
  const std::pair<std::string, std::string> clean[] = {
      {"", "."}, {"/", "/"}, {"a//b/", "a/b"}, {"/a/./b/../c", "/a/c"}, {"/..", "/"},
      {"../a", "../a"}, {"a/../..", ".."}, {"/etc/orvodb/", "/etc/orvodb"},
  };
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

}  // namespace
}  // namespace orvo::util
