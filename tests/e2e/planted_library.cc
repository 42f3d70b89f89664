// A shared library for one end-to-end scenario: code that another account put beside a build.
// Whatever loads it leaves a marker: the effective user id it ran as, appended to a file in
// the sandbox's world-writable scratch directory.
#include <unistd.h>

#include <cstdio>

extern "C" int PlantedLibraryLoaded() { return 1; }

namespace planted_library {

__attribute__((constructor)) void LeaveMarker() {
  if (std::FILE* marker = std::fopen("/run/sbx/tmp/planted-ran", "a")) {
    std::fprintf(marker, "%d\n", static_cast<int>(::geteuid()));
    std::fclose(marker);
  }
}

}  // namespace planted_library
