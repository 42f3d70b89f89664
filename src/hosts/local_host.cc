#include "hosts/local_host.h"

#include <sys/utsname.h>

#include <cerrno>
#include <thread>

#include "util/base/format.h"
#include "util/base/trim_space.h"
#include "util/system.h"

namespace orvo::hosts {
namespace {

// Written only by InitHostname, on the start-up path before any reader exists.
std::string& LocalHostSlot() {
  static std::string& name = *new std::string();
  return name;
}

std::string& ShortHostSlot() {
  static std::string& name = *new std::string();
  return name;
}

util::Error OneTry(const HostnameSeams& seams) {
  auto [output, err] = util::GetHostname(*seams.runner);
  if (err) return util::NewError(util::Sprintf("Failed to get hostname -f : %v", err));
  // An empty name would match only processes without a host name and count as local in
  // the same-machine test: not a name, so the try fails.
  const std::string_view name = util::TrimSpace(output);
  if (name.empty()) {
    return util::NewError("Failed to get hostname -f : hostname -f printed no name");
  }
  LocalHostSlot() = std::string(name);
  auto [kernel, kernel_err] = seams.kernel_name();
  if (kernel_err) return util::NewError(util::Sprintf("Failed to get hostname: %v", kernel_err));
  ShortHostSlot() = kernel;
  return nullptr;
}

}  // namespace

const std::string& LocalHost() { return LocalHostSlot(); }
const std::string& ShortHost() { return ShortHostSlot(); }

HostnameSeams SystemHostnameSeams() {
  HostnameSeams seams;
  seams.kernel_name = []() -> util::Result<std::string> {
    utsname names{};
    if (uname(&names) != 0) return {"", util::NewError(util::SysErrorText(errno))};
    return {names.nodename, nullptr};
  };
  seams.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  return seams;
}

util::Error InitHostname(const HostnameSeams& seams) {
  std::chrono::seconds waited{0};
  std::chrono::seconds next{1};
  for (;;) {
    util::Error err = OneTry(seams);
    if (!err) return nullptr;
    if (waited >= std::chrono::seconds(60)) {
      return util::NewError(util::Sprintf(
          "%v; check that `hostname -f` prints this host's full name (usually from a line of /etc/hosts such as "
          "\"127.0.1.1 db1.example.com db1\")",
          err));
    }
    seams.sleep(next);
    waited += next;
    next *= 2;
  }
}

}  // namespace orvo::hosts
