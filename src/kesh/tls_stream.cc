// TLS over non-blocking sockets: OpenSSL talks to the socket through a small BIO of our own
// that sends with MSG_NOSIGNAL (a write to a closed peer must never raise SIGPIPE), and
// every wait for the socket is a poll() bounded by the operation's deadline.
#include "kesh/tls_stream.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "crypto/openssl_ptr.h"
#include "util/base/unique_fd.h"

namespace orvo::kesh {
namespace {

// --- the socket BIO ---

int FdOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int SockWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  const ssize_t n = send(FdOf(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int SockRead(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  const ssize_t n = recv(FdOf(b), out, static_cast<std::size_t>(len), 0);
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long SockCtrl(BIO* /*b*/, int cmd, long /*num*/, void* /*ptr*/) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SockCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kesh socket");
    BIO_meth_set_write(m, SockWrite);
    BIO_meth_set_read(m, SockRead);
    BIO_meth_set_ctrl(m, SockCtrl);
    BIO_meth_set_create(m, SockCreate);
    return m;
  }();
  return method;
}

BIO* SocketBio(int fd) {
  BIO* b = BIO_new(SocketMethod());
  if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return b;
}

// --- helpers ---

/// OpenSSL's queued reasons, emptied; "" when none.
std::string QueuedReasons() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (!text.empty()) text += "; ";
    text += reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
  }
  return text;
}

/// A system failure in the middle of a handshake, in words that no caller mistakes for a
/// connection that could not be opened.
std::string HandshakeSysText(int err) {
  if (err == 0) return "the connection was closed during the handshake";
  if (err == ETIMEDOUT) return "the peer stopped answering during the handshake";
  if (err == ECONNREFUSED) return "the peer rejected the connection during the handshake";
  return util::SysErrorText(err);
}

/// What OpenSSL waits for on the socket after a call failed with `e`; 0 when it does not wait.
short WantedEvents(int e) {
  if (e == SSL_ERROR_WANT_READ) return POLLIN;
  if (e == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

bool UseCertificate(SSL_CTX* ctx, const crypto::TlsCertificate& cert) {
  if (cert.chain.empty() || !cert.privateKey) return false;
  if (SSL_CTX_use_certificate(ctx, cert.chain.front().get()) != 1) return false;
  for (std::size_t i = 1; i < cert.chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, cert.chain[i].get()) != 1) return false;
  }
  return SSL_CTX_use_PrivateKey(ctx, cert.privateKey.get()) == 1;
}

bool TrustRoots(SSL_CTX* ctx, const std::vector<std::shared_ptr<X509>>& roots) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& root : roots) {
    if (root && X509_STORE_add_cert(store, root.get()) != 1) {
      // The same certificate twice is no failure.
      if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return false;
      ERR_clear_error();
    }
  }
  return true;
}

crypto::SslCtxPtr NewContext(const SSL_METHOD* method) {
  crypto::SslCtxPtr ctx(SSL_CTX_new(method));
  if (!ctx) return ctx;
  // Our own floor, whatever the system's OpenSSL configuration would allow: TLS 1.2 and
  // level 2 (keys of 112 bits of strength: RSA 2048, P-224 on; SHA-1 signatures refused).
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx.get(), 2);
  return ctx;
}

