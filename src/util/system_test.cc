#include "util/system.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/files.h"
#include "util/testing/env_guard.h"
#include "util/testing/fake_runner.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace system_test {

// Also notes what a child would have found: the file handed over and the ticket cache.
class FakeRunner : public test_support::FakeRunner {
 public:
  using test_support::FakeRunner::FakeRunner;
  Result<std::string> Run(const Command& command) override {
    // The file a descriptor handed to the child refers to, and what the child reads there.
    struct stat st {};
    arg_file = command.arg_fd >= 0 && fstat(command.arg_fd, &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
    arg_bytes.clear();
    char buf[4096];
    for (ssize_t n; command.arg_fd >= 0 && (n = pread(command.arg_fd, buf, sizeof buf, arg_bytes.size())) > 0;) {
      arg_bytes.append(buf, static_cast<size_t>(n));
    }
    // What the ticket-cache variable was when the child would have started.
    const char* cache = std::getenv("KRB5CCNAME");
    cache_seen = cache ? std::optional<std::string>(cache) : std::nullopt;
    return test_support::FakeRunner::Run(command);
  }
  std::optional<std::string> cache_seen;
  std::optional<ino_t> arg_file;
  std::string arg_bytes;
};

class SystemTest : public ::testing::Test {
 protected:
  // As start-up would leave it, with a cache that is not the default.
  void SetUp() override {
    setenv("KRB5CCNAME", "FILE:/var/lib/other_cache", 1);
    ASSERT_FALSE(tmp_.path().empty());
    keytab_ = tmp_.path() + "/agent.keytab";
    ASSERT_FALSE(WriteFile(keytab_, std::string(64, 'k'), FileMode{0600}, nullptr));
  }
  std::vector<std::string> Lines() { return log_.Lines(); }
  ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  test_support::TempDir tmp_{"system_test."};
  std::string keytab_;
  test_support::LogCapture log_;
  test_support::EnvGuard env_guard_{{"KRB5CCNAME"}};  // as the test found it
};

TEST(OsInfoTest, IsThisBuildsPlatform) {
  const OsInfoResult info = OsInfo(nullptr);
  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_EQ(info.word_size, 64);
}

// Without /proc no child program can run: start-up says so at once rather than retrying
// `hostname -f` for a minute and blaming it.
TEST(CheckProcMountedTest, NamesTheMountPointAndHowToMountIt) {
  EXPECT_FALSE(CheckProcMounted()) << "this machine has /proc";
  for (const std::string not_proc : {"/", "/no/such/directory"}) {
    EXPECT_EQ(CheckProcMounted(not_proc).Text(),
              "The proc file system is not mounted at " + not_proc +
                  ": this tool needs it to run programs such as hostname and to read processes; mount it "
                  "(mount -t proc proc " +
                  not_proc + ") and run the tool again");
  }
}

TEST_F(SystemTest, GetHostnameGivesStandardOutputExactly) {
  FakeRunner runner("db1.example.com\n", nullptr);
  auto [name, err] = GetHostname(runner);
  EXPECT_FALSE(err);
  EXPECT_EQ(name, "db1.example.com\n");
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.commands[0].argv, (std::vector<std::string>{"hostname", "-f"}));
  // Standard error never becomes part of the name.
  EXPECT_EQ(runner.commands[0].capture, Capture::kStdout);
  EXPECT_GT(runner.commands[0].time_limit.count(), 0);
}

