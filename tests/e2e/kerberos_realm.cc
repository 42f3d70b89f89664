/*
 * Builds and runs a Kerberos realm out of the MIT command-line tools and a child KDC process.
 * Start writes two configuration files, points the process environment at them, creates the
 * database, fills it through Admin, and forks the KDC last. The tools and the KDC find the realm
 * only through those variables, so the environment must be set before the first of them runs. The
 * child's pid in kdc_ is the state that stopping, resuming and destruction share.
 */
#include "kerberos_realm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/base/format.h"
#include "util/bounded_read.h"
#include "util/command_runner.h"
#include "util/files.h"

namespace orvo::e2e {
namespace kerberos_realm {

// Any port does inside the private namespace; a fixed one keeps the configuration plain.
constexpr int kKdcPort = 8888;
// Applies to each tool command separately, not to the whole of Start.
constexpr std::chrono::seconds kToolLimit{20};
constexpr std::chrono::seconds kKdcStartLimit{10};

// What the KDC wrote, for a message; "" when it cannot be read.
std::string Written(const std::string& path) {
  // Reads at most 1 MiB (1 << 20 bytes) and drops the read's error, because the text only adds
  // detail to an error already being reported.
  return util::ReadBoundedFile(path, 1 << 20, util::FinalLink::kFollow, nullptr).value;
}

util::Error Run(const std::vector<std::string>& argv) {
  util::Command command{argv, util::Capture::kStdoutAndStderr, kToolLimit};
  // The same four variables that Start sets; they lead the tools to this realm's files.
  command.pass_env = {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5RCACHEDIR"};
  auto [out, err] = util::DefaultCommandRunner().Run(command);
  if (err) return util::NewError(util::CommandString(argv) + ": " + err.Text() + "; output: " + out);
  return nullptr;
}

// Probes over TCP, which krb5.conf makes clients prefer through udp_preference_limit = 1. On
// loopback a port without a listener refuses at once, so StartKdc can poll with this.
bool KdcListens() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(kKdcPort);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace kerberos_realm

util::Error EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    return util::NewError(std::string("cannot make a private network namespace: ") + std::strerror(errno));
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  // ifr is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // A new namespace starts with its loopback down. The current flags are read first so that
  // setting IFF_UP keeps the others; the comma expression yields true to let the chain go on.
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  // Saved before close, which may overwrite errno.
  const int saved = errno;
  if (fd >= 0) close(fd);
  if (!up) return util::NewError(std::string("cannot bring the private loopback up: ") + std::strerror(saved));
  return nullptr;
}

KerberosRealm::~KerberosRealm() {
  // The guard matters: kill with pid -1, the value kdc_ has when no KDC runs, would signal every
  // process this one may signal.
  if (kdc_ > 0) {
    kill(kdc_, SIGTERM);
    waitpid(kdc_, nullptr, 0);
  }
}

util::Error KerberosRealm::WriteConfiguration() const {
  const std::string port = std::to_string(kerberos_realm::kKdcPort);
  // No DNS and no host-name canonicalisation: the service host is used as it is given. The
  // KDC is named four times: a client gives up on a KDC that takes connections and answers
  // nothing after about 28 s for one name and over a minute for four, far beyond any bound a
  // test puts on a wait for a stopped KDC.
  const std::string krb5 = util::Sprintf(R"([libdefaults]
  default_realm = %v
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
  default_keytab_name = FILE:%v
[realms]
  %v = {
    kdc = 127.0.0.1:%v
    kdc = 127.0.0.1:%v
    kdc = 127.0.0.1:%v
    kdc = 127.0.0.1:%v
  }
[domain_realm]
  .test.example = %v
  test.example = %v
)",
                                         kRealm, Path("default.keytab"), kRealm, port, port, port, port, kRealm,
                                         kRealm);
  // Uses the same port as krb5.conf above, for UDP and TCP alike.
  const std::string kdc = util::Sprintf(R"([kdcdefaults]
  kdc_listen = 127.0.0.1:%v
  kdc_tcp_listen = 127.0.0.1:%v
[realms]
  %v = {
    database_name = %v
    key_stash_file = %v
    acl_file = %v
    supported_enctypes = aes256-cts-hmac-sha1-96:normal
  }
[logging]
  kdc = FILE:%v
  admin_server = FILE:%v
  default = FILE:%v
)",
                                        port, port, kRealm, Path("principal"), Path("stash"), Path("kadm5.acl"),
                                        Path("kdc.log"), Path("kadmin.log"), Path("krb5lib.log"));
  if (util::Error err = util::WriteFile(Path("krb5.conf"), krb5, util::FileMode{0644}, nullptr)) return err;
  return util::WriteFile(Path("kdc.conf"), kdc, util::FileMode{0644}, nullptr);
}

