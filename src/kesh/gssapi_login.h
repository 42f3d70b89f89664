// GSSAPI login: the client side of the SASL "GSSAPI" conversation (RFC 4752) that a session
// runs on a new connection, with Kerberos tickets that kinit got and "no security layer" as
// the one layer either side may choose. Thread-safe: each call has its own context.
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

/// Logs the user (a Kerberos principal) in to the host-based service "<service>@<service_host>"
/// (service empty: kDefaultGssapiServiceName). The tickets are `credentials`, or else the
/// ticket cache's at the start of the login; the service ticket is asked for within the
/// deadline (KerberosCredentials::GetServiceTicket), and the context is aimed at the principal
/// that ticket is for. saslStart and saslContinue carry the context tokens until the context
/// is established (integrity and mutual authentication asked and required); the server's
/// wrapped security-layer offer must offer "no security layer" (and with no other layer a
/// largest message of 0), and is answered, wrapped, with "no security layer", a largest
/// message of 0 and the user as authorisation identity. A failed command is the server's
/// error; a failure of the Kerberos library says which step failed.
[[nodiscard]] util::Error LoginGssapi(std::string_view user, std::string_view service, std::string_view service_host,
                                      std::shared_ptr<const KerberosCredentials> credentials, Deadline deadline,
                                      const LoginRunner& run);

}  // namespace orvo::kesh