class TlsStream final : public Stream {
 public:
  // fd_ is the first member: the addresses are read from it.
  TlsStream(util::UniqueFd fd, crypto::SslPtr ssl)
      : fd_(std::move(fd)), ssl_(std::move(ssl)), local_(LocalAddrOf(fd_.get())), remote_(RemoteAddrOf(fd_.get())) {
    // A peer that closes without a close_notify reads as end of file, as on plain TCP.
    SSL_set_options(ssl_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  ~TlsStream() override { Close(); }

  /// Runs the client handshake to its end or the deadline.
  util::Error Handshake(const std::string& addr, Deadline deadline) {
    const std::string who = "tls: handshake with " + addr + " failed: ";
    for (;;) {
      ERR_clear_error();
      errno = 0;
      const int r = SSL_connect(ssl_.get());
      if (r == 1) return nullptr;
      const int e = SSL_get_error(ssl_.get(), r);
      const int sys = errno;
      if (const short events = WantedEvents(e)) {
        const int w = WaitFor(fd_.get(), events, deadline);
        if (w == ETIMEDOUT) return NewTlsError(who + "the handshake did not complete before the deadline");
        if (w != 0) return NewTlsError(who + HandshakeSysText(w));
        continue;
      }
      const long verify = SSL_get_verify_result(ssl_.get());
      const std::string reasons = QueuedReasons();
      if (verify != X509_V_OK) {
        return NewTlsError(who + "certificate verify failed: " + X509_verify_cert_error_string(verify));
      }
      if (e == SSL_ERROR_SYSCALL && reasons.empty()) return NewTlsError(who + HandshakeSysText(sys));
      if (e == SSL_ERROR_ZERO_RETURN) return NewTlsError(who + HandshakeSysText(0));
      return NewTlsError(who + (reasons.empty() ? "error " + std::to_string(e) : reasons));
    }
  }

  util::Error WriteAll(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      if (ssl_ == nullptr) return TcpOpErr("write", Pair(), EBADF, false);
      ERR_clear_error();
      errno = 0;
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (util::Error err = Wait(n, "write", deadline)) return err;
    }
    return nullptr;
  }

  util::Error ReadFull(char* buf, std::size_t n, Deadline deadline, std::size_t* got) override {
    *got = 0;
    while (*got < n) {
      if (ssl_ == nullptr) return TcpOpErr("read", Pair(), EBADF, false);
      ERR_clear_error();
      errno = 0;
      const int r = SSL_read(ssl_.get(), buf + *got, static_cast<int>(std::min<std::size_t>(n - *got, 1 << 30)));
      if (r > 0) {
        *got += static_cast<std::size_t>(r);
        continue;
      }
      if (util::Error err = Wait(r, "read", deadline)) return err;
    }
    return nullptr;
  }

  void Close() override {
    ssl_.reset();
    fd_.reset();
  }

  bool LooksAlive() const override {
    if (ssl_ == nullptr || SSL_pending(ssl_.get()) > 0) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  bool PeerHungUp() const override { return fd_.valid() && kesh::PeerHungUp(fd_.get()); }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }

  /// The name verified against the server's certificate, also sent as the server name
  /// indication when it is a DNS name. Names come from subjectAltName only (DNS entries
  /// for a name, IP entries for an address), never from the subject's common name, and a
  /// wildcard stands for one whole left-most label ("*.test.example", not "db*.test.example").
  bool ExpectServerName(const std::string& name) {
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl_.get()),
                                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in6_addr scratch{};
    const bool ip = inet_pton(AF_INET, name.c_str(), &scratch) == 1 || inet_pton(AF_INET6, name.c_str(), &scratch) == 1;
    if (ip) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str()) == 1;
    return SSL_set1_host(ssl_.get(), name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) == 1;
  }

 private:
  /// After an SSL_read/SSL_write result r <= 0: waits when OpenSSL wants the socket, else
  /// the failure (end of file for a closed peer).
  util::Error Wait(int r, const char* op, const Deadline& deadline) {
    const int e = SSL_get_error(ssl_.get(), r);
    const int sys = errno;
    if (const short events = WantedEvents(e)) {
      const int w = WaitFor(fd_.get(), events, deadline);
      if (w == ETIMEDOUT) return TcpOpErr(op, Pair(), 0, true);
      if (w != 0) return TcpOpErr(op, Pair(), w, false);
      return nullptr;
    }
    if (e == SSL_ERROR_ZERO_RETURN) return util::Eof();
    const std::string reasons = QueuedReasons();
    if (e == SSL_ERROR_SYSCALL && reasons.empty()) {
      if (sys == 0) return util::Eof();
      return TcpOpErr(op, Pair(), sys, sys == ETIMEDOUT);
    }
    return TcpOpErr(op, Pair(), 0, false, "tls: " + (reasons.empty() ? "error " + std::to_string(e) : reasons));
  }

  std::string Pair() const { return local_ + "->" + remote_; }

  util::UniqueFd fd_;
  crypto::SslPtr ssl_;
  std::string local_, remote_;
};

/// A stream over the socket with the context's settings; the socket closes when it cannot.
util::Result<std::unique_ptr<TlsStream>> NewStream(util::UniqueFd fd, SSL_CTX* ctx, const std::string& what) {
  crypto::SslPtr ssl(SSL_new(ctx));
  BIO* bio = ssl ? SocketBio(fd.get()) : nullptr;
  if (bio == nullptr) return {nullptr, NewTlsError("tls: cannot set up " + what + ": " + QueuedReasons())};
  SSL_set_bio(ssl.get(), bio, bio);
  return {std::make_unique<TlsStream>(std::move(fd), std::move(ssl)), nullptr};
}

}  // namespace

util::Error NewTlsError(std::string text, util::Error cause) {
  return util::Error(std::make_shared<TlsError>(std::move(text), std::move(cause)));
}

bool IsTlsError(const util::Error& err) { return err.As<TlsError>() != nullptr; }

std::string NameText(const X509_NAME* name) {
  const crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len > 0 ? len : 0));
}

util::Result<std::unique_ptr<Stream>> DialTls(const std::string& addr, Deadline deadline,
                                              const TlsClientConfig& config) {
  if (config.server_name.empty()) return {nullptr, NewTlsError("tls: no server name to verify for " + addr)};
  crypto::SslCtxPtr ctx = NewContext(TLS_client_method());
  if (!ctx || !TrustRoots(ctx.get(), config.roots)) {
    return {nullptr, NewTlsError("tls: cannot set up the trusted roots: " + QueuedReasons())};
  }
  if (config.client_cert && !UseCertificate(ctx.get(), *config.client_cert)) {
    return {nullptr, NewTlsError("tls: cannot use the client certificate: " + QueuedReasons())};
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

  auto [fd, err] = ConnectTcp(addr, deadline);
  if (err) return {nullptr, err};
  auto [stream, serr] = NewStream(std::move(fd), ctx.get(), "the client");
  if (serr) return {nullptr, serr};
  if (!stream->ExpectServerName(config.server_name)) {
    return {nullptr,
            NewTlsError("tls: cannot verify the server name \"" + config.server_name + "\": " + QueuedReasons())};
  }
  if (util::Error herr = stream->Handshake(addr, deadline)) return {nullptr, herr};
  return {std::move(stream), nullptr};
}

std::unique_ptr<Stream> NewTlsStream(util::UniqueFd fd, crypto::SslPtr ssl) {
  return std::make_unique<TlsStream>(std::move(fd), std::move(ssl));
}

}  // namespace orvo::kesh
