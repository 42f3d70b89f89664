// For one end-to-end scenario: runs a program in a new session keyring that holds a key,
// as a login's session would. Usage: session_key_exec DESCRIPTION PROGRAM [ARG...]
// The key ("user" type, text "automation-password") keeps the kernel's default
// permissions: its possessors, that is the processes of this session, may read it.
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: session_key_exec DESCRIPTION PROGRAM [ARG...]\n");
    return 2;
  }
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "orvo-e2e-session") < 0) {
    std::perror("keyctl join");
    return 1;
  }
  const char kText[] = "automation-password";
  if (::syscall(SYS_add_key, "user", argv[1], kText, std::strlen(kText), KEY_SPEC_SESSION_KEYRING) < 0) {
    std::perror("add_key");
    return 1;
  }
  ::execv(argv[2], argv + 2);
  std::perror("exec");
  return 1;
}
