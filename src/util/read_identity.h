// ReadIdentity: whose rights root reads a file with. An account that owns a directory on the
// way to a file (or a symbolic link met there) decides what that name leads to, so such a
// file is read with that account's rights: the account makes root read only what it could
// read itself. Only a process running as root narrows its reads; any other reads as itself.
// No state: any number of threads may use these at once; a switch of rights changes the
// calling thread alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::util {

/// The stand-in for "any account", used where a directory on the way is writable by group
/// or others: the overflow id that "nobody" has.
inline constexpr uid_t kAnyAccountId = 65534;

struct ReadIdentity {
  bool own = true;  // the process's own rights: no other account controls the way
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;    // the account's login name; "" when it has none
  std::string reason;  // why the way is the account's: "who owns /srv/db1"
  /// "the rights of orvodb (uid 105), who owns /srv/db1".
  std::string String() const;
};

/// The identity a file at the path must be read with. Its account decides what a name leads
/// to also in its own mount namespace, through /proc/<pid>/root, where its bind mounts put
/// any file or device under any name. The path is walked from / (a relative one from the
/// working directory) one name at a time without following a link blindly: each link's text
/// is read and walked in turn, so the directories holding links are met too. A directory or
/// link owned by an account other than root, or a root-owned directory writable by group or
/// others without the sticky bit (any account: kAnyAccountId), hands the way to that
/// account; in a sticky directory writable by others, the final file is its owner's, or any
/// account's when it has more than one name. The final link is followed only when
/// follow_final is set. A walk that cannot go on (a name missing) stops there: the open that
/// follows fails at the same place. The error, when two accounts control the way (or a
/// relative path's working directory is unknown), is why the path must not be read.
[[nodiscard]] Result<ReadIdentity> ReadIdentityFor(const std::string& path, bool follow_final);

/// Runs fn on the calling thread with the identity's effective ids and groups and no
/// effective capabilities (the real and saved ids stay root's), then restores the thread's
/// own; other threads keep their rights meanwhile (raw system calls: glibc's wrappers would
/// change every thread). fn runs as it is for the process's own identity. An identity that
/// cannot be taken is an error and fn does not run; one that cannot be given back ends the
/// process (the thread must not go on with the wrong rights). fn should touch files only:
/// nothing it logs may need root's rights.
[[nodiscard]] Error WithReadIdentity(const ReadIdentity& identity, const std::function<void()>& fn);

}  // namespace orvo::util
