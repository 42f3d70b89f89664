#include "kesh/testserver/private_names.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gnu/libc-version.h>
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

#include "util/base/unique_fd.h"

namespace orvo::kesh::testserver {
namespace {

util::Error SysFailure(const std::string& what) { return util::NewError(what + ": " + std::strerror(errno)); }

util::Error LoopbackUp() {
  const util::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return SysFailure("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ioctl(fd.get(), SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ioctl(fd.get(), SIOCSIFFLAGS, &ifr) == 0);
  return up ? nullptr : SysFailure("bringing the private loopback up");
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
util::Result<util::UniqueFd> SilentDnsServer() {
  util::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {{}, SysFailure("socket")};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(53);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return {{}, SysFailure("binding 127.0.0.1:53")};
  }
  return {std::move(fd), nullptr};
}

/// Adds the stand-in name source to the directory the C library's own file lies in, which
/// the dynamic loader searches: an overlay of a directory holding it over that one.
util::Error AddStandInSource(const std::string& dir) {
  Dl_info info{};
  // A function of the C library that no sanitizer's runtime puts one of its own in front of.
  if (dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr) {
    return util::NewError("cannot tell where the C library lies");
  }
  const std::string libdir = std::filesystem::path(info.dli_fname).parent_path().string();
  const std::string extra = dir + "/lib";
  std::error_code ec;
  std::filesystem::create_directory(extra, ec);
  std::filesystem::copy_file(ORVO_NSS_ORVOTEST, extra + "/libnss_orvotest.so.2", ec);
  if (ec) return util::NewError("copying the stand-in name source: " + ec.message());
  const std::string options = "lowerdir=" + extra + ":" + libdir;
  if (mount("overlay", libdir.c_str(), "overlay", MS_RDONLY, options.c_str()) != 0) {
    return SysFailure("mounting an overlay over " + libdir);
  }
  return nullptr;
}

util::Error Enter(const std::string& dir, const std::string& hosts, const std::string& sources) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return SysFailure("cannot make private mount and network namespaces");
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return SysFailure("making mounts private");
  if (util::Error err = LoopbackUp()) return err;
  if (util::Error err = Cover(dir, "/etc/hosts", hosts)) return err;
  if (util::Error err = Cover(dir, "/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n")) {
    return err;
  }
  if (sources.find("orvotest") != std::string::npos) {
    if (util::Error err = AddStandInSource(dir)) return err;
  }
  if (access("/etc/nsswitch.conf", F_OK) == 0) return Cover(dir, "/etc/nsswitch.conf", "hosts: " + sources + "\n");
  return nullptr;
}

}  // namespace

util::Error RunWithPrivateNames(const std::string& hosts, const std::function<void()>& fn, const std::string& sources) {
  char tmpl[] = "/tmp/orvo_test_names_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return SysFailure("mkdtemp");
  const std::string dir = tmpl;
  util::Error failure;
  // The namespaces die with the thread, and with any look-up thread started inside that
  // has not ended yet.
  std::thread([&] {
    if ((failure = Enter(dir, hosts, sources))) return;
    auto [dns, err] = SilentDnsServer();
    if ((failure = err)) return;
    fn();
  }).join();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return failure;
}

}  // namespace orvo::kesh::testserver
