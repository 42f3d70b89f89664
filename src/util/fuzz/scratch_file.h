// Fuzz support: one file in a private temporary directory that a fuzz target rewrites with
// each input, for readers that take a path. The directory goes when the process exits.
// One fuzzing thread only.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) {
    std::string dir = (std::filesystem::temp_directory_path() / "orvo_fuzz_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    Dirs().push_back(dir);
    static const bool cleanup = [] {
      std::atexit([] {
        for (const std::string& d : Dirs()) std::filesystem::remove_all(d);
      });
      return true;
    }();
    (void)cleanup;
    path_ = dir + "/" + name;
  }

  const std::string& path() const { return path_; }

  void Write(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  static std::vector<std::string>& Dirs() {
    static std::vector<std::string> dirs;
    return dirs;
  }
  std::string path_;
};

}  // namespace orvo::fuzz
