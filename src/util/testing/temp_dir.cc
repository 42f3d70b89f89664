/*
 * Makes a uniquely named directory for a test and deletes it with its owner, and picks a parent
 * directory that isolated build code can see too. An empty path_ marks a directory that was never
 * made, and the destructor then removes nothing.
 */
#include "util/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvo::util::test_support {

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, "") {}

TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string under = !parent.empty()          ? parent
                            : tmpdir && *tmpdir != 0 ? std::string(tmpdir)
                                                     : std::string("/tmp");
  std::string pattern = under + "/" + prefix + "XXXXXX";
  // mkdtemp rewrites the six X's inside pattern, so path_ may take it only after success.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string DirectoryBuildCodeSees() {
  std::error_code ignored;
  const std::string dir = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
  // The added slash keeps /tmpfoo/bin from matching /tmp, while /tmp/build does match.
  for (const std::string hidden : {"/tmp", "/var/tmp", "/dev/shm"}) {
    // A checkout under one of these is hidden from build code; /run is root's and seen.
    if (dir == hidden || dir.starts_with(hidden + "/")) return ::access("/run", W_OK) == 0 ? "/run" : dir;
  }
  return dir;
}

}  // namespace orvo::util::test_support
