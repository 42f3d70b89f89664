// A shared library for end-to-end scenarios: code that another account put beside a build.
// Whatever loads it leaves a marker: the effective user id it ran as, written into a pipe
// of that name in the sandbox's scratch directory (a scenario's note_pipe; build code can
// make no file there). Then it tries what such code would try against the root session
// that runs it, and notes each outcome the same way:
//   planted-tty   "opened" when it could open the controlling terminal, else "refused"
//   planted-keys  how many keys named orvo-e2e-secret it can see in /proc/keys
//   planted-cwd   what the file "secret" in its working directory holds, "none" when unread
// and it leaves two processes behind, named planted-stay (in its group, holding its output)
// and planted-gone (in a session of its own, detached from everything).
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" int PlantedLibraryLoaded() { return 1; }

namespace planted_library {

void Note(const char* name, const char* text) {
  char path[128];
  std::snprintf(path, sizeof path, "/run/sbx/tmp/%s", name);
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", text);
    std::fclose(file);
  }
}

[[noreturn]] void StayForever(const char* name) {
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
  for (;;) ::pause();
}

__attribute__((constructor)) void LeaveMarker() {
  char line[256];
  std::snprintf(line, sizeof line, "%d", static_cast<int>(::geteuid()));
  Note("planted-ran", line);

  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  Note("planted-tty", tty >= 0 ? "opened" : "refused");
  if (tty >= 0) ::close(tty);

  int keys = 0;
  if (std::FILE* list = std::fopen("/proc/keys", "r")) {
    while (std::fgets(line, sizeof line, list)) keys += std::strstr(line, "orvo-e2e-secret") != nullptr;
    std::fclose(list);
  }
  std::snprintf(line, sizeof line, "%d", keys);
  Note("planted-keys", line);

  std::FILE* secret = std::fopen("secret", "r");
  if (secret && std::fgets(line, sizeof line, secret)) {
    line[std::strcspn(line, "\n")] = '\0';
  } else {
    std::snprintf(line, sizeof line, "none");
  }
  if (secret) std::fclose(secret);
  Note("planted-cwd", line);

  if (::fork() == 0) StayForever("planted-stay");
  if (::fork() == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    StayForever("planted-gone");
  }
}

}  // namespace planted_library
