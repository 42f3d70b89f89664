#include "util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>

#include "util/base/shell_word.h"
#include "util/base/write_all.h"

namespace orvo::util {
namespace {

int OsErrno(const Error& err) {
  if (const auto* os = err.As<OsError>()) return os->sys_errno();
  if (const auto* coded = err.As<ErrorWithCode>()) return OsErrno(coded->err());
  return 0;
}

// Unlogged code-100 error for a permission failure; any other failure unchanged.
Error CodePermission(Error err, const DvtContext* ctx, const char* message, const std::string& path) {
  if (!IsPermissionFailure(err)) return err;
  return UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, Fmt(message), path);
}

std::string BaseName(const std::string& path) {
  std::string clean = CleanPath(path);
  size_t slash = clean.rfind('/');
  return slash == std::string::npos || clean == "/" ? clean : clean.substr(slash + 1);
}

Error WriteFileImpl(const std::string& path, std::string_view data, FileMode mode, bool exact_mode,
                    const DvtContext* ctx) {
  static constexpr char kMessage[] = "Error writing file to %v";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.bits));
  if (!fd.valid()) return CodePermission(OsErr("open", path, errno), ctx, kMessage, path);
  File file(std::move(fd), path);
  Error err;
  if (exact_mode && ::fchmod(file.fd(), mode.bits) != 0) err = OsErr("chmod", path, errno);
  if (!err) err = file.Write(data);
  Error close_err = file.Close();
  if (!err) err = close_err;
  return err ? CodePermission(err, ctx, kMessage, path) : nullptr;
}

// Makes path and its missing parents; an existing directory is success.
Error MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? nullptr : OsErr("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MakeDirs(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return OsErr("mkdir", path, e);
  }
  // The umask narrows what mkdir gives; the mode asked for is the mode wanted.
  if (::chmod(path.c_str(), mode) != 0) return OsErr("chmod", path, errno);
  return nullptr;
}

// The directory maker: logs its intent, makes the directories, codes a permission failure
// and logs any other.
Error mkdirAll(FileMode mode, const DvtContext* ctx, const std::string& path) {
  Debugf(ctx, "Making directory %v with permissions %v", path, mode);
  Error err = MakeDirs(path, mode.bits);
  if (!err) return nullptr;
  if (IsPermissionFailure(err)) {
    return UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error making directory = %v with permissions = %v",
                                  path, mode);
  }
  return Errorf(ctx, err, "Error making directory = %v with permissions = %v", path, mode);
}

}  // namespace

std::string FileMode::String() const {
  std::string s = "-";
  static constexpr char kLetters[] = "rwx";
  for (int bit = 8; bit >= 0; --bit) {
    s += (bits >> bit) & 1 ? kLetters[(8 - bit) % 3] : '-';
  }
  return s;
}

Result<std::size_t> File::Read(char* buf, std::size_t n) {
  if (n == 0) return {0, nullptr};
  for (;;) {
    ssize_t k = ::read(fd_.get(), buf, n);
    if (k > 0) return {static_cast<size_t>(k), nullptr};
    if (k == 0) return {0, Eof()};
    if (errno != EINTR) return {0, OsErr("read", name_, errno)};
  }
}

Error File::Write(std::string_view data) { return WriteAll(fd_.get(), data, name_).err; }

Error File::Close() { return fd_.Close(name_); }

bool IsNotExist(const Error& err) { return OsErrno(err) == ENOENT; }

bool IsPermissionFailure(const Error& err) {
  int e = OsErrno(err);
  return e == EACCES || e == EPERM;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

Error WriteFile(const std::string& path, std::string_view data, FileMode mode, const DvtContext* ctx) {
  return WriteFileImpl(path, data, mode, false, ctx);
}

Error WriteSecretFile(const std::string& path, std::string_view data, FileMode mode, const DvtContext* ctx) {
  return WriteFileImpl(path, data, mode, true, ctx);
}

Result<FileInfo> Stat(const std::string& path, const DvtContext* ctx) {
  FileInfo info;
  if (::stat(path.c_str(), &info.st) != 0) {
    return {FileInfo{}, CodePermission(OsErr("stat", path, errno), ctx, "Error stat'ing %v", path)};
  }
  info.name = BaseName(path);
  return {std::move(info), nullptr};
}

Result<File> Open(const std::string& path, const DvtContext* ctx) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {File(), CodePermission(OsErr("open", path, errno), ctx, "Error opening %v", path)};
  return {File(std::move(fd), path), nullptr};
}

