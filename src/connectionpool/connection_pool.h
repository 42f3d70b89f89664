// ConnectionPool: open database sessions to running servers, handed out one caller at a
// time per target, session kind and fail-fast flag. What follows a failed dial attempt (the
// next identity, a server that is down, the end of the dial) is decided on the driver's
// DialOutcome, never on an error's text.
// Every operation may be called from any thread. The pool's state belongs to its owner
// thread, which serves one request at a time; a sweeper thread asks it to drop old idle
// connections. Dialling, logins and commands run in the caller's thread. Both threads hold
// the pool and live with the process; should the owner die, every request fails at once.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connectionpool/client_certificate.h"
#include "connectionpool/connection.h"
#include "connectionpool/dial_settings.h"
#include "connectionpool/seams.h"
#include "core/conn_params.h"
#include "core/session_type.h"
#include "global/connection_pool_interface.h"
#include "util/base/chan.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

/// What a dial gives: a session or none, the identity-store entry used or none, an error
/// or none. No session and no error means the server could not be reached.
struct DialResult {
  std::shared_ptr<kesh::Session> session;
  Identity identity;
  util::Error err;
};

/// What a checkout gives: a connection with a session; or down (no connection, no error);
/// or an error.
struct CheckoutResult {
  std::unique_ptr<Connection> conn;
  bool down = false;
  util::Error err;
};

class ConnectionPool final : public global::ConnectionPoolInterface,
                             public std::enable_shared_from_this<ConnectionPool> {
 public:
  /// A pool with the real clock, driver and timing; its owner thread starts at once.
  /// `serverAccount` is the account that runs the servers of this host ("" for none): a server
  /// on this host is talked to, with or without a login, only when the socket on its side of
  /// the connection belongs to root, to this process's account or to that account.
  static std::shared_ptr<ConnectionPool> NewConnectionPool(std::string serverAccount = "");
  static std::shared_ptr<ConnectionPool> NewConnectionPoolWithSeams(PoolSeams seams, std::string serverAccount = "");
  ~ConnectionPool() override;

  /// Puts a connection that has a session back at the end of its key's list; nothing for
  /// an absent connection or one without a session.
  void ReturnConnection(std::unique_ptr<Connection> conn);
  /// Closes every idle session and empties every list; the pool stays usable.
  void CloseAllSessions() override;
  void LoadGssapiServiceName(const std::string& name, const util::DvtContext* ctx);
  /// Adds CA certificates to the set that later checkouts copy; a null one is logged and
  /// stored but never copied. The certificates belong to the owner thread; a checkout copies
  /// them into the connection, and its dial uses only that copy.
  void LoadCACertificate(std::shared_ptr<X509> cert, const util::DvtContext* ctx);
  void LoadCACertificates(std::vector<std::shared_ptr<X509>> certs, const util::DvtContext* ctx);
  /// Empties the CA set: later checkouts dial without TLS.
  void ClearCACertificates(const util::DvtContext* ctx);
  /// The default client certificate, known by `subject`.
  void LoadClientCertificate(const std::string& subject, std::shared_ptr<const crypto::TlsCertificate> cert,
                             const util::DvtContext* ctx);
  /// The client certificate to present when logging in with an identity equal to
  /// `identity`, replacing an earlier one; known by the identity's user.
  void AddX509AuthCertificate(const Identity& identity, std::shared_ptr<const crypto::TlsCertificate> cert,
                              const util::DvtContext* ctx);
  /// One line "k=<key> : <list>" per key of the table, on standard output.
  void PrintMe();
  /// The pool's clock.
  SteadyTime Now() const { return seams_.now(); }
  /// Whether the owner thread still serves requests.
  bool Serving() const { return !requests_.Closed(); }

  /// Dials with direct on and consistency 1 (monotonic).
  /// `certs` are the connection's copies. With CA certificates every attempt is made over TLS
  /// (tls_dial.h), none in clear: whoever can refuse or break one connection could otherwise
  /// take the login of the plain attempt that followed.
  DialResult DialDirectSession(const core::ConnParams& target, bool failFast, const DialCertificates& certs,
                               const std::string& serviceName, const util::DvtContext* ctx);
  /// Dials with direct off and consistency 2 (strong).
  DialResult DialStrongSession(const core::ConnParams& target, bool failFast, const DialCertificates& certs,
                               const std::string& serviceName, const util::DvtContext* ctx);
  DialResult dialSessionWithTimeout(const core::ConnParams& target, bool direct, int consistency, Duration budget,
                                    bool failFast, const DialCertificates& certs, const std::string& serviceName,
                                    const util::DvtContext* ctx);

  /// The caller's side of a checkout: a connection from the owner thread, then reuse,
  /// refresh or dial. The connection is given back with an error too (unknown session
  /// kind, failed dial); it is the caller's to drop. A pooled session is reused only while
  /// the identity it logged in with is the very entry the identity store prefers for its
  /// target, and not when it was dialled in clear and the CA set is no longer empty; otherwise
  /// it is dialled again, trying the store's identities in order within one budget
  /// (DefaultDialTimeout).
  std::pair<std::unique_ptr<Connection>, util::Error> checkOutConnectionHelper(const core::ConnParams* target,
                                                                               core::SessionType stype, bool failFast,
                                                                               const util::DvtContext* ctx);

 private:
  enum class RequestKind {
    kReturn,
    kCheckout,
    kRemoveOld,
    kCloseAll,
    kLoadCA,
    kClearCA,
    kLoadClientCertificate,
    kAddX509AuthCertificate,
    kLoadGssapiServiceName,
    kPrintMe
  };
  struct Reply {
    std::unique_ptr<Connection> conn;
    std::string text;
  };
  struct Request {
    RequestKind kind = RequestKind::kRemoveOld;
    std::unique_ptr<Connection> conn;                 // return
    core::ConnParams target;                          // checkout
    core::SessionType stype = 0;                      // checkout
    bool failFast = false;                            // checkout
    std::string serviceName;                          // GSSAPI service name
    std::vector<std::shared_ptr<X509>> certificates;  // load CA
    std::shared_ptr<const Certificate> certificate;   // client or X.509 login certificate
    Identity authInfo;                                // X.509 login certificate
    std::shared_ptr<util::Chan<Reply>> reply;
  };

  ConnectionPool(PoolSeams seams, std::string serverAccount);
  /// Sends the request, with a reply channel of its own, and waits for the reply; nullopt when
  /// the owner thread has ended.
  std::optional<Reply> Call(Request request);
  void mainLoop();
  void periodicallyClearOutOldConnections();
  void Serve(Request& request);
  std::unique_ptr<Connection> getConnectionFromPool(const core::ConnParams& target, core::SessionType stype,
                                                    bool failFast);
  /// Run at each sweep (every seams_.sweep_interval, 30 s): drops the idle connections that
  /// have no session or are older than seams_.max_age (300 s).
  void removeOldConnections();
  void closeAllSessionsHelper();

  struct Attempt {
    std::shared_ptr<kesh::Session> session;
    bool ok = false;
    util::Error err;
    /// What the driver reported; none when it was not reached (kinit failed).
    std::optional<kesh::DialOutcome> outcome;
  };
  Attempt handleDialAttempt(const core::ConnParams& target, int consistency, const kesh::DialInfo& info,
                            const Identity& identity, bool ssl, const Certificate* cert, Duration& remaining,
                            const util::DvtContext* ctx);

  PoolSeams seams_;
  const std::string serverAccount_;
  util::DvtContext context_;
  util::Chan<Request> requests_;
  // Owner thread only.
  std::map<ConnectionKey, std::deque<std::unique_ptr<Connection>>> pool_;
  std::string gssapiServiceName_;
  std::set<std::shared_ptr<X509>> certPool_;  // a null entry is kept but never copied
  std::shared_ptr<const Certificate> clientCert_;
  // Replaced, never changed in place: checkouts hand the current map to dials.
  std::shared_ptr<const X509AuthCerts> x509AuthCertPool_ = std::make_shared<const X509AuthCerts>();
};

