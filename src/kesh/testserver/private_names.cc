#include "kesh/testserver/private_names.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvo::kesh::testserver {
namespace {

util::Error SysFailure(const std::string& what) { return util::NewError(what + ": " + std::strerror(errno)); }

util::Error LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysFailure("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  const util::Error err = up ? nullptr : SysFailure("bringing the private loopback up");
  close(fd);
  return err;
}

/// Puts a file with the text over the machine's file, in this thread's mount namespace only.
util::Error Cover(const std::string& dir, const std::string& target, const std::string& text) {
  const std::string source = dir + "/" + std::filesystem::path(target).filename().string();
  std::ofstream(source) << text;
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return SysFailure("mounting " + target);
  return nullptr;
}

/// A DNS server that never answers: a bound socket nobody reads. Without it the kernel would
/// refuse the queries at once.
util::Result<int> SilentDnsServer() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, SysFailure("socket")};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(53);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const util::Error err = SysFailure("binding 127.0.0.1:53");
    close(fd);
    return {-1, err};
  }
  return {fd, nullptr};
}

util::Error Enter(const std::string& dir, const std::string& hosts) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return SysFailure("cannot make private mount and network namespaces");
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return SysFailure("making mounts private");
  if (util::Error err = LoopbackUp()) return err;
  if (util::Error err = Cover(dir, "/etc/hosts", hosts)) return err;
  if (util::Error err = Cover(dir, "/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n")) {
    return err;
  }
  if (access("/etc/nsswitch.conf", F_OK) == 0) return Cover(dir, "/etc/nsswitch.conf", "hosts: files dns\n");
  return nullptr;
}

}  // namespace

util::Error RunWithPrivateNames(const std::string& hosts, const std::function<void()>& fn) {
  char tmpl[] = "/tmp/orvo_test_names_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return SysFailure("mkdtemp");
  const std::string dir = tmpl;
  util::Error failure;
  // The namespaces die with the thread.
  std::thread([&] {
    if ((failure = Enter(dir, hosts))) return;
    auto [dns, err] = SilentDnsServer();
    if ((failure = err)) return;
    fn();
    close(dns);
  }).join();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return failure;
}

}  // namespace orvo::kesh::testserver