TEST_F(SystemTest, GetHostnameFailureIsPlainAndUnlogged) {
  FakeRunner runner("partial", ExitError::Exited(1));
  auto [name, err] = GetHostname(runner);
  EXPECT_EQ(name, "");
  EXPECT_EQ(err.Text(), "Failed to get local Hostname: output=partial, err=exit status 1");
  EXPECT_NE(err.As<PlainError>(), nullptr);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(SystemTest, RealGetHostnameEndsInALineFeed) {
  auto [name, err] = GetHostname();
  if (err) GTEST_SKIP() << "hostname -f fails on this machine: " << err.Text();
  ASSERT_GE(name.size(), 2u);
  EXPECT_EQ(name.back(), '\n');
}

// Stands in for the real runner with a hung program and a short limit: the child is
// killed and reaped before the call returns.
class HungChildRunner : public CommandRunner {
 public:
  Result<std::string> Run(const Command& command) override {
    limit_asked = command.time_limit;
    return DefaultCommandRunner().Run(
        Command{{"sh", "-c", "echo $$; exec sleep 60"}, command.capture, std::chrono::milliseconds(300)});
  }
  std::chrono::milliseconds limit_asked{0};
};

TEST_F(SystemTest, HungHostnameIsKilledAtItsTimeLimit) {
  HungChildRunner runner;
  auto [name, err] = GetHostname(runner);
  EXPECT_EQ(runner.limit_asked, kHostnameTimeLimit);
  const std::string prefix = "Failed to get local Hostname: output=";
  ASSERT_EQ(err.Text().rfind(prefix, 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("killed after time limit of 300ms"), std::string::npos) << err.Text();
  const pid_t child = std::atoi(err.Text().c_str() + prefix.size());
  ASSERT_GT(child, 0);
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(SystemTest, StartUpChoosesTheDefaultTicketCacheOnlyWhenUnsetOrEmpty) {
  struct Case {
    std::optional<std::string> before;
    std::string want;
  };
  const Case kCases[] = {
      {std::nullopt, "/run/drovant-krb5/krb5cc_vkq_drovant"},
      {"", "/run/drovant-krb5/krb5cc_vkq_drovant"},
      {"FILE:/var/lib/other_cache", "FILE:/var/lib/other_cache"},
  };
  for (const Case& c : kCases) {
    if (c.before) {
      setenv("KRB5CCNAME", c.before->c_str(), 1);
    } else {
      unsetenv("KRB5CCNAME");
    }
    EXPECT_FALSE(InitKerberosTicketCache());
    EXPECT_EQ(std::string(std::getenv("KRB5CCNAME")), c.want);
  }
}

// kinit reads a copy of the keytab's bytes through the descriptor it is handed, never the
// keytab by a name that could lead to another file by the time it runs.
TEST_F(SystemTest, KinitRunsAsASystemHelperWithTheCacheChosenAtStartUp) {
  FakeRunner runner("", nullptr);
  EXPECT_FALSE(Kinit("agent/host@REALM", keytab_, nullptr, runner));
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.commands[0].argv, (std::vector<std::string>{"kinit", "agent/host@REALM", "-k", "-t", kArgFdPath}));
  EXPECT_EQ(runner.arg_bytes, std::string(64, 'k'));
  ASSERT_TRUE(runner.arg_file);
  EXPECT_NE(*runner.arg_file, Inode(keytab_));
  EXPECT_EQ(runner.commands[0].capture, Capture::kStdoutAndStderr);
  EXPECT_EQ(runner.commands[0].time_limit, kKinitTimeLimit);
  EXPECT_EQ(runner.commands[0].pass_env, (std::vector<std::string>{"KRB5CCNAME", "KRB5_CONFIG"}));
  EXPECT_EQ(runner.cache_seen, "FILE:/var/lib/other_cache");
  EXPECT_TRUE(Lines().empty());
}

// A dialling thread never sets the variable: without the start-up choice kinit does not run.
TEST_F(SystemTest, KinitWithoutAStartUpChoiceFailsAndLeavesTheVariableAlone) {
  unsetenv("KRB5CCNAME");
  FakeRunner runner("", nullptr);
  Error err = Kinit("agent@REALM", keytab_, nullptr, runner);
  EXPECT_EQ(err.Text(),
            "Failed to set kerberos ticket cache : Failed to set KRB5CCNAME environment variable to "
            "/run/drovant-krb5/krb5cc_vkq_drovant : the ticket cache was not chosen at start-up");
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_EQ(std::getenv("KRB5CCNAME"), nullptr);
  EXPECT_EQ(Lines().size(), 2u);  // once by each wrapping
}

// Runs fn in a forked child with a private mount namespace and an empty tmpfs on /run, so
// that the default cache's directory can be made without touching the machine's own /run.
// The child's status: 0 when fn held, 77 when the namespace could not be made.
int InPrivateRun(const std::function<bool()>& fn) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      _exit(77);
    }
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The default cache named with or without its type prefix is the default: kinit finds its
// directory made, root-only.
TEST_F(SystemTest, KinitMakesTheDefaultCachesDirectoryForEitherFormOfItsName) {
  for (const std::string& cache : {std::string(kDefaultKerberosCache), "FILE:" + std::string(kDefaultKerberosCache)}) {
    SCOPED_TRACE(cache);
    const int status = InPrivateRun([&cache] {
      setenv("KRB5CCNAME", cache.c_str(), 1);
      const std::string keytab = "/run/agent.keytab";
      close(open(keytab.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      FakeRunner runner("", nullptr);
      if (Kinit("agent@REALM", keytab, nullptr, runner) || runner.commands.size() != 1) return false;
      struct stat st {};
      return lstat(std::string(kKerberosCacheDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             (st.st_mode & 07777) == 0700;
    });
    if (status == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
  }
}

// A run started with some of 0, 1 and 2 closed gets /dev/null there, and only there: the
// next file it opens lands above 2. Each case runs in a child, whose descriptors it may close.
TEST(StandardDescriptorsTest, ClosedOnesGetDevNullOpenOnesStay) {
  struct stat null_st {};
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The descriptors left open are the pipe's write end, told apart from /dev/null.
      for (int fd = 0; fd <= 2; ++fd) dup2(pipe_fds[1], fd);
      for (int fd : closed) close(fd);
      if (OpenClosedStandardDescriptors()) _exit(10);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) _exit(20 + fd);
        const bool is_null = S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev;
        const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (is_null != was_closed) _exit(30 + fd);
      }
      const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
      _exit(next > 2 ? 0 : 40);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The default cache's directory: made 0700 when missing, refused when anyone but root could
// have put or read something there.
TEST(RootOnlyDirectoryTest, MadeWhenMissingRefusedWhenOthersCouldReachIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own and chown the directories";
  test_support::TempDir tmp("rootonly_test.");
  ASSERT_FALSE(tmp.path().empty());
  const std::string& base = tmp.path();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    bool ok;
  };
  const Case kCases[] = {
      {"missing", [](const std::string&) {}, true},
      {"already 0700", [](const std::string& d) { mkdir(d.c_str(), 0700); }, true},
      {"open to others",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0755);
       },
       false},
      {"open to the group",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0710);
       },
       false},
      {"not root's",
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         (void)chown(d.c_str(), 65534, 65534);
       },
       false},
      {"a symlink to a good directory",
       [&base](const std::string& d) {
         mkdir((base + "/target").c_str(), 0700);
         (void)symlink((base + "/target").c_str(), d.c_str());
       },
       false},
      {"a file", [](const std::string& d) { close(open(d.c_str(), O_CREAT | O_WRONLY, 0600)); }, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string dir = base + "/d" + std::to_string(n++);
    c.prepare(dir);
    const mode_t old_umask = umask(0);  // the mode must not depend on it
    Error err = EnsureRootOnlyDirectory(dir);
    umask(old_umask);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    struct stat st {};
    if (c.ok) {
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    }
  }
}