Result<bool> FileExists(const std::string& path, const DvtContext* ctx) {
  auto [info, err] = Stat(path, ctx);
  if (!err) return {true, nullptr};
  if (IsNotExist(err)) return {false, nullptr};
  return {true, err};
}

Result<bool> IsDir(const std::string& path, const DvtContext* ctx) {
  auto [info, err] = Stat(path, ctx);
  if (!err) return {info.IsDir(), nullptr};
  if (IsNotExist(err)) return {false, nullptr};
  return {false, err};
}

Result<bool> DirExists(const std::string& path, const DvtContext* ctx) { return IsDir(path, ctx); }

Error EnsureDirExistsPath(FileMode mode, const DvtContext* ctx, const std::string& path) {
  auto [info, err] = Stat(path, ctx);
  if (err && IsNotExist(err)) return mkdirAll(mode, ctx, path);
  if (err) return err;
  if (info.IsDir()) return nullptr;
  return UnLoggedErrorf(ctx, nullptr,
                        "Cannot ensure directory exists at %v as there currently exists a "
                        "non-directory file there",
                        path);
}

Result<File> CreateFileAndParentDirectories(const std::string& name, FileMode dir_mode, FileMode file_mode,
                                            const DvtContext* ctx) {
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = name.substr(0, slash + 1);
    if (auto [exists, err] = DirExists(dir, ctx); err) {
      return {File(), Errorf(ctx, err, "Error checking if %v exists", name)};
    }
    if (Error err = mkdirAll(dir_mode, ctx, dir)) {
      return {File(), Errorf(ctx, err, "Error calling mkdirAll on %v with perm=%v", dir, dir_mode)};
    }
  }
  Infof(ctx, "Creating file %v with permissions %v", name, file_mode);
  UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode.bits));
  if (fd.valid()) return {File(std::move(fd), name), nullptr};
  Error err = OsErr("open", name, errno);
  if (IsPermissionFailure(err)) {
    return {File(), UnLoggedErrorfWithCode(ctx, kPermissionErrorCode, err, "Error opening file = %v", name)};
  }
  return {File(), Errorf(ctx, err, "Error creating %v", name)};
}

namespace {

// Why a place owned by `owner` with `mode` breaks a rule that trusts only `trusted` (and
// root); empty when it does not.
std::string PlaceFault(uid_t owner, mode_t mode, uid_t trusted) {
  if (owner != 0 && owner != trusted) return Sprintf("is owned by the user id %v, not by root", owner);
  if (mode & (S_IWGRP | S_IWOTH)) {
    char octal[8];
    auto [end, ec] = std::to_chars(octal, octal + sizeof octal, mode & 07777, 8);
    return Sprintf("is writable by group or others (mode 0%v)", std::string_view(octal, end - octal));
  }
  return "";
}

// Why a directory, by its status, could let someone else change what is written into it;
// empty when it cannot.
std::string DirectoryFault(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  return PlaceFault(st.st_uid, st.st_mode, ::geteuid());
}

// The commands that give root a directory, as the refusal suggests pasting them; none where
// the path cannot be pasted (the words before them say the same).
std::string OwnerFix(const std::string& path) {
  if (!Pasteable(path)) return "";
  const std::string word = ShellWord(path);
  return Sprintf(" (chown root:root %v; chmod go-w %v)", word, word);
}

// The refusal of the directory at path for the fault of `place`, a directory on the way to
// it ("" for the directory itself).
Error UnsafeDirectory(const std::string& path, const std::string& fault, const std::string& place,
                      const DvtContext* ctx) {
  char resolved[PATH_MAX];
  std::string shown = path, fix = path;
  if (::realpath(path.c_str(), resolved) != nullptr && CleanPath(path) != resolved) {
    fix = resolved;
    shown = Sprintf("%v (a link to %v)", path, fix);
  }
  if (!place.empty() && place != fix) {
    return Errorf(ctx, nullptr,
                  "Refusing to write into %v: %v, on the way to it, %v; every directory from / down to it must be "
                  "owned by root and not writable by group or others%v",
                  shown, place, fault, OwnerFix(place));
  }
  return Errorf(ctx, nullptr,
                "Refusing to write into %v: it %v; make it a directory owned by root and not writable by group or "
                "others%v",
                shown, fault, OwnerFix(fix));
}

// The names of the directory open as fd (invalid: its open failed, with errno set).
Result<std::vector<std::string>> ListOpenDirectory(UniqueFd fd, const std::string& shown) {
  if (!fd.valid()) return {{}, OsErr("open", shown, errno)};
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
  if (!dir) return {{}, OsErr("open", shown, errno)};
  fd.release();  // the directory stream owns it now
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return {std::move(names), OsErr("readdir", shown, errno)};
  return {std::move(names), nullptr};
}

// A short name for the new file, the same prefix for every write of one target: a write
// killed before its rename leaves only a name the next write of that target recognises.
std::string TempPrefix(std::string_view base) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  auto [end, ec] = std::to_chars(hex, hex + 16, hash, 16);
  return ".tmp-" + std::string(hex, end) + "-";
}

