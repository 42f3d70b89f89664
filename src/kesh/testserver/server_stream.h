// The test server's end of a connection it accepted: a plain stream over the socket, or the
// stream after the server's side of the TLS handshake. The server holds to the driver's own
// floor (TLS 1.2 or later, OpenSSL's security level 2) and verifies a client certificate
// against the roots it is given, asking for one or requiring it. A TLS stream writes through
// OpenSSL's socket transport, which raises SIGPIPE on a peer that hung up: AcceptTls blocks
// that signal in the calling thread for good, so the stream belongs to that thread. The
// functions are thread-safe.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/certificate.h"
#include "kesh/stream.h"
#include "util/base/error.h"
#include "util/base/unique_fd.h"

namespace orvo::kesh::testserver {

struct TlsServerConfig {
  crypto::TlsCertificate certificate;
  std::vector<std::shared_ptr<X509>> client_roots;  // for client certificates
  bool require_client_cert = false;                 // else a client certificate is optional
};

struct TlsAccepted {
  std::unique_ptr<Stream> stream;
  std::string peer_subject;  // the client certificate's subject (RFC 2253), "" without one
  util::Error err;
};

/// The server handshake over an accepted socket, which the result's stream then owns (on
/// failure the socket is closed).
TlsAccepted AcceptTls(util::UniqueFd socket, const TlsServerConfig& config, Deadline deadline);

/// A stream over an accepted socket, which it owns from now on.
std::unique_ptr<Stream> StreamFromSocket(util::UniqueFd socket);

}  // namespace orvo::kesh::testserver