TEST_F(SystemTest, KinitFailureQuotesPrincipalKeytabAndOutputAndIsLoggedOnce) {
  FakeRunner runner("kinit: Keytab contains no suitable keys for agent@REALM\n", ExitError::Exited(1));
  Error err = Kinit("agent@REALM", keytab_, nullptr, runner);
  EXPECT_EQ(err.Text(), "Error running `kinit agent@REALM -k -t " + keytab_ +
                            "`. "
                            "out=`kinit: Keytab contains no suitable keys for agent@REALM\n` : exit status 1");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[.error]"), std::string::npos);
}

TEST_F(SystemTest, KinitRefusesArgumentsThatWouldReadAsOptions) {
  const std::pair<const char*, const char*> kCases[] = {
      {"-V", "/etc/agent.keytab"},
      {"agent@REALM", "-c/tmp/stolen"},
  };
  for (const auto& [principal, keytab] : kCases) {
    FakeRunner runner("", nullptr);
    Error err = Kinit(principal, keytab, nullptr, runner);
    EXPECT_TRUE(err) << principal << " " << keytab;
    EXPECT_TRUE(runner.commands.empty());
  }
}

// The keytab comes from the document: kinit, run as root, is never pointed at anything but
// a regular file of a keytab's size, and looking at it never blocks.
TEST_F(SystemTest, KinitRefusesAKeytabThatIsNoRegularFileOfAKeytabsSize) {
  const std::string fifo = tmp_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = tmp_.path() + "/huge";
  ASSERT_FALSE(WriteFile(huge, "", FileMode{0600}, nullptr));
  ASSERT_EQ(truncate(huge.c_str(), kMaxKeytabBytes + 1), 0);
  const std::string largest = tmp_.path() + "/largest";
  ASSERT_FALSE(WriteFile(largest, "", FileMode{0600}, nullptr));
  ASSERT_EQ(truncate(largest.c_str(), kMaxKeytabBytes), 0);
  struct Case {
    std::string keytab;
    std::string refusal;  // empty: kinit runs
  };
  const Case kCases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {tmp_.path(), "is a directory"},
      {huge, "larger than the limit of " + std::to_string(kMaxKeytabBytes) + " bytes"},
      {tmp_.path() + "/missing", "no such file or directory"},
      {largest, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keytab);
    FakeRunner runner("", nullptr);
    Error err = Kinit("agent@REALM", c.keytab, nullptr, runner);
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(runner.commands.size(), 1u);
      continue;
    }
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(err.Text().rfind("Refusing to run kinit with keytab " + c.keytab + " : ", 0), 0u) << err.Text();
    EXPECT_NE(err.Text().find(c.refusal), std::string::npos) << err.Text();
  }
}

