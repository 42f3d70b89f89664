// GSSAPI login: the client side of the SASL "GSSAPI" conversation (RFC 4752) that a session
// runs on a new connection: saslStart and saslContinue carry the Kerberos context tokens
// until the context is established (integrity and mutual authentication asked and required),
// then the server's wrapped security-layer offer is checked (it must offer "no security
// layer", and with no other layer a largest message of 0) and answered, wrapped, with "no
// security layer", a largest message of 0 and the user as authorisation identity. The service
// is the host-based "<service name>@<service host>"; the service name defaults to
// kDefaultGssapiServiceName. The client's tickets are the credentials given (kinit got them),
// or else those of the ticket cache at the start of the login; the service ticket is asked
// for within the deadline (KerberosCredentials::GetServiceTicket), and the context is aimed
// at the principal that ticket is for. Thread-safe: each call has its own context.
#pragma once

#include <memory>
#include <string_view>

#include "kesh/kerberos_credentials.h"
#include "kesh/login.h"
#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::kesh {

inline constexpr std::string_view kDefaultGssapiServiceName = "orvodb";

/// The security layers of the final SASL GSSAPI messages (bits of the first byte of each).
inline constexpr unsigned char kGssapiNoSecurityLayer = 1;
inline constexpr unsigned char kGssapiIntegrityLayer = 2;
inline constexpr unsigned char kGssapiConfidentialityLayer = 4;

/// Logs the user (a Kerberos principal) in to the service on the host. A failed command is
/// the server's error; a failure of the Kerberos library says which step failed.
[[nodiscard]] util::Error LoginGssapi(std::string_view user, std::string_view service, std::string_view service_host,
                                      std::shared_ptr<const KerberosCredentials> credentials, Deadline deadline,
                                      const LoginRunner& run);

}  // namespace orvo::kesh
