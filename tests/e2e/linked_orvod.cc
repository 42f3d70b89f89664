// A server program for one end-to-end scenario: it needs the planted library, which its
// RUNPATH finds in "$ORIGIN/../lib", and answers "--version" with the version.txt that lies
// beside it, as the fake server does.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

extern "C" int PlantedLibraryLoaded();

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "--version" || PlantedLibraryLoaded() != 1) return 2;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  std::ifstream version(dir + "version.txt");
  std::cout << version.rdbuf();
  return version ? 0 : 1;
}
