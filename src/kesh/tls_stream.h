// TLS streams (OpenSSL 3): the client side that the driver's dial seam (ServerDialer) can
// use in place of plain TCP, and a stream over any TLS connection whose handshake is done.
// The client always verifies the server's certificate and name; there is no switch to turn
// that off. A TCP connection that could not be opened and a TLS failure after it opened are
// kept apart on purpose: a dial must not treat a broken handshake like a server that is down.
// A stream is used by one thread at a time, like any Stream; the functions are thread-safe.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/certificate.h"
#include "crypto/openssl_ptr.h"
#include "kesh/stream.h"
#include "util/base/error.h"
#include "util/base/unique_fd.h"

namespace orvo::kesh {

/// A failure of TLS after the TCP connection opened (a handshake that failed, a certificate
/// that does not verify, a name that does not match). Its text begins "tls: " and never reads
/// as a connection failure ("no reachable servers", "connection refused", "timed out").
class TlsError final : public util::DialOutcomeError {
 public:
  explicit TlsError(std::string text, util::Error cause = nullptr)
      : DialOutcomeError(std::move(text), std::move(cause)) {}
  std::string_view TypeName() const override { return "*tls.Error"; }
};
util::Error NewTlsError(std::string text, util::Error cause = nullptr);
/// Whether the error is a TlsError (looks at this error only, not at causes).
bool IsTlsError(const util::Error& err);

struct TlsClientConfig {
  std::vector<std::shared_ptr<X509>> roots;                   // trusted CA certificates
  std::shared_ptr<const crypto::TlsCertificate> client_cert;  // presented when asked; may be null
  std::string server_name;  // verified against the server's certificate; an IP address or a DNS name
};

/// TCP to "host:port" within the deadline, then the client handshake within it: TLS 1.2 or
/// later at OpenSSL's security level 2, whatever the system's OpenSSL configuration says. The
/// server's certificate is verified against config.roots and its name against
/// config.server_name as today's browsers do: names from subjectAltName only, a wildcard only
/// as a whole left-most label. A TCP connection that could not be opened is DialTcp's
/// util::NetOpError unchanged; anything after it opened is a TlsError.
util::Result<std::unique_ptr<Stream>> DialTls(const std::string& addr, Deadline deadline,
                                              const TlsClientConfig& config);

/// A stream over the TLS connection `ssl`, whose handshake is done, on the connected socket
/// fd; the stream owns both from now on. Whatever ssl's context said, a write may complete in
/// parts and a peer that closes without close_notify reads as end of file, as on plain TCP.
/// Writes go through ssl's own transport, which decides whether a write to a peer that hung
/// up raises SIGPIPE (DialTls's never does).
std::unique_ptr<Stream> NewTlsStream(util::UniqueFd fd, crypto::SslPtr ssl);

/// The name's one-line RFC 2253 text ("CN=db1,O=orvo").
std::string NameText(const X509_NAME* name);

}  // namespace orvo::kesh
