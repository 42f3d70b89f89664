// Login: the client side of the login conversations a session runs on a new connection, one
// per mechanism (the kMechanism* names). A PLAIN password travels as it is, so it goes only
// over a secure stream (TLS): never in clear, not even to a loopback address, where any local
// account may hold the port. A failed reply is the server's util::DriverError (code and
// message) unchanged.
// Pure functions of their arguments; thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kesh/document.h"
#include "kesh/stream.h"
#include "util/base/error.h"

namespace orvo::kesh {

class KerberosCredentials;

/// {getnonce: 1} gives a nonce; {authenticate: 1, user, nonce, key} where key is the
/// lowercase hex MD5 of nonce, user and the password digest.
inline constexpr std::string_view kMechanismChallengeResponse = "ORVODB-CR";
/// saslStart / saslContinue carrying RFC 5802 messages as binary payloads, over the password
/// digest; the server's signature is checked before success.
inline constexpr std::string_view kMechanismScramSha1 = "SCRAM-SHA-1";
/// One saslStart with "\0user\0password"; only when clear_text_allowed (TLS).
inline constexpr std::string_view kMechanismPlain = "PLAIN";
/// saslStart / saslContinue with Kerberos tokens (gssapi_login.h); the user is the principal
/// whose tickets kinit got.
inline constexpr std::string_view kMechanismGssapi = "GSSAPI";
/// {authenticate: 1, mechanism, user} with the certificate subject as user; meaningful only
/// over TLS, which the server checks.
inline constexpr std::string_view kMechanismX509 = "ORVODB-X509";

/// Runs one command of the conversation on the login database and gives the reply of a
/// successful command, or the error (a util::DriverError for {ok: 0}).
using LoginRunner = std::function<util::Result<Document>(const Document& command)>;

struct LoginRequest {
  std::string user;
  std::string password;   // in clear: PLAIN sends it, the others digest it first; secret
  std::string mechanism;  // a kMechanism* name; empty: the default (EffectiveMechanism)
  int max_wire_version = 0;
  /// Whether the password may cross the connection as it is (TLS only).
  bool clear_text_allowed = false;
  /// GSSAPI only: the service name (empty: the default) and the host of the service; the
  /// user's tickets (null: those of the ticket cache) and when the login must be done.
  std::string service;
  std::string service_host;
  std::shared_ptr<const KerberosCredentials> kerberos;
  Deadline deadline;
};

/// Runs the conversation for the request's mechanism.
[[nodiscard]] util::Error Login(const LoginRequest& request, const LoginRunner& run);

/// The mechanism a request's mechanism stands for with a server of that wire version: an
/// empty one or "ORVODB-CR" means SCRAM-SHA-1 from wire version 3 on, the challenge-response
/// before.
std::string EffectiveMechanism(std::string_view mechanism, int max_wire_version);

/// The two conversations over a digest, for callers that hold only the digest.
[[nodiscard]] util::Error LoginChallengeResponse(std::string_view user, std::string_view digest,
                                                 const LoginRunner& run);
[[nodiscard]] util::Error LoginScramSha1(std::string_view user, std::string_view digest, const LoginRunner& run);

}  // namespace orvo::kesh
