#include "util/read_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/account_lookup.h"
#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/path_walk.h"

namespace orvo::util {
namespace {

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The accounts met on the way, each with why it controls the way (from the first place).
class Controllers {
 public:
  void Note(uid_t uid, const std::string& reason) {
    if (std::none_of(found_.begin(), found_.end(), [&](const auto& f) { return f.first == uid; })) {
      found_.emplace_back(uid, reason);
    }
  }
  void NoteOwner(uid_t uid, const std::string& place) { Note(uid, "who owns " + (place.empty() ? "/" : place)); }
  // A directory (or link) decides what lies below it for its owner; a root-owned directory
  // that group or others may write lets anyone rename its entries, unless it is sticky.
  void NoteDirectory(const struct stat& st, const std::string& place) {
    if (st.st_uid != 0) {
      NoteOwner(st.st_uid, place);
    } else if (WritableByOthers(st) && !(st.st_mode & S_ISVTX)) {
      Note(kAnyAccountId, "as group or others may write into " + (place.empty() ? "/" : place));
    }
  }
  const std::vector<std::pair<uid_t, std::string>>& found() const { return found_; }

 private:
  std::vector<std::pair<uid_t, std::string>> found_;
};

std::string AccountText(uid_t uid) { return Sprintf("uid %v", static_cast<std::int64_t>(uid)); }

// Login name, primary group and groups of an account; an id without an entry (or whose
// look-up fails) gets the overflow group and no other.
ReadIdentity IdentityOf(uid_t uid, const std::string& reason) {
  ReadIdentity id;
  id.own = false;
  id.uid = uid;
  id.gid = kAnyAccountId;
  id.reason = reason;
  auto [entry, err] = AccountById(uid);
  if (err || !entry) return id;
  id.gid = entry->gid;
  id.name = std::move(entry->name);
  int n = 16;
  for (int tries = 0; tries < 8; ++tries) {
    id.groups.resize(static_cast<std::size_t>(n));
    int count = n;
    if (::getgrouplist(id.name.c_str(), id.gid, id.groups.data(), &count) >= 0) {
      id.groups.resize(static_cast<std::size_t>(count));
      return id;
    }
    n = std::max(count, n * 2);
  }
  id.groups = {id.gid};
  return id;
}

// The thread's own identity and capabilities, as saved before a switch.
struct ThreadRights {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
};

__user_cap_header_struct CapHeader() { return {_LINUX_CAPABILITY_VERSION_3, 0}; }

constexpr long kUnchanged = -1;

// Each call below changes the calling thread only: the kernel keeps credentials per thread,
// and these are the bare system calls, not glibc's wrappers, which repeat them on every
// thread of the process.
Error SetGroups(const std::vector<gid_t>& groups) {
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return OsErr("setgroups", "", errno);
  return nullptr;
}
// Only the effective id changes (and with it the file-system id): the real and saved ids
// stay root's, which is what lets the thread take its own identity back.
Error SetEffectiveGid(gid_t gid) {
  if (::syscall(SYS_setresgid, kUnchanged, gid, kUnchanged) != 0) return OsErr("setresgid", std::to_string(gid), errno);
  return nullptr;
}
Error SetEffectiveUid(uid_t uid) {
  if (::syscall(SYS_setresuid, kUnchanged, uid, kUnchanged) != 0) return OsErr("setresuid", std::to_string(uid), errno);
  return nullptr;
}
Error SetCaps(const __user_cap_data_struct* caps) {
  __user_cap_header_struct header = CapHeader();
  if (::syscall(SYS_capset, &header, caps) != 0) return OsErr("capset", "", errno);
  return nullptr;
}

Error SaveRights(ThreadRights* saved) {
  saved->euid = ::geteuid();
  saved->egid = ::getegid();
  const int n = ::getgroups(0, nullptr);
  if (n < 0) return OsErr("getgroups", "", errno);
  saved->groups.resize(static_cast<std::size_t>(n));
  if (::getgroups(n, saved->groups.data()) != n) return OsErr("getgroups", "", errno);
  __user_cap_header_struct header = CapHeader();
  if (::syscall(SYS_capget, &header, saved->caps) != 0) return OsErr("capget", "", errno);
  return nullptr;
}

// The account's effective ids, as the kernel then judges every access (a file's mode, and
// whether another process's /proc entries, its root among them, may be followed: also
// into a user namespace that the account made), and no effective capability.
Error TakeIdentity(const ReadIdentity& id) {
  if (Error err = SetGroups(id.groups)) return err;
  if (Error err = SetEffectiveGid(id.gid)) return err;
  if (Error err = SetEffectiveUid(id.uid)) return err;
  __user_cap_header_struct header = CapHeader();
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return OsErr("capget", "", errno);
  for (auto& c : caps) c.effective = 0;
  return SetCaps(caps);
}

// The effective uid first: it needs no capability while the saved one is root's, and the
// capabilities that setresgid and setgroups need come back with it.
void GiveBack(const ThreadRights& saved) {
  Error err = SetEffectiveUid(saved.euid);
  if (!err) err = SetCaps(saved.caps);
  if (!err) err = SetEffectiveGid(saved.egid);
  if (!err) err = SetGroups(saved.groups);
  if (err) {
    const std::string line = "fatal: cannot restore this thread's own rights after reading as another account: " +
                             err.Text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
  }
}

}  // namespace

std::string ReadIdentity::String() const {
  if (own) return "the process's own rights";
  const std::string who = name.empty() ? AccountText(uid)
                                       : Sprintf("%v (uid %v)", name, static_cast<std::int64_t>(uid));
  return Sprintf("the rights of %v, %v", who, reason);
}

Result<ReadIdentity> ReadIdentityFor(const std::string& path, bool follow_final) {
  if (::geteuid() != 0 || path.empty()) return {ReadIdentity{}, nullptr};
  std::string start = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return {{}, NewError(Sprintf("the working directory is unknown (%v)", OsErr("getcwd", "", errno)))};
    }
    start = std::string(cwd) + "/" + path;
  }

  Controllers controllers;
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string at;  // the walked path of dir; "" is /
  struct stat st {};
  struct stat dir_st {};
  if (dir.get() >= 0 && ::fstat(dir.get(), &dir_st) == 0) controllers.NoteDirectory(dir_st, "/");
  std::vector<std::string> todo;
  PushPathNames(start, todo);
  int links = 0;
  while (dir.get() >= 0 && !todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    const std::string next_at = name == ".." ? WalkedParent(at) : at + "/" + name;
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) {
      // A name missing where anyone may create it could be there, as a link, by the time
      // the file is opened.
      if (WritableByOthers(dir_st)) controllers.Note(kAnyAccountId, "as anyone may create " + next_at);
      break;
    }
    const bool last = todo.empty();
    if (S_ISLNK(st.st_mode)) {
      if ((last && !follow_final) || ++links > kMaxLinksPerLookup) break;
      if (st.st_uid != 0) controllers.NoteOwner(st.st_uid, next_at);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) break;
      target.resize(static_cast<std::size_t>(n));
      PushPathNames(target, todo);
      if (target.starts_with('/')) {
        dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || ::fstat(dir.get(), &dir_st) != 0) break;
        at.clear();
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      controllers.NoteDirectory(st, next_at);
      dir = std::move(next);
      dir_st = st;
      at = next_at;
      continue;
    }
    // A file's own owner counts only where anyone may put names: another account's file,
    // or a second name of a file it could not otherwise reach.
    if (last && WritableByOthers(dir_st) && (dir_st.st_mode & S_ISVTX)) {
      if (st.st_uid != 0) {
        controllers.NoteOwner(st.st_uid, next_at);
      } else if (st.st_nlink > 1) {
        controllers.Note(kAnyAccountId, "as anyone may have put " + next_at + " there as a second name of root's file");
      }
    }
    break;
  }

  const auto& found = controllers.found();
  if (found.empty()) return {ReadIdentity{}, nullptr};
  if (found.size() > 1) {
    return {
        {},
        NewError(Sprintf("more than one account controls the way to it: %v, %v, and %v, %v",
                         AccountText(found[0].first), found[0].second, AccountText(found[1].first), found[1].second))};
  }
  return {IdentityOf(found[0].first, found[0].second), nullptr};
}

Error WithReadIdentity(const ReadIdentity& identity, const std::function<void()>& fn) {
  if (identity.own) {
    fn();
    return nullptr;
  }
  ThreadRights saved;
  if (Error err = SaveRights(&saved)) return err;
  // The kernel makes a process whose effective ids change non-dumpable; the process is left
  // as it was once the thread has its own identity back.
  const int dumpable = ::prctl(PR_GET_DUMPABLE);
  // Root's rights come back however fn ends: a panic or a failed allocation is caught and
  // handled further up the same thread.
  struct Restore {
    const ThreadRights& saved;
    int dumpable;
    ~Restore() {
      GiveBack(saved);
      if (dumpable >= 0 && ::prctl(PR_GET_DUMPABLE) != dumpable) ::prctl(PR_SET_DUMPABLE, dumpable);
    }
  } restore{saved, dumpable};
  Error err = TakeIdentity(identity);
  if (!err) fn();
  return err;
}

}  // namespace orvo::util
