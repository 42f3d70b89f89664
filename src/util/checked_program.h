// CheckedProgram: a program file that root may run, because no other account can put
// another program in its place: it and every directory on the way to it are owned by the
// trusted owner and not writable by group or others. The file stays open, so a caller that
// runs it by descriptor (Command::exec_fd) runs the file that was checked whatever happens
// to the names meanwhile. CheckDirectory holds a directory that root writes into to the
// same rule.
// Checking keeps no state; a CheckedProgram is used by one thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/unique_fd.h"

namespace orvo::util {

class CheckedProgram {
 public:
  CheckedProgram() = default;
  CheckedProgram(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  /// An O_PATH descriptor of the checked file; -1 for an empty value.
  int fd() const { return fd_.get(); }
  /// The path as it was asked for.
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

/// Who must own what is run, and from where down the rule holds.
struct TrustRule {
  uid_t owner = 0;
  /// Directories above this one (on the resolved path) are not checked. "/" in the tool;
  /// tests give their own scratch directory, which lies in the world-writable /tmp.
  std::string trusted_top = "/";
};

/// The place on a resolved path that broke the rule, with its owner and mode; the error
/// kind of such a refusal (its text as told at CheckProgram).
class UntrustedPlace final : public ErrorNode {
 public:
  UntrustedPlace(std::string text, std::string place, const struct stat& st);
  std::string_view TypeName() const override { return "*util.UntrustedPlace"; }
  const std::string& place() const { return place_; }
  uid_t owner() const { return owner_; }
  mode_t mode() const { return mode_; }

 private:
  std::string place_;
  uid_t owner_;
  mode_t mode_;
};

/// The program at an absolute path, checked with every directory met on the way from / (each
/// symbolic link followed, so the directories holding the links are met too); the walk opens
/// each step from the one before (O_PATH, never following a link it has not read). The error
/// names the path and the place that broke the rule: "<path>: <place> is owned by uid N, not by
/// uid M", "<path>: <place> is writable by group or others", or a failure of the walk.
[[nodiscard]] Result<CheckedProgram> CheckProgram(const std::string& path, const TrustRule& rule = {});

/// The directory at an absolute path, checked as a program's directories are: every
/// directory from / down to it, each link followed. Errors as CheckProgram's, and the
/// "not a directory" failure of open when the path ends at anything else.
[[nodiscard]] Error CheckDirectory(const std::string& path, const TrustRule& rule = {});

/// The directories that helper programs (hostname, taskset, kinit, ...) come from, in
/// order; the caller's PATH is never read.
inline constexpr std::string_view kSystemProgramDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

/// The first of kSystemProgramDirs that holds the name, checked as above; a name with a
/// "/" is refused. A program that exists but breaks the rule is an error, not skipped.
[[nodiscard]] Result<CheckedProgram> FindSystemProgram(const std::string& name);

}  // namespace orvo::util