/// Checks a connection out, sets the database's write concern on it, runs fnc on it, and
/// gives the connection back to the pool, or disposes of it when fnc failed (an error
/// containing "norepl" counts as success). A server that cannot be reached gives the
/// unlogged error "<prefix> : Session is nil."; an absent pool or target, an unknown session
/// kind or a failed dial gives "Error checking out <kind> connection for <target>" over the
/// cause.
[[nodiscard]] util::Error WithConnectionFor(ConnectionPool* pool, const core::ConnParams* target,
                                            core::SessionType stype, bool failFast, const std::string& db,
                                            const std::function<util::Error(Connection&)>& fnc,
                                            const util::DvtContext* ctx);

/// checkOutConnectionHelper as three results; a connection without a session is dropped.
CheckoutResult checkOutConnection(ConnectionPool* pool, const core::ConnParams* target, core::SessionType stype,
                                  bool failFast, const util::DvtContext* ctx);

/// Nothing for an absent pool; else the pool closes its idle sessions.
void CloseAllSessions(ConnectionPool* pool, const util::DvtContext* ctx);
void UnsafelyCloseAllConnectionsButDoNotStop(ConnectionPool* pool, const util::DvtContext* ctx);

/// The process-wide pool of the global settings, or null when none is set.
std::shared_ptr<ConnectionPool> GlobalConnectionPool();

}  // namespace orvo::connectionpool
