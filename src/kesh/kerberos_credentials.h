// KerberosCredentials: the ticket-granting tickets of one principal, taken out of the
// process's one ticket cache (KRB5CCNAME) into a private in-memory cache of their own, and the
// service tickets a login asks for with them. Every kinit replaces that shared cache, so two
// principals logging in at once would otherwise take each other's tickets: each login uses
// only the copy it took.
// Objects are immutable once made and may be shared by any number of threads; their private
// caches are destroyed with them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kesh/stream.h"
#include "util/base/error.h"
#include "util/command_runner.h"

namespace orvo::kesh {

/// The longest a login waits for a service ticket when it has no deadline of its own.
inline constexpr std::chrono::seconds kMaxServiceTicketWait{60};

/// A private in-memory ticket cache ("MEMORY:..."), destroyed with the object.
class KerberosCache {
 public:
  explicit KerberosCache(std::string name) : name_(std::move(name)) {}
  ~KerberosCache();
  KerberosCache(const KerberosCache&) = delete;
  KerberosCache& operator=(const KerberosCache&) = delete;
  /// The cache's full name, for the GSS-API credential store.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

/// A service ticket, alone in a cache of its own.
struct ServiceTicket {
  std::unique_ptr<KerberosCache> cache;
  /// The ticket's service principal as the KDC named it ("service/host@REALM").
  std::string service;
};

class KerberosCredentials {
 public:
  /// Fills the shared ticket cache (kinit); empty: the cache is taken as it is.
  using Refresh = std::function<util::Error()>;

  /// Under the process-wide lock, as one step: runs `refresh`, then copies the ticket-granting
  /// tickets of `principal` (the shared cache's own principal when empty) out of the shared
  /// cache, never a service ticket; none there is an error. A failure of `refresh` is returned
  /// unchanged.
  static util::Result<std::shared_ptr<const KerberosCredentials>> Obtain(std::string_view principal,
                                                                         const Refresh& refresh);

  /// The principal's name as the library writes it ("user@REALM").
  const std::string& principal() const { return principal_; }

  /// The ticket for the host-based service "<service>@<host>", asked of the KDC before the
  /// deadline (no deadline: within kMaxServiceTicketWait). A deadline that passes gives a
  /// util::NetOpError whose Timeout() holds. The request runs in the system helper `kvno`,
  /// killed when the deadline passes (the Kerberos library has no time limit for it), on a
  /// scratch file cache in the root-only cache directory (never beside an operator-chosen
  /// cache) that holds only the ticket-granting tickets. The ticket lands in a cache that holds
  /// nothing else, so a GSS-API context made over it never reaches the KDC.
  util::Result<ServiceTicket> GetServiceTicket(std::string_view service, std::string_view host, Deadline deadline,
                                               util::CommandRunner& runner = util::DefaultCommandRunner()) const;

 private:
  KerberosCredentials(std::string principal, std::unique_ptr<KerberosCache> cache)
      : principal_(std::move(principal)), cache_(std::move(cache)) {}

  std::string principal_;
  std::unique_ptr<KerberosCache> cache_;
};

}  // namespace orvo::kesh
