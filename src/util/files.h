// File helpers: the layer through which the system touches the file system (a whole file is
// read through the bounded reader, bounded_read.h). The basic operations (WriteFile, Stat,
// Open) pass failures through as the operating system reports them, except a permission
// failure, which becomes an unlogged error with code 100.
// Whether a failure means "does not exist" is asked of its errno (IsNotExist), never of its
// text. Every descriptor is opened close-on-exec. The helpers keep no state and may run in
// any number of threads at once; a File is used by one thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/error.h"
#include "util/base/io.h"
#include "util/base/unique_fd.h"
#include "util/checked_program.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// The nine permission bits. %v prints them symbolically: 0755 is "-rwxr-xr-x".
struct FileMode {
  std::uint32_t bits = 0;
  std::string String() const;
  friend bool operator==(const FileMode&, const FileMode&) = default;
};

/// An open file; closed when destroyed if Close was not called.
class File final : public Reader, public Writer {
 public:
  File() = default;
  File(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  ~File() override = default;

  bool IsOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& Name() const { return name_; }

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Error Write(std::string_view data) override;
  std::string Describe() const override { return name_; }
  /// Closes the descriptor; the close failure when there is one.
  Error Close();

 private:
  UniqueFd fd_;
  std::string name_;
};

/// The status of a path (symbolic links followed).
struct FileInfo {
  std::string name;  // the last element of the path
  struct stat st {};
  bool IsDir() const { return S_ISDIR(st.st_mode); }
  bool IsRegular() const { return S_ISREG(st.st_mode); }
  FileMode Mode() const { return FileMode{static_cast<std::uint32_t>(st.st_mode & 0777)}; }
  std::int64_t Size() const { return st.st_size; }
};

/// The failure says the path does not exist (an OS error with ENOENT).
bool IsNotExist(const Error& err);
/// The failure is an operating-system permission failure (EACCES or EPERM).
bool IsPermissionFailure(const Error& err);

/// Lexical clean: repeated separators collapse, "." parts go, ".." removes the part before
/// it, no separator trails; "" becomes ".".
std::string CleanPath(std::string_view path);
/// The non-empty parts joined with "/" and cleaned; "" when every part is empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

/// Opens for writing (created with mode when missing, truncated when present, keeping an
/// existing file's mode), writes all bytes and closes.
[[nodiscard]] Error WriteFile(const std::string& path, std::string_view data, FileMode mode, const DvtContext* ctx);
/// As WriteFile, for files that hold secrets: the file ends with exactly `mode` even when
/// it existed with a wider one.
[[nodiscard]] Error WriteSecretFile(const std::string& path, std::string_view data, FileMode mode,
                                    const DvtContext* ctx);
[[nodiscard]] Result<FileInfo> Stat(const std::string& path, const DvtContext* ctx);
/// Opens for reading only; the caller closes the file.
[[nodiscard]] Result<File> Open(const std::string& path, const DvtContext* ctx);

/// The names in the directory, "." and ".." left out, in the order the file system gives
/// them. Errors: "open <path>: ..." with no names; "readdir <path>: ..." with the names
/// read before the failure.
[[nodiscard]] Result<std::vector<std::string>> ListDirectory(const std::string& path);
/// As ListDirectory, for the directory open as dirfd (also O_PATH; left as it is), named
/// `shown` in errors.
[[nodiscard]] Result<std::vector<std::string>> ListDirectory(int dirfd, const std::string& shown);

/// (true, nil) when the status is taken; (false, nil) when the path does not exist;
/// (true, err) on any other failure. Test the error before the flag.
[[nodiscard]] Result<bool> FileExists(const std::string& path, const DvtContext* ctx);
/// (is a directory, nil), (false, nil) when missing, (false, err) on any other failure.
[[nodiscard]] Result<bool> IsDir(const std::string& path, const DvtContext* ctx);
[[nodiscard]] Result<bool> DirExists(const std::string& path, const DvtContext* ctx);

/// Makes the joined path and its missing parents with exactly mode, whatever the umask; an
/// existing directory is success and keeps its mode. A non-directory standing there is an
/// error.
[[nodiscard]] Error EnsureDirExistsPath(FileMode mode, const DvtContext* ctx, const std::string& path);
template <class... P>
[[nodiscard]] Error EnsureDirExists(FileMode mode, const DvtContext* ctx, const P&... parts) {
  return EnsureDirExistsPath(mode, ctx, JoinPath({std::string_view(parts)...}));
}

/// Makes the name's parent directories with dir_mode, then opens the name for reading and
/// writing (created with file_mode, or truncated keeping its mode); the caller closes it.
[[nodiscard]] Result<File> CreateFileAndParentDirectories(const std::string& name, FileMode dir_mode,
                                                          FileMode file_mode, const DvtContext* ctx);

/// Refuses a directory that could let someone else change what is written into it: after
/// resolving a symbolic link, one that is not a directory, is owned by neither root nor the
/// running user, or is writable by group or others; and one below any place that breaks
/// the rule on the way from / (or the rule's trusted top) down to it, each link followed
/// (CheckDirectory). The error (logged) names the directory (and what a link resolves to),
/// the place that broke the rule and how to fix it; nothing is changed.
[[nodiscard]] Error CheckSafeDirectory(const std::string& path, const DvtContext* ctx, const TrustRule& rule = {});

/// What mode a file replaced by WriteFileAtomic ends with. The entry standing at the path
/// is judged by itself (lstat): a symbolic link, or a file with more than one link, counts
/// as no file, so nothing is inherited through a link.
enum class ModeRule {
  kKeepExisting,  // a regular file's permission bits, at most 0755 (never setuid, setgid,
                  // sticky or writable by group or others); mode for a new file
  kExact,         // exactly mode, whether a file stood there or not
};
/// The group of a replaced file when none is given: the running user's.
inline constexpr gid_t kOwnGroup = static_cast<gid_t>(-1);
/// Replaces the file at an absolute path in one step: the bytes go to an unnamed file in the
/// same directory (a short hidden name where the file system has no unnamed files), which
/// gets its owner and mode explicitly, whatever the umask, is flushed to disk, named and
/// renamed over the path; a failure never leaves a half-written file in place of a good
/// one. The new file belongs to the running user and `group`, never to the replaced file's
/// owner. The directory must pass CheckSafeDirectory. A write killed before its rename
/// leaves at most the short name, which the next replacement of the same path removes.
/// Failures remove the new file; a permission failure has code 100.
[[nodiscard]] Error WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode, ModeRule rule,
                                    gid_t group, const DvtContext* ctx);
