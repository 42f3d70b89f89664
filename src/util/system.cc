#include "util/system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/account_lookup.h"
#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/base/write_all.h"
#include "util/bounded_read.h"

namespace orvo::util {
namespace {

User& CurrentUserSlot() {
  static User& user = *new User();
  return user;
}

// A copy of the keytab that kinit reads instead of the keytab's own name: the keytab is read
// as the bounded reader reads (walked and opened with the rights of the account that controls
// its way, a regular file only, at most kMaxKeytabBytes), and its bytes go into an anonymous
// in-memory file that only this process holds, so kinit, running as root, opens nothing that
// a name in another account's directory leads to.
Result<UniqueFd> KeytabCopy(const std::string& path, const DvtContext* ctx) {
  auto [bytes, err] = ReadBoundedFile(path, kMaxKeytabBytes, FinalLink::kFollow, ctx);
  if (err) return {UniqueFd(), err};
  UniqueFd copy(::memfd_create("keytab", MFD_CLOEXEC));
  Error copy_err = copy.valid() ? nullptr : OsErr("memfd_create", path, errno);
  if (!copy_err) copy_err = WriteAll(copy.get(), bytes, "a copy of " + path).err;
  // The keys stay in the copy only.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (copy_err) return {UniqueFd(), copy_err};
  return {std::move(copy), nullptr};
}

// The default cache, named with or without its type prefix.
bool IsDefaultKerberosCache(std::string_view name) {
  if (name.starts_with(kFileCachePrefix)) name.remove_prefix(kFileCachePrefix.size());
  return name == kDefaultKerberosCache;
}

}  // namespace

OsInfoResult OsInfo(const DvtContext*) { return {"linux", "x86_64", 64}; }

Error CheckProcMounted(const std::string& mount_point) {
  struct statfs fs {};
  if (::statfs(mount_point.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return nullptr;
  return NewError(Sprintf(
      "The proc file system is not mounted at %v: this tool needs it to run programs such as hostname and to read "
      "processes; mount it (mount -t proc proc %v) and run the tool again",
      mount_point, mount_point));
}

Error OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is fd: the ones below it are open by now. Not
    // close-on-exec: children get it as theirs.
    UniqueFd opened(::open("/dev/null", O_RDWR));
    if (!opened.valid()) return OsErr("open", "/dev/null", errno);
    if (opened.get() == fd) {
      opened.release();  // now the standard descriptor, which the process keeps
    } else if (::dup2(opened.get(), fd) < 0) {
      return OsErr("dup2", "/dev/null", errno);
    }
  }
  return nullptr;
}

Result<std::string> GetHostname(CommandRunner& runner) {
  auto [output, err] = runner.Run(Command{{"hostname", "-f"}, Capture::kStdout, kHostnameTimeLimit});
  if (err) return {"", NewError(Sprintf("Failed to get local Hostname: output=%v, err=%v", output, err))};
  return {output, nullptr};
}

Error InitKerberosTicketCache() {
  const std::string name(kKerberosCacheVariable);
  const char* current = std::getenv(name.c_str());
  if (current != nullptr && *current != '\0') return nullptr;
  if (setenv(name.c_str(), std::string(kDefaultKerberosCache).c_str(), 1) != 0) {
    return NewError(Sprintf("Failed to set KRB5CCNAME environment variable to %v : %v", kDefaultKerberosCache,
                            OsErr("setenv", name, errno)));
  }
  return nullptr;
}

Error EnsureRootOnlyDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask only narrows the mode; the rule is exact.
    if (::chmod(dir.c_str(), 0700) != 0) return OsErr("chmod", dir, errno);
  } else if (errno != EEXIST) {
    return OsErr("mkdir", dir, errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return OsErr("lstat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return NewError(Sprintf("%v is not a directory", dir));
  if (st.st_uid != 0) return NewError(Sprintf("%v is owned by uid %v, not root", dir, std::int64_t{st.st_uid}));
  if ((st.st_mode & 077) != 0) return NewError(Sprintf("%v is open to group or others", dir));
  return nullptr;
}

Error SetKerberosTicketCacheIfUnset(const DvtContext* ctx) {
  const char* current = std::getenv(std::string(kKerberosCacheVariable).c_str());
  Error err;
  if (current == nullptr || *current == '\0') {
    err = NewError("the ticket cache was not chosen at start-up");
  } else if (IsDefaultKerberosCache(current)) {
    err = EnsureRootOnlyDirectory(std::string(kKerberosCacheDir));
  }
  if (err) return Errorf(ctx, err, "Failed to set KRB5CCNAME environment variable to %v", kDefaultKerberosCache);
  return nullptr;
}

Error Kinit(std::string_view principal, std::string_view keytab_path, const DvtContext* ctx, CommandRunner& runner) {
  if (principal.starts_with('-') || keytab_path.starts_with('-')) {
    return Errorf(ctx, nullptr, "Refusing to run kinit: principal=%v and keytab=%v may not begin with \"-\"", principal,
                  keytab_path);
  }
  auto [keytab, keytab_err] = KeytabCopy(std::string(keytab_path), ctx);
  if (keytab_err) return Errorf(ctx, keytab_err, "Refusing to run kinit with keytab %v", keytab_path);
  if (Error err = SetKerberosTicketCacheIfUnset(ctx)) {
    return Errorf(ctx, err, "Failed to set kerberos ticket cache");
  }
  Command command{
      {"kinit", std::string(principal), "-k", "-t", kArgFdPath}, Capture::kStdoutAndStderr, kKinitTimeLimit};
  command.arg_fd = keytab.get();
  command.pass_env = {"KRB5CCNAME", "KRB5_CONFIG"};
  auto [output, err] = runner.Run(command);
  if (err) {
    return Errorf(ctx, err, "Error running `kinit %v -k -t %v`. out=`%v`", principal, keytab_path, output);
  }
  return nullptr;
}

Result<User> LookupCurrentUser() {
  const uid_t uid = getuid();
  auto [entry, err] = AccountById(uid);
  if (err) return {{}, err};
  if (!entry) return {{}, NewError(Sprintf("user: unknown userid %d", uid))};
  std::string gecos = std::move(entry->gecos);
  if (const size_t comma = gecos.find(','); comma != std::string::npos) gecos.resize(comma);
  return {User{std::to_string(entry->uid), std::to_string(entry->gid), std::move(entry->name), std::move(gecos),
               std::move(entry->home)},
          nullptr};
}

Error InitCurrentUser() {
  auto [user, err] = LookupCurrentUser();
  if (err) return NewError(Sprintf("Failed to get current user: %v", err));
  CurrentUserSlot() = user;
  return nullptr;
}

const User& CurrentUser() { return CurrentUserSlot(); }

std::string Sha256Hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest with a built-in algorithm fails only when memory runs out.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace orvo::util