// Removes what earlier writes of the same target left behind: regular files whose names
// carry its prefix. The directory is one that passed DirectoryFault, so nobody else plants
// entries in it. Failures are ignored; the write itself has succeeded.
void RemoveLeftovers(int dirfd, const std::string& prefix) {
  // A listing cut short by a failed read still names the leftovers it met.
  for (const std::string& name : ListDirectory(dirfd, "").value) {
    if (!name.starts_with(prefix)) continue;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dirfd, name.c_str(), 0);
    }
  }
}

// Where the new file of a replacement stands, for messages: the directory (dir, ending in
// "/"), the new file's name there (empty while it has none) and the file it replaces.
struct NewFile {
  std::string dir, name, target;
  std::string Shown() const { return (name.empty() ? CleanPath(dir) : dir + name) + " (new file for " + target + ")"; }
};

// The new file before it has a name: unnamed (O_TMPFILE) where the file system allows,
// else created under a fresh name. `*named` tells which.
Result<UniqueFd> OpenNewFile(int dirfd, const std::string& prefix, NewFile* file, bool* named) {
  int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  *named = false;
  if (fd >= 0) return {UniqueFd(fd), nullptr};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {{}, OsErr("open", file->Shown(), errno)};
  *named = true;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file->name = prefix + std::to_string(rd());
    fd = ::openat(dirfd, file->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return {{}, OsErr("open", file->Shown(), errno)};
  return {UniqueFd(fd), nullptr};
}

// Gives an unnamed file a fresh name in the directory.
Error NameNewFile(int fd, int dirfd, const std::string& prefix, NewFile* file) {
  std::random_device rd;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    file->name = prefix + std::to_string(rd());
    if (::linkat(fd, "", dirfd, file->name.c_str(), AT_EMPTY_PATH) == 0) return nullptr;
    if (errno == ENOENT || errno == EPERM) {
      // Without the capability for an empty path, the descriptor's /proc entry serves.
      if (::linkat(AT_FDCWD, proc.c_str(), dirfd, file->name.c_str(), AT_SYMLINK_FOLLOW) == 0) return nullptr;
    }
    if (errno != EEXIST) return OsErr("link", file->Shown(), errno);
  }
  return OsErr("link", file->Shown(), EEXIST);
}

// Owner, mode, bytes and a flush for the new file.
Error FillNewFile(int fd, std::string_view data, mode_t mode, gid_t group, const std::string& what) {
  if (::fchown(fd, ::geteuid(), group == kOwnGroup ? ::getegid() : group) != 0) return OsErr("chown", what, errno);
  if (::fchmod(fd, mode) != 0) return OsErr("chmod", what, errno);
  if (Error err = WriteAll(fd, data, what).err) return err;
  if (::fsync(fd) != 0) return OsErr("sync", what, errno);
  return nullptr;
}

}  // namespace

Error CheckSafeDirectory(const std::string& path, const DvtContext* ctx, const TrustRule& rule) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return CodePermission(OsErr("stat", path, errno), ctx, "Error stat'ing %v", path);
  }
  if (const std::string fault = DirectoryFault(st); !fault.empty()) return UnsafeDirectory(path, fault, "", ctx);
  // The directory itself is sound; whoever may change a directory on the way to it may
  // still move it away and put another in its place.
  const Error walk = CheckDirectory(path, rule);
  if (const auto* place = walk.As<UntrustedPlace>()) {
    std::string fault = PlaceFault(place->owner(), place->mode(), rule.owner);
    if (fault.empty()) fault = Sprintf("is owned by the user id %v, not by the user id %v", place->owner(), rule.owner);
    return UnsafeDirectory(path, fault, place->place(), ctx);
  }
  return walk;
}

