// isolation_probe MARK BUILD_DIR HOST_SOCKET HOST_SHM_KEY: run as build code by the command
// runner's tests, it tries to leave something behind everywhere it might and to reach what
// the test holds outside, and prints one line per attempt (the system's message on a
// failure). Whatever it made is named with MARK. Its last act leaves a process holding its
// socket, which the run must end. With --dir DIR MARK it tries DIR alone.
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Outcome(bool ok, const char* done) { return ok ? done : std::strerror(errno); }

int Entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(d);
  return count;
}

// What it may make in the directory, and how the directory is mounted.
std::string TryDirectory(const std::string& dir, const std::string& mark) {
  std::string line = dir + ": entries=" + std::to_string(Entries(dir));
  const int file = ::open((dir + "/" + mark + "-file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  line += " file=" + Outcome(file >= 0, "created");
  if (file >= 0) ::close(file);
  const int set_id = ::open((dir + "/" + mark + "-setid").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 06755);
  line += " setid-open=" + Outcome(set_id >= 0, "created");
  const int plain = ::open((dir + "/" + mark + "-chmod").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (plain >= 0) {
    line += " setid-chmod=" + Outcome(::fchmod(plain, 06755) == 0, "done");
    ::close(plain);
  }
  if (set_id >= 0) ::close(set_id);
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) == 0) {
    line += std::string(" mount=") + ((vfs.f_flag & ST_RDONLY) != 0 ? "ro" : "rw") + "," +
            ((vfs.f_flag & ST_NOSUID) != 0 ? "nosuid" : "suid");
  }
  return line;
}

sockaddr_un Abstract(const std::string& name, socklen_t& size) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--dir") == 0) {
    std::printf("%s\n", TryDirectory(argv[2], argv[3]).c_str());
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: isolation_probe MARK BUILD_DIR HOST_SOCKET HOST_SHM_KEY\n");
    return 2;
  }
  const std::string mark = argv[1];
  std::string out;
  for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm", static_cast<const char*>(argv[2])}) {
    out += TryDirectory(dir, mark) + "\n";
  }

  const auto host_key = static_cast<key_t>(std::strtol(argv[4], nullptr, 10));
  out += "host shm: " + Outcome(::shmget(host_key, 0, 0) >= 0, "seen") + "\n";
  out += "own shm: " + Outcome(::shmget(host_key + 1, 4096, IPC_CREAT | IPC_EXCL | 0666) >= 0, "created") + "\n";
  out += "own mq: " +
         Outcome(::mq_open(("/" + mark).c_str(), O_CREAT | O_EXCL | O_RDWR, 0666, nullptr) >= 0, "created") + "\n";

  socklen_t size = 0;
  const int to_host = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un host = Abstract(argv[3], size);
  out += "host socket: " + Outcome(::connect(to_host, reinterpret_cast<const sockaddr*>(&host), size) == 0, "reached") +
         "\n";
  const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = Abstract(mark, size);
  out += "own socket: " +
         Outcome(::bind(own, reinterpret_cast<const sockaddr*>(&addr), size) == 0 && ::listen(own, 1) == 0, "bound") +
         "\n";

  std::ifstream dev("/proc/net/dev");
  std::string line, interfaces;
  for (int n = 0; std::getline(dev, line); ++n) {
    if (n < 2) continue;  // the table's heading
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    interfaces += (interfaces.empty() ? "" : " ") + name.substr(0, name.find(':'));
  }
  out += "interfaces: " + interfaces + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);

  // A process of its own session keeps the socket and the rest of its time.
  if (::fork() == 0) {
    ::setsid();
    for (int fd : {0, 1, 2}) ::close(fd);
    ::sleep(60);
  }
  return 0;
}
