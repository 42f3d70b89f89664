#include "util/unprivileged_child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace orvo::util::child_detail {
namespace {

// The steps of an unprivileged child's start, named in the error when one fails.
enum ChildStep : int {
  kStepDescriptors,
  kStepSession,
  kStepKeyring,
  kStepMountNamespace,
  kStepPropagation,
  kStepReadOnly,
  kStepPrivateTmp,
  kStepIpcNamespace,
  kStepNetworkNamespace,
  kStepDirectory,
  kStepGroups,
  kStepGid,
  kStepBoundingSet,
  kStepUid,
  kStepCapabilities,
  kStepNoNewPrivs,
  kStepSeccomp,
  kStepExec
};
constexpr const char* kChildStepNames[] = {"dup",
                                           "setsid",
                                           "join a new session keyring",
                                           "unshare the mount namespace",
                                           "make the mounts private",
                                           "make every mount read-only and nosuid",
                                           "mount an empty private tmpfs",
                                           "unshare the IPC namespace",
                                           "unshare the network namespace",
                                           "chdir /",
                                           "setgroups",
                                           "setresgid",
                                           "drop capability bounding set",
                                           "setresuid",
                                           "capset",
                                           "set no_new_privs",
                                           "install the seccomp filter",
                                           "exec"};
static_assert(std::size(kChildStepNames) == kStepExec + 1, "a name for every step");

// What the child of an unprivileged command reads and, as it shares this process's memory
// until exec, where it leaves the step that failed.
struct ChildStart {
  const ChildPlan* plan;
  bool switch_account;
  uid_t id;  // the user and group id it switches to
  UnshareCall unshare;
  const sock_fprog* set_id_filter;
  int failed_step = -1;
  int failed_errno = 0;
  // The isolation steps the kernel refused, at most one per namespace.
  int refused_steps[3] = {};
  int refused_errnos[3] = {};
  int refused = 0;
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

long RawUnshare(unsigned long flags) { return Sys(SYS_unshare, flags); }

// How a kernel or a container says that it grants no such namespace or mount change; any
// other failure stops the start.
bool Refused(long rc) { return rc == -EPERM || rc == -EINVAL || rc == -ENOSYS || rc == -EACCES; }

// The size each private temporary directory may reach; a probe needs none of it.
constexpr char kPrivateTmpOptions[] = "mode=1777,size=16m,nr_inodes=4096";

// The filter that refuses set-uid and set-gid modes where the kernel grants no read-only
// tree: every call that sets a mode (chmod, fchmod, fchmodat, fchmodat2; open, openat,
// creat with O_CREAT or O_TMPFILE; mknod, mknodat) fails with EPERM when it holds S_ISUID or
// S_ISGID, openat2 and io_uring_setup (whose modes a filter cannot see) with ENOSYS, and a
// call of another architecture's table kills the process.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the set-id filter knows x86-64 and arm64 only"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the filter reads an argument's low half first");
constexpr long kFchmodat2 = 452;  // the same number in every table; older headers lack it

sock_filter Stmt(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
  return sock_filter{code, jt, jf, k};
}
std::uint32_t ArgLow(int arg) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * static_cast<unsigned>(arg));
}

std::vector<sock_filter> BuildSetIdFilter() {
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | EPERM;
  constexpr std::uint32_t kMissing = SECCOMP_RET_ERRNO | ENOSYS;
  constexpr std::uint32_t kSetId = S_ISUID | S_ISGID;
  constexpr std::uint32_t kCreates = O_CREAT | (O_TMPFILE & ~O_DIRECTORY);
  std::vector<sock_filter> f{
      Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
#if defined(__x86_64__)
  // The x32 table shares the architecture's mark.
  f.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  f.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, __X32_SYSCALL_BIT, 0, 1));
  f.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
  // A call whose mode is argument `mode`, and, where `flags` is not -1, only when that
  // argument asks for a file to be made.
  const auto mode_call = [&](long nr, int flags, int mode) {
    f.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    f.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, flags < 0 ? 4 : 7));
    if (flags >= 0) {
      f.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(flags)));
      f.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, kCreates, 1, 0));
      f.push_back(Stmt(BPF_RET | BPF_K, kAllow));
    }
    f.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(mode)));
    f.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, kSetId, 0, 1));
    f.push_back(Stmt(BPF_RET | BPF_K, kDeny));
    f.push_back(Stmt(BPF_RET | BPF_K, kAllow));
  };
#ifdef __NR_chmod
  mode_call(__NR_chmod, -1, 1);
  mode_call(__NR_creat, -1, 1);
  mode_call(__NR_open, 1, 2);
  mode_call(__NR_mknod, -1, 1);