Error WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode, ModeRule rule, gid_t group,
                      const DvtContext* ctx) {
  static constexpr char kMessage[] = "Error writing file to %v";
  if (path.empty() || path[0] != '/' || path.back() == '/') {
    return UnLoggedErrorf(ctx, nullptr, "Refusing to write %v: not an absolute file path", path);
  }
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const std::string base = path.substr(dir.size());
  const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return CodePermission(OsErr("open", dir, errno), ctx, kMessage, path);
  const int dirfd = dir_fd.get();
  struct stat st;
  if (::fstat(dirfd, &st) != 0) return OsErr("stat", dir, errno);
  if (const std::string fault = DirectoryFault(st); !fault.empty()) {
    return UnsafeDirectory(CleanPath(dir), fault, "", ctx);
  }

  // Only a regular file with no other name passes its mode on; nothing passes its owner on.
  mode_t new_mode = mode.bits;
  if (::fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (rule == ModeRule::kKeepExisting && S_ISREG(st.st_mode) && st.st_nlink == 1) new_mode = st.st_mode & 0755;
  } else if (errno != ENOENT) {
    return CodePermission(OsErr("lstat", path, errno), ctx, kMessage, path);
  }

  const std::string prefix = TempPrefix(base);
  NewFile tmp{dir, "", path};
  bool named = false;
  auto [new_fd, open_err] = OpenNewFile(dirfd, prefix, &tmp, &named);
  if (open_err) return CodePermission(open_err, ctx, kMessage, path);
  File file(std::move(new_fd), tmp.Shown());
  const int fd = file.fd();
  Error err = FillNewFile(fd, data, new_mode, group, file.Name());
  if (!err && !named) {
    err = NameNewFile(fd, dirfd, prefix, &tmp);
    named = !err;
  }
  Error close_err = file.Close();
  if (!err) err = close_err;
  if (!err && ::renameat(dirfd, tmp.name.c_str(), dirfd, base.c_str()) != 0) {
    err = OsErr("rename", dir + tmp.name + " " + path, errno);
  }
  if (err) {
    if (named) ::unlinkat(dirfd, tmp.name.c_str(), 0);
    return CodePermission(err, ctx, kMessage, path);
  }
  // The rename is durable only once the directory itself is on disk.
  if (::fsync(dirfd) != 0 && errno != EINVAL) return OsErr("sync", dir, errno);
  RemoveLeftovers(dirfd, prefix);
  return nullptr;
}

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  return ListOpenDirectory(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
}

Result<std::vector<std::string>> ListDirectory(int dirfd, const std::string& shown) {
  // A descriptor of its own, so that reading moves no position of dirfd's.
  return ListOpenDirectory(UniqueFd(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), shown);
}

Result<std::string> ExpandPathOrFakeIt(const std::string& path) {
  static const std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"%ALLUSERSPROFILE%", "C:\\ProgramData"},
      {"%CommonProgramFiles%", "C:\\Program Files\\Common Files"},
      {"%CommonProgramFiles(x86)%", "C:\\Program Files (x86)\\Common Files"},
      {"%CommonProgramW6432%", "C:\\Program Files\\Common Files"},
      {"%HOMEDRIVE%", "C:"},
      {"%ProgramData%", "C:\\ProgramData"},
      {"%ProgramFiles%", "C:\\Program Files"},
      {"%ProgramFiles(x86)%", "C:\\Program Files (x86)"},
      {"%ProgramW6432%", "C:\\Program Files"},
      {"%SystemDrive%", "C:"},
      {"%SystemRoot%", "C:\\Windows"},
      {"%windir%", "C:\\Windows"},
  };
  std::string out = path;
  for (const auto& [pattern, replacement] : kDefaults) {
    for (size_t pos = out.find(pattern); pos != std::string::npos; pos = out.find(pattern, pos + replacement.size())) {
      out.replace(pos, pattern.size(), replacement);
    }
  }
  return {std::move(out), nullptr};
}

Result<std::string> ReadAtMost(Reader& reader, std::size_t n, std::size_t expected) {
  // n is a ceiling (often tens of MiB), not a size: the text starts at the expected size and
  // one byte more, so the end is seen without growing, and grows with what arrives beyond.
  constexpr std::size_t kFirstChunk = 65536;
  std::string data(std::min(n, expected > 0 ? expected + 1 : kFirstChunk), '\0');
  std::size_t got = 0;
  Error failure;
  while (got < n) {
    if (got == data.size()) data.resize(std::min(n, std::max(2 * data.size(), kFirstChunk)));
    auto [k, err] = reader.Read(data.data() + got, data.size() - got);
    got += k;
    if (err.SameAs(Eof())) break;
    if (err) {
      failure = err;
      break;
    }
  }
  data.resize(got);
  return {std::move(data), failure};
}

Error RenameWithOverwrite(const std::string& old_path, const std::string& new_path) {
  if (::rename(old_path.c_str(), new_path.c_str()) != 0) {
    return OsErr("rename", old_path + " " + new_path, errno);
  }
  return nullptr;
}

bool IsHttp(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string PathToFileUri(std::string_view path) { return "file://" + std::string(path); }

}  // namespace orvo::util
