// KerberosRealm: a throw-away MIT Kerberos realm for tests. It is made for real: kdb5_util
// creates the database, kadmin.local adds principals and writes keytabs, and krb5kdc -n
// serves on 127.0.0.1. Its files (configuration, database, keytabs, logs, the ticket cache
// and the replay cache) all lie in one directory of its own, and KRB5_CONFIG,
// KRB5_KDC_PROFILE, KRB5CCNAME and KRB5RCACHEDIR point there, so nothing of the machine's
// own Kerberos set-up is read or written. The KDC's fixed port is only safe inside a
// private network namespace: EnterPrivateNetwork first.
// Use from one thread, before any other thread starts (it sets environment variables); the
// KDC dies with the process at the latest.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::e2e {

/// Moves this thread (and the threads and children it starts later) into a new network
/// namespace whose loopback is up. The error says why that was not possible.
[[nodiscard]] util::Error EnterPrivateNetwork();

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "TEST.EXAMPLE";

  /// A realm whose files live in dir (an existing, empty directory).
  explicit KerberosRealm(std::string dir) : dir_(std::move(dir)) {}
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  /// Writes the configuration, sets the environment, creates the database, adds the
  /// principals (random keys; a name without "@" is in kRealm), writes each keytab with the
  /// keys of its principals, and starts the KDC; returns once the KDC accepts connections.
  struct Keytab {
    std::string file;  // inside the realm's directory
    std::vector<std::string> principals;
  };
  [[nodiscard]] util::Error Start(const std::vector<std::string>& principals, const std::vector<Keytab>& keytabs);

  /// Stops the KDC (SIGSTOP): it still accepts connections but answers nothing until
  /// ResumeKdc; a client without a limit of its own waits over a minute for it.
  [[nodiscard]] util::Error StopKdc() const;
  [[nodiscard]] util::Error ResumeKdc() const;

  /// The path of a file of the realm's directory.
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }

 private:
  util::Error WriteConfiguration() const;
  util::Error Admin(const std::string& query) const;
  util::Error StartKdc();

  std::string dir_;
  pid_t kdc_ = -1;
};

}  // namespace orvo::e2e