// A keytab named in a directory that another account owns is read with that account's
// rights: its link into a file only root may read is refused before kinit runs, while what
// the account may read itself reaches kinit.
TEST_F(SystemTest, KinitReadsAKeytabInAnotherAccountsDirectoryWithThatAccountsRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
  constexpr uid_t kAccount = 65534;
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string root_only = tmp_.Path("root.keytab");
  ASSERT_FALSE(WriteFile(root_only, "root's keys", FileMode{0600}, nullptr));
  const std::string readable = tmp_.Path("shared.keytab");
  ASSERT_FALSE(WriteFile(readable, "shared keys", FileMode{0644}, nullptr));
  const std::string account_dir = tmp_.Path("account");
  ASSERT_EQ(mkdir(account_dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(account_dir.c_str(), kAccount, kAccount), 0);
  ASSERT_EQ(symlink(root_only.c_str(), (account_dir + "/to-root").c_str()), 0);
  ASSERT_EQ(symlink(readable.c_str(), (account_dir + "/to-shared").c_str()), 0);
  struct Case {
    std::string keytab;
    std::string kinit_reads;  // empty: refused
  };
  const Case kCases[] = {
      {account_dir + "/to-root", ""},
      {account_dir + "/to-shared", "shared keys"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.keytab);
    FakeRunner runner("", nullptr);
    Error err = Kinit("agent@REALM", c.keytab, nullptr, runner);
    if (c.kinit_reads.empty()) {
      EXPECT_TRUE(runner.commands.empty());
      EXPECT_EQ(err.Text().rfind("Refusing to run kinit with keytab " + c.keytab + " : ", 0), 0u) << err.Text();
      EXPECT_NE(err.Text().find("the rights of nobody (uid 65534)"), std::string::npos) << err.Text();
      EXPECT_NE(err.Text().find("permission denied"), std::string::npos) << err.Text();
      continue;
    }
    EXPECT_FALSE(err) << err.Text();
    ASSERT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(runner.arg_bytes, c.kinit_reads);
  }
}

TEST(CurrentUserTest, LookupAndStartUpFindTheRealUser) {
  auto [user, err] = LookupCurrentUser();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(user.uid, std::to_string(getuid()));
  EXPECT_FALSE(user.username.empty());
  ASSERT_FALSE(InitCurrentUser());
  EXPECT_EQ(CurrentUser().username, user.username);
  EXPECT_EQ(CurrentUser().home_dir, user.home_dir);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Sha256HashTest, KnownDigests) {
  EXPECT_EQ(Hex(Sha256Hash("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256Hash("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hash(std::string("a\0b", 3)).size(), 32u);
}

}  // namespace system_test
}  // namespace orvo::util
