// TempDir: a fresh directory for one test (or one fixture), made with mkdtemp under TMPDIR
// (or /tmp, or a given directory) and removed with all it holds when the object ends. Test support, linked by test
// binaries only; one object belongs to one thread.
#pragma once

#include <string>

namespace orvo::util::test_support {

class TempDir {
 public:
  /// Makes the directory; its name starts with prefix. A directory that cannot be made
  /// fails the running test and leaves path() empty.
  explicit TempDir(const std::string& prefix = "orvo_test_");
  /// The same under `parent` (TMPDIR or /tmp when empty).
  TempDir(const std::string& prefix, const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// A parent for directories that build code must see as they are, since it runs with a
/// /tmp, /var/tmp and /dev/shm of its own: the running test program's directory, or /run
/// where that lies in one of those.
std::string DirectoryBuildCodeSees();

}  // namespace orvo::util::test_support