[[nodiscard]] inline Error WriteFileAtomic(const std::string& path, std::string_view data, FileMode mode, ModeRule rule,
                                           const DvtContext* ctx) {
  return WriteFileAtomic(path, data, mode, rule, kOwnGroup, ctx);
}

/// The path with the twelve Windows variables replaced by fixed default paths; the
/// environment is never read. The error is always null.
[[nodiscard]] Result<std::string> ExpandPathOrFakeIt(const std::string& path);
/// Reads until n bytes are read or the input ends (no failure, even at once); another
/// read failure gives the bytes read so far and the failure. `expected`, the size the input
/// is likely to have (a file's st_size), sizes the text at first; more or less input is
/// read all the same.
[[nodiscard]] Result<std::string> ReadAtMost(Reader& reader, std::size_t n, std::size_t expected = 0);
/// rename(2): replaces a file standing under new_path in one step. Failures as reported.
[[nodiscard]] Error RenameWithOverwrite(const std::string& old_path, const std::string& new_path);
/// The text begins with "http://" or "https://" (lower-case scheme).
bool IsHttp(std::string_view text);
/// "file://" and the unchanged path.
std::string PathToFileUri(std::string_view path);

template <class... I>
std::int64_t Min(std::int64_t x, I... rest) {
  ((x = static_cast<std::int64_t>(rest) < x ? static_cast<std::int64_t>(rest) : x), ...);
  return x;
}

}  // namespace orvo::util
