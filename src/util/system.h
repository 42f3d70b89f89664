// System helpers: what the system asks of the host besides files: this build's platform,
// the machine's fully qualified name from `hostname -f`, a Kerberos ticket from a keytab
// through `kinit`, the operating-system user that runs the process, and SHA-256.
// Every function may be called from any thread. CurrentUser() is set once by
// InitCurrentUser during start-up and only read afterwards. The ticket-cache variable is
// process environment: decided by InitKerberosTicketCache during start-up, before any thread
// starts, and never changed afterwards (a setenv would race with other threads' getenv).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/command_runner.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// How long the helpers' child programs may run before they are killed.
inline constexpr std::chrono::seconds kHostnameTimeLimit{30};
inline constexpr std::chrono::seconds kKinitTimeLimit{60};

/// The environment variable naming the Kerberos ticket cache, and its default: a file in a
/// directory that only root may enter, not at a name in /tmp that another user could take
/// first.
inline constexpr std::string_view kKerberosCacheVariable = "KRB5CCNAME";
inline constexpr std::string_view kKerberosCacheDir = "/run/drovant-krb5";
inline constexpr std::string_view kDefaultKerberosCache = "/run/drovant-krb5/krb5cc_vkq_drovant";

/// The type prefix of a ticket cache in a file; a name without a type is one too.
inline constexpr std::string_view kFileCachePrefix = "FILE:";

struct OsInfoResult {
  std::string os;
  std::string arch;
  int word_size = 0;
};
/// "linux", "x86_64", 64 for this build; the context is not used.
OsInfoResult OsInfo(const DvtContext* ctx);

/// Start-up step: null when the proc file system is mounted at mount_point. Every child
/// program runs by descriptor through /proc/self/fd, and processes are read there, so
/// without it nothing works: the error says so, names the mount point and how to mount it.
[[nodiscard]] Error CheckProcMounted(const std::string& mount_point = "/proc");

/// Start-up step, before anything else opens a file: each of the descriptors 0, 1 and 2
/// that is closed (a run started with `>&-`, as some schedulers start commands) gets
/// /dev/null, as a set-user-id program makes sure, so that no file the run opens later (its
/// lock) becomes its standard output or error. Error: /dev/null cannot be opened.
[[nodiscard]] Error OpenClosedStandardDescriptors();

/// The standard output of `hostname -f`, exactly (its line feed included). Standard error
/// is not captured, so a warning the program prints never becomes part of the name.
/// Failure: "Failed to get local Hostname: output=<captured>, err=<failure>", not logged.
Result<std::string> GetHostname(CommandRunner& runner = DefaultCommandRunner());

/// Start-up step, before any thread starts: sets KRB5CCNAME to the default cache when it is
/// unset or empty; a value already set is kept.
/// Failure: "Failed to set KRB5CCNAME environment variable to <default> : <cause>".
[[nodiscard]] Error InitKerberosTicketCache();

/// Makes the directory when it is missing (mode 0700) and checks that it is a directory
/// itself (not a symlink), owned by root and closed to group and others.
[[nodiscard]] Error EnsureRootOnlyDirectory(const std::string& dir);

/// Readies the cache that start-up chose; it never sets the variable. For the default cache
/// (in either form of its name) its directory is made or checked with EnsureRootOnlyDirectory. An unset or empty
/// variable (start-up did not run) fails. A failure is logged and returned:
/// "Failed to set KRB5CCNAME environment variable to <default>" with the cause.
Error SetKerberosTicketCacheIfUnset(const DvtContext* ctx);

/// The largest keytab kinit is given; real ones hold a few keys of a few principals.
inline constexpr std::size_t kMaxKeytabBytes = 1 << 20;

/// Runs `kinit <principal> -k -t <keytab>` after SetKerberosTicketCacheIfUnset, within
/// kKinitTimeLimit; kinit is a system helper (CommandRunner: from the fixed system
/// directories, checked, run by descriptor; never from the caller's PATH) and gets, besides
/// the fixed environment, only KRB5CCNAME and KRB5_CONFIG. A failure is logged and returned:
/// "Error running `kinit <p> -k -t <k>`. out=`<output>`" with the run's failure as cause. A
/// principal or keytab path beginning with "-" is refused before anything runs, so that
/// neither can be read as an option of kinit. The keytab is read as ReadBoundedFile reads
/// (bounded_read.h): with the rights of the account that controls its way (a link in an
/// account's directory into a file only root may read is refused), a regular file only, at
/// most kMaxKeytabBytes ("Refusing to run kinit with keytab <k>" with the reason). kinit gets
/// those bytes as a private in-memory copy through kArgFdPath and never opens the keytab's
/// own name.
Error Kinit(std::string_view principal, std::string_view keytab_path, const DvtContext* ctx,
            CommandRunner& runner = DefaultCommandRunner());

/// An operating-system user as the user database gives it.
struct User {
  std::string uid;
  std::string gid;
  std::string username;
  /// The first comma-separated field of the comment (GECOS) field.
  std::string name;
  std::string home_dir;
};

/// Looks up the user whose real user id runs this process.
/// Failure: "user: unknown userid <uid>" or the lookup's system error.
Result<User> LookupCurrentUser();

/// Start-up step: looks the current user up and keeps it for CurrentUser(). A failure
/// gives "Failed to get current user: <failure>", which stops start-up.
[[nodiscard]] Error InitCurrentUser();

/// The user InitCurrentUser found; empty fields before it ran.
const User& CurrentUser();

/// The SHA-256 digest of the text's bytes: 32 bytes.
std::string Sha256Hash(std::string_view text);

}  // namespace orvo::util
