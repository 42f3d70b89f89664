// Connection: one pooled database session with the target, session kind and fail-fast flag
// it was opened for, when the record was made, and the identity-store entry it logged in
// with. A connection belongs to the pool while idle and to exactly one caller while
// checked out; it is not synchronised. ConnectionKey: the pool's table key. Also the safe
// ways to close a connection's session and to set a session's consistency.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "config/authconfig/auth_config.h"
#include "connectionpool/client_certificate.h"
#include "connectionpool/seams.h"
#include "core/conn_params.h"
#include "core/session_type.h"
#include "kesh/session.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

using Identity = std::shared_ptr<const config::authconfig::AuthInfo>;

struct Connection {
  core::ConnParams ConnParams;
  core::SessionType SType = core::DirectSession;
  bool FailFast = false;
  std::shared_ptr<kesh::Session> session;
  /// When the record was made; a later dial on the record does not change it.
  SteadyTime CreationTime{};
  /// The identity-store entry the session logged in with; null without a login.
  Identity IdentityUsed;
  /// Whether the session was dialled over TLS. A plain one is never reused once the CA set
  /// is not empty: each reconnect would log in in clear again.
  bool DialledOverTls = false;
  std::string GssapiServiceName;
  /// The pool's CA set, default client certificate and X.509 login certificates as they
  /// were at the last checkout: what a dial of this connection uses.
  CaSet CertPool;
  std::shared_ptr<const Certificate> ClientCert;
  std::shared_ptr<const X509AuthCerts> X509AuthCertPool;
  /// How the session is closed (the pool's seam).
  std::function<util::Error(kesh::Session&)> closer;

  bool Closed() const { return session == nullptr; }
  kesh::Session* Session() const { return session.get(); }
  /// Sets the session's write concern to that of the database.
  void adjustWCForDb(const std::string& db, const util::DvtContext* ctx);
  /// "&{ConnParams:<target> SType:<n> FailFast:<b> Closed:<b> IdentityUsed:<identity>}";
  /// the session itself and secrets are never shown.
  std::string String() const;
};

struct ConnectionKey {
  core::ConnParams ConnParams;
  core::SessionType SType = core::DirectSession;
  bool FailFast = false;

  std::string String() const;
  friend bool operator<(const ConnectionKey& a, const ConnectionKey& b) {
    return std::tie(a.ConnParams, a.SType, a.FailFast) < std::tie(b.ConnParams, b.SType, b.FailFast);
  }
  friend bool operator==(const ConnectionKey& a, const ConnectionKey& b) {
    return a.ConnParams == b.ConnParams && a.SType == b.SType && a.FailFast == b.FailFast;
  }
};

/// Consistency 0, 1 or 2 sets the session's mode to eventual, monotonic or strong with
/// refresh; any other value, or no session, changes nothing.
void SetMode(kesh::Session* session, int consistency);

/// Closes the connection's session when it has one, leaving the field as it was. A close
/// that fails with "Session already closed" is tolerated; any other failure is a Panic
/// (logged at fatal level) that ends the calling task.
void SafeSessionClose(Connection& conn, const util::DvtContext* ctx);
/// SafeSessionClose, then forgets the session, so the pool will not take the connection
/// back.
void SafelyDisposeOf(Connection& conn, const util::DvtContext* ctx);

}  // namespace orvo::connectionpool
