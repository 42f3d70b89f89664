// RunUnprivileged: runs a function in a forked child that has dropped to an unprivileged
// user, so that tests running as root can meet real permission failures. Test support,
// linked by test binaries only; call it from one thread while no other thread holds a lock
// the child may need.
#pragma once

#include <functional>
#include <string>

namespace orvo::util::test_support {

/// The account of "nobody" on Debian.
inline constexpr unsigned kNobodyId = 65534;

struct ChildReport {
  bool ran = false;    // the child dropped its privileges and ran the function
  std::string report;  // what the function returned, or why the child did not run it
};

/// Forks; the child drops its supplementary groups, group and user to uid/gid, runs fn and
/// sends back the text fn returns. Only a process running as root can drop to another user;
/// any other process runs fn as itself.
ChildReport RunUnprivileged(const std::function<std::string()>& fn, unsigned uid = kNobodyId, unsigned gid = kNobodyId);

}  // namespace orvo::util::test_support
