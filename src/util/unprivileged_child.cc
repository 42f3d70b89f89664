#include "util/unprivileged_child.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace orvo::util::child_detail {
namespace {

// The steps of an unprivileged child's start, named in the error when one fails.
enum ChildStep : int {
  kStepDescriptors,
  kStepSession,
  kStepDirectory,
  kStepKeyring,
  kStepGroups,
  kStepGid,
  kStepBoundingSet,
  kStepUid,
  kStepCapabilities,
  kStepNoNewPrivs,
  kStepExec
};
constexpr const char* kChildStepNames[] = {"dup",
                                           "setsid",
                                           "chdir /",
                                           "join a new session keyring",
                                           "setgroups",
                                           "setresgid",
                                           "drop capability bounding set",
                                           "setresuid",
                                           "capset",
                                           "set no_new_privs",
                                           "exec"};
static_assert(std::size(kChildStepNames) == kStepExec + 1, "a name for every step");

// What the child of an unprivileged command reads and, as it shares this process's memory
// until exec, where it leaves the step that failed.
struct ChildStart {
  const ChildPlan* plan;
  bool switch_account;
  uid_t id;  // the user and group id it switches to
  int failed_step = -1;
  int failed_errno = 0;
};

// The kernel's form of a signal action (rt_sigaction), for resetting a disposition.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// A system call, raw: the failure's number comes back instead of going to errno.
template <typename... Args>
long Sys(long number, Args... args) {
  const long rc = ::syscall(number, args...);
  return rc == -1 ? -errno : rc;
}

// The child of an unprivileged command, up to exec. It shares this process's memory (and
// runs on a stack of its own) while the thread that started it waits, so, as in
// posix_spawn, it touches no heap and no lock and calls the kernel only: the C library's
// wrappers might take locks or, for the credentials, try to reach threads that are not
// in this process. It returns only when a step failed, with the step noted in `start`.
int UnprivilegedChild(void* arg) {
  ChildStart& start = *static_cast<ChildStart*>(arg);
  const ChildPlan& plan = *start.plan;
  const auto fail = [&](ChildStep step, long rc) {
    start.failed_step = step;
    start.failed_errno = static_cast<int>(-rc);
    return 127;
  };
  // Every descriptor in play first goes above the ones placed below, so that no placement
  // overwrites one that is still to be placed.
  constexpr int kAbove = 10;
  const long null_fd = Sys(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(kStepDescriptors, null_fd);
  const long nul = Sys(SYS_fcntl, static_cast<int>(null_fd), F_DUPFD_CLOEXEC, kAbove);
  const long out = Sys(SYS_fcntl, plan.out_fd, F_DUPFD_CLOEXEC, kAbove);
  const long exe = plan.exec_fd < 0 ? 0 : Sys(SYS_fcntl, plan.exec_fd, F_DUPFD_CLOEXEC, kAbove);
  const long arg_fd = plan.arg_fd < 0 ? 0 : Sys(SYS_fcntl, plan.arg_fd, F_DUPFD_CLOEXEC, kAbove);
  for (long rc : {nul, out, exe, arg_fd}) {
    if (rc < 0) return fail(kStepDescriptors, rc);
  }
  // Whatever else is open (a descriptor this process inherited, or one some library opened
  // without close-on-exec) does not reach the program; placing a descriptor below clears
  // the flag again on its new number.
  if (Sys(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
    rlimit64 files{65536, 65536};
    Sys(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &files);
    for (rlim64_t fd = 3; fd < files.rlim_cur; ++fd) Sys(SYS_fcntl, static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  const auto place = [](long from, int to) { return Sys(SYS_dup3, static_cast<int>(from), to, 0); };
  long placed = place(nul, 0);
  if (placed >= 0) placed = place(out, 1);
  // Never this process's standard error, which may be root's terminal.
  if (placed >= 0) placed = place(plan.capture == Capture::kStdoutAndStderr ? out : nul, 2);
  if (placed >= 0 && plan.exec_fd >= 0) placed = place(exe, kChildExecFd);
  if (placed >= 0 && plan.arg_fd >= 0) placed = place(arg_fd, kChildArgFd);
  if (placed < 0) return fail(kStepDescriptors, placed);

  // Default dispositions: no handler of this process may run in the child, and an ignored
  // signal would otherwise stay ignored across exec. All signals stay blocked until exec.
  KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    Sys(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof default_action.mask);
  }

  // Nothing of the caller's session: no controlling terminal (a session of its own, which
  // is also its own process group), no working directory of root's, no keys of root's.
  if (long rc = Sys(SYS_setsid); rc < 0) return fail(kStepSession, rc);
  if (long rc = Sys(SYS_chdir, "/"); rc < 0) return fail(kStepDirectory, rc);
  // Joined while still root, so that the new keyring counts against root's quota, which
  // another process of the account cannot exhaust. A kernel without keys has none to share.
  if (long rc = Sys(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr); rc < 0 && rc != -ENOSYS) {
    return fail(kStepKeyring, rc);
  }

  if (start.switch_account) {
    const uid_t id = start.id;
    if (long rc = Sys(SYS_setgroups, 0, nullptr); rc < 0) return fail(kStepGroups, rc);
    if (long rc = Sys(SYS_setresgid, id, id, id); rc < 0) return fail(kStepGid, rc);
    // Needs CAP_SETPCAP, so before the user changes; EINVAL marks the first number past
    // the kernel's last capability.
    for (int cap = 0;; ++cap) {
      const long rc = Sys(SYS_prctl, PR_CAPBSET_DROP, cap, 0, 0, 0);
      if (rc == 0) continue;
      if (rc == -EINVAL) break;
      return fail(kStepBoundingSet, rc);
    }
    if (long rc = Sys(SYS_setresuid, id, id, id); rc < 0) return fail(kStepUid, rc);
  }
  // A kernel without ambient capabilities has none to clear.
  if (long rc = Sys(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); rc < 0 && rc != -EINVAL) {
    return fail(kStepCapabilities, rc);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (long rc = Sys(SYS_capset, &header, none); rc < 0) return fail(kStepCapabilities, rc);
  if (long rc = Sys(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); rc < 0) return fail(kStepNoNewPrivs, rc);

  const unsigned long none_blocked = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, &none_blocked, nullptr, sizeof none_blocked);
  return fail(kStepExec, Sys(SYS_execve, plan.path, plan.argv, plan.envp));
}

}  // namespace

// Starts the child the way posix_spawn does: it shares this process's memory and this
// thread waits until it has run the program (or failed to), so starting it copies nothing
// of this process, however large. As root it also gets a pid namespace of its own, whose
// end the kernel makes the end of everything in it, also of what left its session.
Result<StartedChild> StartUnprivileged(const ChildPlan& plan, bool switch_account, uid_t id,
                                       const std::string& program) {
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return {{}, OsErr("mmap", program, errno)};
  ChildStart start{&plan, switch_account, id};

  // No handler of this process may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int base_flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD;
  int pidfd = -1;
  pid_t pid = -1;
  int clone_errno = 0;
  for (int flags : {switch_account ? base_flags | CLONE_NEWPID : base_flags, base_flags}) {
    pid = ::clone(UnprivilegedChild, static_cast<char*>(stack) + kStackSize, flags, &start, &pidfd);
    clone_errno = errno;
    // Where no namespace may be made (a container without the right), the session's
    // process group is what ends with the probe.
    if (pid >= 0 || (flags & CLONE_NEWPID) == 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackSize);
  if (pid < 0) return {{}, OsErr("clone", program, clone_errno)};
  UniqueFd ended(pidfd);
  if (start.failed_step < 0) return {{pid, std::move(ended)}, nullptr};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {{}, OsErr(kChildStepNames[start.failed_step], program, start.failed_errno)};
}

}  // namespace orvo::util::child_detail
