// LookupForDial: the addresses a dial connects to for a host and a port, found before the
// dial's deadline as the system finds them, so that the dial reaches what `hostname -f` and
// the administrator's tools name. A name the system did not answer for in time, or answered
// with a failure it calls temporary, stays undecided (NameNotResolvedError): the system may
// well know it, so a dial must not take its server to be down.
// Thread-safe. The look-up thread is started by the calling thread and so shares its
// namespaces.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::kesh {

struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

struct LookupOutcome {
  std::vector<SocketAddress> addresses;  // in the order to try; empty on failure
  std::string failure;                   // why there are none: "lookup <host>: <reason>"
  bool undecided = false;                // the system did not say whether it knows the name (also
                                         // when the deadline passed before it answered)
};

/// The stream-socket addresses of host (a name or an address literal) with the port (a
/// number or a service name). A literal is taken as it is. A name goes to the C library's
/// resolver with every source of nsswitch.conf's hosts line (files, DNS, myhostname, sss,
/// ldap, ...), on a thread of its own since the resolver knows no deadline: the dial leaves
/// it at the deadline, and the thread, owning what it works on, ends when the resolver gives
/// up. Dials of a name whose look-up still runs wait for that one instead of starting another.
/// A name the resolver says it does not know is a plain failure.
LookupOutcome LookupForDial(const std::string& host, const std::string& port, const Deadline& deadline);

/// A dial whose name the system did not resolve, without saying that it does not know it.
class NameNotResolvedError final : public util::DialOutcomeError {
 public:
  explicit NameNotResolvedError(std::string text, util::Error cause = nullptr)
      : DialOutcomeError(std::move(text), std::move(cause)) {}
  std::string_view TypeName() const override { return "*kesh.NameNotResolvedError"; }
};
util::Error NewNameNotResolvedError(std::string text, util::Error cause = nullptr);
/// Whether the error is a NameNotResolvedError (looks at this error only, not at causes).
bool IsNameNotResolved(const util::Error& err);

}  // namespace orvo::kesh