// kadmin.local opens the database files directly, so this works before any KDC runs.
util::Error KerberosRealm::Admin(const std::string& query) const {
  return kerberos_realm::Run({"/usr/sbin/kadmin.local", "-r", kRealm, "-q", query});
}

util::Error KerberosRealm::StartKdc() {
  const std::string out = Path("krb5kdc.out");
  kdc_ = fork();
  if (kdc_ < 0) return util::NewError(std::string("fork: ") + std::strerror(errno));
  if (kdc_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    // With -n the KDC stays in the foreground, so kdc_ is the pid of the server itself and waitpid
    // below sees its end. A failed exec ends the child with 127, which the parent reports as an
    // end at start.
    execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kerberos_realm::kKdcStartLimit;
  while (!kerberos_realm::KdcListens()) {
    if (waitpid(kdc_, nullptr, WNOHANG) == kdc_) {
      // The child is already reaped, and its pid may be reused; -1 keeps later calls from
      // signalling it.
      kdc_ = -1;
      return util::NewError("krb5kdc ended at start: " + kerberos_realm::Written(out) +
                            kerberos_realm::Written(Path("kdc.log")));
    }
    if (std::chrono::steady_clock::now() > deadline)
      return util::NewError("krb5kdc does not listen: " + kerberos_realm::Written(out));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// The kernel still completes TCP handshakes for a stopped process's listening socket, so clients
// connect and then wait.
util::Error KerberosRealm::StopKdc() const {
  if (kdc_ <= 0 || kill(kdc_, SIGSTOP) != 0) return util::NewError("cannot stop the KDC");
  return nullptr;
}

util::Error KerberosRealm::ResumeKdc() const {
  if (kdc_ <= 0 || kill(kdc_, SIGCONT) != 0) return util::NewError("cannot resume the KDC");
  return nullptr;
}

util::Error KerberosRealm::Start(const std::vector<std::string>& principals, const std::vector<Keytab>& keytabs) {
  if (util::Error err = WriteConfiguration()) return err;
  setenv("KRB5_CONFIG", Path("krb5.conf").c_str(), 1);
  setenv("KRB5_KDC_PROFILE", Path("kdc.conf").c_str(), 1);
  setenv("KRB5CCNAME", ("FILE:" + Path("ccache")).c_str(), 1);
  setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
  // -s stashes the master key in a file, which lets krb5kdc start without asking for a password.
  if (util::Error err = kerberos_realm::Run(
          {"/usr/sbin/kdb5_util", "-r", kRealm, "create", "-s", "-P", "throw-away"})) {
    return err;
  }
  for (const std::string& p : principals) {
    if (util::Error err = Admin("addprinc -randkey " + p)) return err;
  }
  for (const Keytab& k : keytabs) {
    // -norandkey exports the existing keys. Without it each ktadd would make new ones, and a
    // principal listed in two keytabs would have stale keys in the first. A file "a" with
    // principals p and q gives "ktadd -k DIR/a -norandkey p q".
    std::string query = "ktadd -k " + Path(k.file) + " -norandkey";
    for (const std::string& p : k.principals) query += " " + p;
    if (util::Error err = Admin(query)) return err;
  }
  return StartKdc();
}

}  // namespace orvo::e2e
