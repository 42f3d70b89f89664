#include "util/unprivileged_child.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/command_runner.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace unprivileged_child_test {

using std::chrono::milliseconds;

// The probe program, copied where build code sees it: a checkout under /tmp is hidden from it.
const std::string& IsolationProbe() {
  static test_support::TempDir dir("orvo-probe-", test_support::DirectoryBuildCodeSees());
  static const std::string path = [] {
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::copy_file(ORVO_ISOLATION_PROBE, dir.Path("isolation_probe"));
    return dir.Path("isolation_probe");
  }();
  return path;
}

// A directory everyone may write to, as the ones build code might leave something in. It
// lies where build code sees it, since build code gets a /tmp of its own.
class OpenDir {
 public:
  OpenDir() { ::chmod(tmp_.path().c_str(), 0777); }
  const std::string& path() const { return tmp_.path(); }

 private:
  test_support::TempDir tmp_{"orvo-isolation-", test_support::DirectoryBuildCodeSees()};
};

// The names in the directory that start with the mark.
std::vector<std::string> Marked(const std::string& dir, const std::string& mark) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    if (name.rfind(mark, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

std::string Text(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A listening abstract unix socket of this process's network namespace.
class AbstractSocket {
 public:
  explicit AbstractSocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), size) == 0 && ::listen(fd_, 1) == 0;
  }
  ~AbstractSocket() { ::close(fd_); }
  AbstractSocket(const AbstractSocket&) = delete;
  AbstractSocket& operator=(const AbstractSocket&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// Build code as root runs it tries to leave a file, a set-id file, an IPC object, a message
// queue, an abstract socket and a process behind, and to reach what this process holds:
// it sees every file system read-only and nosuid, its build directory included, gets empty
// temporary directories of its own, and nothing it made or reached is seen outside.
TEST(UnprivilegedChildTest, BuildCodeLeavesNothingAndSharesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give build code namespaces of its own";
  const OpenDir build;
  const std::string mark = "orvo-isolation-" + std::to_string(::getpid());
  const std::string host_name = mark + "-host";
  const AbstractSocket host_socket(host_name);
  ASSERT_TRUE(host_socket.listening());
  const key_t host_key = static_cast<key_t>(0x4f520000 + (::getpid() & 0xfffe));
  const int host_shm = ::shmget(host_key, 4096, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(host_shm, 0) << std::strerror(errno);
  std::ofstream(build.path() + "/present") << "a file the build already holds\n";

  test_support::LogCapture log;
  Command command{{IsolationProbe(), mark, build.path(), host_name, std::to_string(host_key)},
                  Capture::kStdoutAndStderr,
                  milliseconds(30000)};
  command.unprivileged = true;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  ::shmctl(host_shm, IPC_RMID, nullptr);
  EXPECT_FALSE(err) << err.Text();

  const std::string private_tmp = ": entries=0 file=created setid-open=created setid-chmod=done mount=rw,nosuid\n";
  EXPECT_EQ(out, "/tmp" + private_tmp + "/var/tmp" + private_tmp + "/dev/shm" + private_tmp + build.path() +
                     ": entries=1 file=Read-only file system setid-open=Read-only file system mount=ro,nosuid\n"
                     "host shm: No such file or directory\n"
                     "own shm: created\n"
                     "own mq: created\n"
                     "host socket: Connection refused\n"
                     "own socket: bound\n"
                     "interfaces: lo\n");
  for (const std::string dir : {"/tmp", "/var/tmp", "/dev/shm", build.path().c_str()}) {
    EXPECT_EQ(Marked(dir, mark), std::vector<std::string>{}) << dir;
  }
  EXPECT_LT(::shmget(host_key + 1, 0, 0), 0) << "its shared memory outlived it";
  EXPECT_EQ(::mq_open(("/" + mark).c_str(), O_RDONLY), static_cast<mqd_t>(-1)) << "its message queue outlived it";
  EXPECT_EQ(Text("/proc/net/unix").find("@" + mark + "\n"), std::string::npos) << "its socket is seen here";
  // Nothing refused, so nothing to say.
  EXPECT_EQ(log.MessagesAt(pelkin::Level::kDebug), std::vector<std::string>{});
}

// The library listing, a shell script that loads the program it lists, still works in a
// read-only tree with a /tmp of its own.
TEST(UnprivilegedChildTest, TheLibraryListingWorksInIsolation) {
  const int program = ::open("/bin/true", O_PATH | O_CLOEXEC);
  ASSERT_GE(program, 0);
  Command command{{"ldd", kArgFdPath}, Capture::kStdoutDropStderr, milliseconds(30000)};
  command.arg_fd = program;
  command.unprivileged = true;
  test_support::LogCapture log;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  ::close(program);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_NE(out.find("libc.so.6 => /"), std::string::npos) << out;
  if (::geteuid() == 0) {
    EXPECT_EQ(log.MessagesAt(pelkin::Level::kDebug), std::vector<std::string>{});
  }
}

long RefuseEveryNamespace(unsigned long) { return -EPERM; }

long RefuseTheNetwork(unsigned long flags) {
  if (flags == CLONE_NEWNET) return -EPERM;
  const long rc = ::syscall(SYS_unshare, flags);
  return rc == -1 ? -errno : rc;
}

// Where the kernel refuses a namespace, set-id modes are refused by a filter, whichever way
// build code asks for one, and the debug log names what was refused; plain modes still work.
TEST(UnprivilegedChildTest, WhereANamespaceIsRefusedSetIdModesAreRefused) {
  struct Case {
    const char* name;
    UnshareCall unshare;
    bool root_only;
    std::string dir_line;  // after the directory's name
    std::string refused;
  };
  const Case cases[] = {
      {"every namespace refused", RefuseEveryNamespace, false,
       ": entries=0 file=created setid-open=Operation not permitted setid-chmod=Operation not permitted mount=rw,suid",
       "unshare the mount namespace: operation not permitted; unshare the IPC namespace: operation not permitted; "
       "unshare the network namespace: operation not permitted"},
      {"the network namespace refused", RefuseTheNetwork, true,
       ": entries=0 file=Read-only file system setid-open=Operation not permitted mount=ro,nosuid",
       "unshare the network namespace: operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && ::geteuid() != 0) continue;
    const OpenDir dir;
    const std::string mark = "orvo-refused-" + std::to_string(::getpid());
    test_support::LogCapture log;
    SpawnCommandRunner runner(SystemIdSources(), c.unshare);
    Command command{{IsolationProbe(), "--dir", dir.path(), mark}, Capture::kStdoutAndStderr};
    command.unprivileged = true;
    const auto [out, err] = runner.Run(command);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out, dir.path() + c.dir_line + "\n");
    EXPECT_EQ(log.MessagesAt(pelkin::Level::kDebug),
              std::vector<std::string>{CommandString(command.argv) +
                                       " runs without the isolation the kernel refused (" + c.refused +
                                       "): what it leaves may outlive it, so set-uid and set-gid modes are refused "
                                       "to it"});
  }
}

// With the filter, every call that could make a set-id mode fails, and the same calls with
// plain modes work: the shell's chmod, and a new directory's and a device node's mode.
TEST(UnprivilegedChildTest, TheFilterRefusesEveryWayToASetIdMode) {
  const OpenDir dir;
  SpawnCommandRunner runner(SystemIdSources(), RefuseEveryNamespace);
  Command command{{"sh", "-c",
                   "cd \"$1\" && : >f && for mode in 755 4755 2755 u+s g+s 1777 o+w; do "
                   "chmod $mode f 2>/dev/null && echo \"$mode ok\" || echo \"$mode refused\"; done; "
                   "mkfifo -m 0644 p && echo fifo ok; mkfifo -m 4644 q 2>/dev/null || echo setuid fifo refused",
                   "sh", dir.path()},
                  Capture::kStdoutAndStderr};
  command.unprivileged = true;
  const auto [out, err] = runner.Run(command);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            "755 ok\n4755 refused\n2755 refused\nu+s refused\ng+s refused\n1777 ok\no+w ok\nfifo ok\n"
            "setuid fifo refused\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 01000u);
}

}  // namespace unprivileged_child_test
}  // namespace orvo::util
