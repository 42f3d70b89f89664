/*
 * Resolves an absolute path one name at a time through open descriptors, and succeeds only if each
 * place the TrustRule covers passes it. Walk does this for both CheckProgram, which keeps the
 * final descriptor together with the path as asked, and CheckDirectory, which keeps only the
 * error. FindSystemProgram settles on the first system directory that has the name and hands that
 * path to CheckProgram under the default rule. The first failure ends a walk, and the UniqueFd
 * owners close what it had opened.
 */
#include "util/checked_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "util/base/format.h"
#include "util/files.h"
#include "util/path_walk.h"

namespace orvo::util {
namespace {

// Whether the directory at `at` ("" for /) lies strictly above the trusted top.
bool AboveTrustedTop(const std::string& at, const TrustRule& rule) {
  const std::string top = CleanPath(rule.trusted_top);
  // The added slash limits the match to whole names: with top "/tmp/t1", "/tmp" lies above it, but
  // "/tm" and "/tmp/t1" itself do not. With top "/" nothing lies above, so the root is checked
  // too.
  return top != "/" && (at.empty() || top.starts_with(at + "/"));
}

Error Broken(const std::string& path, const std::string& at, const struct stat& st, const TrustRule& rule) {
  const std::string place = at.empty() ? "/" : at;
  if (st.st_uid != rule.owner) {
    return Error(std::make_shared<UntrustedPlace>(
        Sprintf("%v: %v is owned by uid %v, not by uid %v", path, place, static_cast<std::int64_t>(st.st_uid),
                static_cast<std::int64_t>(rule.owner)),
        place, st));
  }
  // The sticky bit makes no difference: 1777 is refused just as 0777 is, while 0755 passes.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return Error(
        std::make_shared<UntrustedPlace>(Sprintf("%v: %v is writable by group or others", path, place), place, st));
  }
  return nullptr;
}

// What a walk ends at.
enum class Target { kRegularFile, kDirectory };

// The walk of CheckProgram and CheckDirectory: the O_PATH descriptor of what the path
// resolves to, once every place on the way has passed the rule.
Result<UniqueFd> Walk(const std::string& path, const TrustRule& rule, Target want) {
  if (path.empty() || path[0] != '/') return {UniqueFd(), NewError(Sprintf("%v: not an absolute path", path))};
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return {UniqueFd(), OsErr("open", "/", errno)};
  std::string at;  // the resolved path of dir; "" is /
  struct stat st {};
  // Asks the open descriptor, not the name, so the answer is about the very directory that the
  // next openat starts from.
  const auto check_dir = [&]() -> Error {
    if (::fstat(dir.get(), &st) != 0) return OsErr("stat", at.empty() ? "/" : at, errno);
    return AboveTrustedTop(at, rule) ? nullptr : Broken(path, at, st, rule);
  };
  if (Error err = check_dir()) return {UniqueFd(), err};

  // A stack whose back is the next name. For /a/l/x with l linking to ../b, reading l leaves "..",
  // "b", "x" to be taken in that order, starting from /a.
  std::vector<std::string> todo;
  PushPathNames(path, todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    const std::string next_at = name == ".." ? WalkedParent(at) : at + "/" + name;
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the fstat and the
    // readlinkat with an empty name below both see this one link.
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return {UniqueFd(), OsErr("open", next_at, errno)};
    if (::fstat(next.get(), &st) != 0) return {UniqueFd(), OsErr("stat", next_at, errno)};
    if (S_ISLNK(st.st_mode)) {
      // Counted over the whole walk; without it a link that names itself would refill the stack
      // forever.
      if (++links > kMaxLinksPerLookup) return {UniqueFd(), OsErr("open", path, ELOOP)};
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) return {UniqueFd(), OsErr("readlink", next_at, errno)};
      target.resize(static_cast<std::size_t>(n));
      PushPathNames(target, todo);
      // A relative target goes on from dir, which still is the directory holding the link; an
      // absolute one starts again at the root.
      if (target.starts_with('/')) {
        dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) return {UniqueFd(), OsErr("open", "/", errno)};
        at.clear();
        if (Error err = check_dir()) return {UniqueFd(), err};
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      dir = std::move(next);
      at = next_at;
      if (Error err = check_dir()) return {UniqueFd(), err};
      continue;
    }
    // Names are left but this is no directory, so /a/file/x fails with ENOTDIR.
    if (!todo.empty()) return {UniqueFd(), OsErr("open", next_at + "/" + todo.back(), ENOTDIR)};
    if (want == Target::kDirectory) return {UniqueFd(), OsErr("open", next_at, ENOTDIR)};
    if (!S_ISREG(st.st_mode)) return {UniqueFd(), NewError(Sprintf("%v: %v is not a regular file", path, next_at))};
    if (Error err = Broken(path, next_at, st, rule)) return {UniqueFd(), err};
    return {std::move(next), nullptr};
  }
  // The names ran out on a directory, as for "/" or a path ending in "..".
  if (want == Target::kDirectory) return {std::move(dir), nullptr};
  return {UniqueFd(), NewError(Sprintf("%v: %v is not a regular file", path, at.empty() ? "/" : at))};
}

}  // namespace

UntrustedPlace::UntrustedPlace(std::string text, std::string place, const struct stat& st)
    : ErrorNode(std::move(text)), place_(std::move(place)), owner_(st.st_uid), mode_(st.st_mode) {}

Result<CheckedProgram> CheckProgram(const std::string& path, const TrustRule& rule) {
  auto [fd, err] = Walk(path, rule, Target::kRegularFile);
  if (err) return {{}, err};
  return {CheckedProgram(std::move(fd), path), nullptr};
}

Error CheckDirectory(const std::string& path, const TrustRule& rule) {
  return Walk(path, rule, Target::kDirectory).err;
}

Result<CheckedProgram> FindSystemProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) {
    return {{}, NewError(Sprintf("%v: not the name of a system program", Quote(name)))};
  }
  for (std::string_view dir : kSystemProgramDirs) {
    const std::string path = std::string(dir) + "/" + name;
    struct stat st {};
    // lstat also finds a link whose target is gone; that name then fails in CheckProgram instead
    // of being looked for further on.
    if (::lstat(path.c_str(), &st) != 0) continue;
    return CheckProgram(path);
  }
  std::string dirs;
  for (std::string_view dir : kSystemProgramDirs) dirs += (dirs.empty() ? "" : ":") + std::string(dir);
  return {{}, OsErr("exec", Sprintf("%v (looked for in %v)", name, dirs), ENOENT)};
}

}  // namespace orvo::util
