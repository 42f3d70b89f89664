// The server's side of the handshake runs over OpenSSL's own socket transport; the driver's
// TlsStream then carries the connection.
#include "kesh/testserver/server_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "crypto/openssl_ptr.h"
#include "kesh/tls_stream.h"
#include "util/base/unique_fd.h"

namespace orvo::kesh::testserver {
namespace {

/// A server context with the certificate and the client roots of the configuration; null
/// when OpenSSL refuses any of it.
crypto::SslCtxPtr ServerContext(const TlsServerConfig& config) {
  crypto::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return ctx;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx.get(), 2);
  const crypto::TlsCertificate& cert = config.certificate;
  bool ok = !cert.chain.empty() && cert.privateKey && SSL_CTX_use_certificate(ctx.get(), cert.chain.front().get()) == 1;
  for (std::size_t i = 1; ok && i < cert.chain.size(); ++i) {
    ok = SSL_CTX_add1_chain_cert(ctx.get(), cert.chain[i].get()) == 1;
  }
  ok = ok && SSL_CTX_use_PrivateKey(ctx.get(), cert.privateKey.get()) == 1;
  X509_STORE* roots = SSL_CTX_get_cert_store(ctx.get());
  for (const auto& root : config.client_roots) ok = ok && (!root || X509_STORE_add_cert(roots, root.get()) == 1);
  if (!ok) return nullptr;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | (config.require_client_cert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     nullptr);
  return ctx;
}

/// OpenSSL's last queued reason.
std::string LastReason() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  return reason != nullptr ? reason : "OpenSSL gave no reason";
}

}  // namespace

TlsAccepted AcceptTls(util::UniqueFd socket, const TlsServerConfig& config, Deadline deadline) {
  const int fd = socket.get();
  // Blocked, a SIGPIPE that a write to a client gone away raises stays pending on this
  // thread and ends with it.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  crypto::SslCtxPtr ctx = ServerContext(config);
  crypto::SslPtr ssl(ctx ? SSL_new(ctx.get()) : nullptr);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    return {nullptr, "", NewTlsError("tls: cannot set up the server: " + LastReason())};
  }
  for (;;) {
    ERR_clear_error();
    const int r = SSL_accept(ssl.get());
    if (r == 1) break;
    const int e = SSL_get_error(ssl.get(), r);
    const short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0 || WaitFor(fd, events, deadline) != 0) {
      return {nullptr, "", NewTlsError("tls: handshake from " + RemoteAddrOf(fd) + " failed: " + LastReason())};
    }
  }
  const crypto::X509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
  std::string subject = peer ? NameText(X509_get_subject_name(peer.get())) : "";
  return {NewTlsStream(std::move(socket), std::move(ssl)), std::move(subject), nullptr};
}

std::unique_ptr<Stream> StreamFromSocket(util::UniqueFd socket) {
  const int flags = fcntl(socket.get(), F_GETFL);
  if (flags >= 0) fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  return NewTcpStream(std::move(socket));
}

}  // namespace orvo::kesh::testserver