#endif
  mode_call(__NR_fchmod, -1, 1);
  mode_call(__NR_fchmodat, -1, 2);
  mode_call(kFchmodat2, -1, 2);
  mode_call(__NR_openat, 2, 3);
  mode_call(__NR_mknodat, -1, 2);
  for (long nr : {static_cast<long>(__NR_openat2), static_cast<long>(__NR_io_uring_setup)}) {
    f.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    f.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
    f.push_back(Stmt(BPF_RET | BPF_K, kMissing));
  }
  f.push_back(Stmt(BPF_RET | BPF_K, kAllow));
  return f;
}

const sock_fprog& SetIdFilter() {
  static const std::vector<sock_filter>& filter = *new std::vector<sock_filter>(BuildSetIdFilter());
  static const sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
  return program;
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
  // Joined while still root, so that the new keyring counts against root's quota, which
  // another process of the account cannot exhaust. A kernel without keys has none to share.
  if (long rc = Sys(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr); rc < 0 && rc != -ENOSYS) {
    return fail(kStepKeyring, rc);
  }

  // Nothing it leaves outlives it or reaches what runs later under the same id: every file
  // system read-only and nosuid, empty temporary directories that end with it, and IPC
  // objects and sockets of its own. Made while root (it needs the right); the tree stays
  // executable, as the program runs from it. What the kernel refuses is noted, and set-id
  // modes are then refused by a filter instead.
  const auto refuse = [&](ChildStep step, long rc) {
    start.refused_steps[start.refused] = step;
    start.refused_errnos[start.refused] = static_cast<int>(-rc);
    ++start.refused;
  };
  if (long rc = start.unshare(CLONE_NEWNS); rc < 0) {
    if (!Refused(rc)) return fail(kStepMountNamespace, rc);
    refuse(kStepMountNamespace, rc);
  } else if (rc = Sys(SYS_mount, nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr); rc < 0) {
    if (!Refused(rc)) return fail(kStepPropagation, rc);
    refuse(kStepPropagation, rc);
  } else {
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
    rc = Sys(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr);
    if (rc < 0 && !Refused(rc)) return fail(kStepReadOnly, rc);
    if (rc < 0) refuse(kStepReadOnly, rc);
    for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm"}) {
      if (rc < 0) break;
      rc = Sys(SYS_mount, "tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, kPrivateTmpOptions);
      if (rc == -ENOENT) {  // nothing can be left where there is no directory
        rc = 0;
      } else if (rc < 0 && !Refused(rc)) {
        return fail(kStepPrivateTmp, rc);
      } else if (rc < 0) {
        refuse(kStepPrivateTmp, rc);
      }
    }
  }
  for (const auto& [flag, step] :
       {std::pair{CLONE_NEWIPC, kStepIpcNamespace}, std::pair{CLONE_NEWNET, kStepNetworkNamespace}}) {
    if (long rc = start.unshare(flag); rc < 0) {
      if (!Refused(rc)) return fail(step, rc);
      refuse(step, rc);
    }
  }
  if (long rc = Sys(SYS_chdir, "/"); rc < 0) return fail(kStepDirectory, rc);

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
  if (start.refused > 0) {
    if (long rc = Sys(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, start.set_id_filter); rc < 0) {
      return fail(kStepSeccomp, rc);
    }
  }

  const unsigned long none_blocked = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, &none_blocked, nullptr, sizeof none_blocked);
  return fail(kStepExec, Sys(SYS_execve, plan.path, plan.argv, plan.envp));
}

}  // namespace

// Starts the child the way posix_spawn does: it shares this process's memory and this
// thread waits until it has run the program (or failed to), so starting it copies nothing
// of this process, however large. As root it also gets a pid namespace of its own, whose
// end the kernel makes the end of everything in it, also of what left its session.
Result<StartedChild> StartUnprivileged(const ChildPlan& plan, bool switch_account, uid_t id, const std::string& program,
                                       UnshareCall unshare) {
  constexpr std::size_t kStackSize = 256 * 1024;
  const sock_fprog& filter = SetIdFilter();
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return {{}, OsErr("mmap", program, errno)};
  ChildStart start{&plan, switch_account, id, unshare != nullptr ? unshare : RawUnshare, &filter};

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
  if (start.failed_step < 0) {
    std::string refused;
    for (int i = 0; i < start.refused; ++i) {
      if (!refused.empty()) refused += "; ";
      refused += std::string(kChildStepNames[start.refused_steps[i]]) + ": " + SysErrorText(start.refused_errnos[i]);
    }
    return {{pid, std::move(ended), std::move(refused)}, nullptr};
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {{}, OsErr(kChildStepNames[start.failed_step], program, start.failed_errno)};
}

}  // namespace orvo::util::child_detail
