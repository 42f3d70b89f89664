/*
 * Keeps idle database sessions for reuse and dials new ones when none fits. One owner thread runs
 * mainLoop and is the one that touches the idle lists, the CA set, the client certificates and the
 * GSSAPI service name; other threads hand it a Request through Call and wait for the Reply.
 * Dialling stays on the caller's thread, working on copies placed in the checked-out Connection,
 * so a slow server does not hold up the owner. WithConnectionFor is the whole round:
 * checkOutConnection gets a reused or freshly dialled session, the callback runs on it, and a
 * scope guard gives it back unless its session is gone. The owner loop must be running before a
 * request is made, since Call waits for its answer.
 */
#include "connectionpool/connection_pool.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "connectionpool/connection_owner.h"
#include "connectionpool/duration_text.h"
#include "connectionpool/tls_dial.h"
#include "connectionpool/write_concern.h"
#include "global/globalauth/identity_knowledge.h"
#include "global/settings.h"
#include "kesh/kerberos_credentials.h"
#include "kesh/login.h"
#include "util/base/format.h"
#include "util/base/stack_trace.h"
#include "util/error_classification.h"
#include "util/system.h"
#include "util/task.h"

namespace orvo::connectionpool {
namespace {

using config::authconfig::AuthInfoString;

std::string TargetText(const core::ConnParams* target) { return target != nullptr ? target->String() : "<nil>"; }

std::string IdentitiesText(const std::vector<Identity>& ids, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += sep;
    out += AuthInfoString(ids[i].get());
  }
  return out;
}

// False when there is no error, so the text is not read from a null error.
bool Contains(const util::Error& err, std::string_view part) {
  return err && err.Text().find(part) != std::string::npos;
}

/// What follows an attempt that gave no session.
enum class FollowUp { kNextIdentity, kServerDown, kEndDial };

/// Decided on what the driver reported, never on an error's text: a server whose login or
/// TLS failed answers, so the next identity may do better; a plain attempt that could not
/// reach a usable server means the server is down. Over TLS nothing reads as down, since
/// no plain attempt follows to confirm it. A peer refused before anything was sent ends the
/// dial, and so does a name the system did not resolve: it may well know it, so the server
/// is not taken to be down.
FollowUp WhatFollows(const std::optional<kesh::DialOutcome>& outcome, bool tls, const util::Error& err,
                     const util::DvtContext* ctx) {
  if (!outcome) return FollowUp::kNextIdentity;  // kinit failed: the driver was not reached
  util::Debugf(ctx, "Probing error: %v (%v)", err, kesh::DialOutcomeText(*outcome));
  switch (*outcome) {
    case kesh::DialOutcome::kPeerUntrusted:
    case kesh::DialOutcome::kNameNotResolved: return FollowUp::kEndDial;
    case kesh::DialOutcome::kTcpNotOpened:
    case kesh::DialOutcome::kServerNotUsable:
    case kesh::DialOutcome::kTimeOut: return tls ? FollowUp::kNextIdentity : FollowUp::kServerDown;
    // A failed attempt does not arrive here as kSession: handleDialAttempt has already turned that
    // into kServerNotUsable.
    case kesh::DialOutcome::kSession:
    case kesh::DialOutcome::kTlsFailed:
    case kesh::DialOutcome::kLoginRefused:
    case kesh::DialOutcome::kLoginDeclined: break;
  }
  return FollowUp::kNextIdentity;
}

}  // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::NewConnectionPool(std::string serverAccount) {
  return NewConnectionPoolWithSeams(PoolSeams{}, std::move(serverAccount));
}

std::shared_ptr<ConnectionPool> ConnectionPool::NewConnectionPoolWithSeams(PoolSeams seams, std::string serverAccount) {
  // The pool must be owned by a shared_ptr before the thread starts, because mainLoop calls
  // shared_from_this. That is why the constructor starts no thread itself.
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(seams), std::move(serverAccount)));
  // The owner thread holds the pool for the rest of the process.
  util::PanicCapturingStart([pool] { pool->mainLoop(); });
  return pool;
}

ConnectionPool::ConnectionPool(PoolSeams seams, std::string serverAccount)
    : seams_(std::move(seams)), serverAccount_(std::move(serverAccount)) {
  context_.Add("pkgName", util::Value("ConnectionPool"));
}

ConnectionPool::~ConnectionPool() = default;

// Runs one request on the owner thread and blocks until it is answered. Gives nullopt when the
// request channel is closed, or when the owner fails while serving this request and closes its
// reply channel. It must not be called from the owner thread, which would then wait for an answer
// that only it can give.
std::optional<ConnectionPool::Reply> ConnectionPool::Call(Request request) {
  auto reply = std::make_shared<util::Chan<Reply>>();
  request.reply = reply;
  if (!requests_.Send(std::move(request))) return std::nullopt;
  return reply->Recv();
}

// Serves requests one at a time in the order received, which is what lets the pool's state do
// without a lock. An exception out of Serve ends the loop for good, and from then on Call gives
// nullopt.
void ConnectionPool::mainLoop() {
  // Declared outside the try block so that the handler can still reach the caller who is waiting
  // when Serve throws.
  std::shared_ptr<util::Chan<Reply>> current;
  try {
    std::shared_ptr<ConnectionPool> self = shared_from_this();
    util::PanicCapturingStart([self] { self->periodicallyClearOutOldConnections(); });
    while (std::optional<Request> request = requests_.Recv()) {
      current = request->reply;
      Serve(*request);
      // Forgotten once answered, so that a later failure does not close the channel of a request
      // that already has its reply.
      current.reset();
    }
  } catch (...) {
    // Nobody serves the requests any more: fail the one in hand and every later one at
    // once, and close what is idle on the way out.
    requests_.Close();
    // Closing the channel wakes the caller blocked in Call, who gets nullopt instead of waiting
    // without end.
    if (current) current->Close();
    // A second failure while closing is swallowed so that the rethrow below still raises the
    // exception that ended the loop.
    try {
      closeAllSessionsHelper();
    } catch (...) {
    }
    throw;
  }
}

// Does the work of one request and then sends a reply, an empty one for kinds that have nothing to
// tell, because Call waits for it in each case. If the work throws, nothing is sent and mainLoop
// closes the reply channel instead.
void ConnectionPool::Serve(Request& request) {
  Reply reply;
  switch (request.kind) {
    case RequestKind::kReturn: {
      // The key is built before the connection is moved into the list, and from the same three
      // fields that a checkout searches by. A direct session is therefore not handed to a caller
      // who wants a strong one, nor a fail-fast one to a caller who does not.
      ConnectionKey key{request.conn->ConnParams, request.conn->SType, request.conn->FailFast};
      pool_[key].push_back(std::move(request.conn));
      break;
    }
    case RequestKind::kCheckout:
      reply.conn = getConnectionFromPool(request.target, request.stype, request.failFast);
      break;
    case RequestKind::kRemoveOld: removeOldConnections(); break;
    case RequestKind::kCloseAll: closeAllSessionsHelper(); break;
    case RequestKind::kLoadCA:
      for (auto& cert : request.certificates) certPool_.insert(std::move(cert));
      break;
    case RequestKind::kClearCA: certPool_.clear(); break;
    case RequestKind::kLoadClientCertificate: clientCert_ = std::move(request.certificate); break;
    case RequestKind::kAddX509AuthCertificate: {
      // Copied, changed and then swapped in, never edited in place: connections already checked
      // out share the old map and may be reading it in a dial on another thread. A certificate for
      // a user already present replaces the earlier one; a request without an identity is filed
      // under NoAuthInfo.
      auto next = std::make_shared<X509AuthCerts>(*x509AuthCertPool_);
      (*next)[KeyOf(request.authInfo ? *request.authInfo : *config::authconfig::NoAuthInfo())] = std::move(
          request.certificate);
      x509AuthCertPool_ = std::move(next);
      break;
    }
    case RequestKind::kLoadGssapiServiceName:
      gssapiServiceName_ = request.serviceName;
      util::Debugf(&context_, "GSSAPI service name `%v` loaded", gssapiServiceName_);
      break;
    case RequestKind::kPrintMe:
      for (const auto& [key, list] : pool_) {
        std::string conns;
        for (const auto& c : list) conns += (conns.empty() ? "" : " ") + c->String();
        reply.text += util::Sprintf("k=%v : [%v]\n", key.String(), conns);
      }
      break;
  }
  request.reply->Send(std::move(reply));
}

// Takes the connection that has been idle longest under this key, or makes one without a session,
// which the caller then dials. Returned connections join the back of the list and leave from the
// front. The certificates are refreshed in both cases, so a pooled connection that has to be
// dialled again uses those loaded since it was last out.
std::unique_ptr<Connection> ConnectionPool::getConnectionFromPool(const core::ConnParams& target,
                                                                  core::SessionType stype, bool failFast) {
  // A lookup, not an insertion: a checkout alone adds no key, so targets that never answer
  // leave nothing behind.
  std::unique_ptr<Connection> conn;
  if (auto it = pool_.find(ConnectionKey{target, stype, failFast}); it != pool_.end() && !it->second.empty()) {
    conn = std::move(it->second.front());
    it->second.pop_front();
  } else {
    conn = std::make_unique<Connection>();
    conn->ConnParams = target;
    conn->SType = stype;
    conn->FailFast = failFast;
    // Set when the connection is made and not when it is returned, so the age limit counts from
    // creation however often the connection is used.
    conn->CreationTime = seams_.now();
    conn->GssapiServiceName = gssapiServiceName_;
    conn->closer = seams_.close;
  }
  // The dial reads only these copies, so the owner thread may change its own at any time.
  conn->CertPool.clear();
  for (const auto& cert : certPool_) {
    // Null entries are left out because an empty CertPool is what later selects a plain dial; a
    // set holding nothing but nulls thus counts as having no CA.
    if (cert) conn->CertPool.push_back(cert);
  }
  conn->ClientCert = clientCert_;
  conn->X509AuthCertPool = x509AuthCertPool_;
  return conn;
}

// Drops idle connections that have no session or are older than max_age; one exactly max_age old
// stays. Connections in use are not in the lists, so a sweep does not touch them; an old one
// becomes subject to it once returned.
void ConnectionPool::removeOldConnections() {
  const SteadyTime now = seams_.now();
  for (auto& [key, list] : pool_) {
    // Runs from the back so that an erase shifts only entries already looked at. With three
    // entries i takes the values 2, 1, 0; testing before the decrement ends the loop without the
    // unsigned index being used below zero, and an empty list gives no pass.
    for (std::size_t i = list.size(); i-- > 0;) {
      Connection& conn = *list[i];
      if (conn.session == nullptr || now - conn.CreationTime > seams_.max_age) {
        SafeSessionClose(conn, nullptr);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void ConnectionPool::closeAllSessionsHelper() {
  // A failed close aborts the owner task, but only after every other idle session is closed
  // too: each failure is logged as it happens and the first is raised at the end.
  std::exception_ptr first;
  for (auto& [key, list] : pool_) {
    for (auto& conn : list) {
      try {
        SafeSessionClose(*conn, &context_);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
      // Done after a failed close too, so no session that was already tried stays in the list when
      // the first failure is raised.
      conn->session.reset();
    }
    list.clear();
  }
  if (first) std::rethrow_exception(first);
}

// Runs on its own thread, sleeping first and then asking the owner to sweep. The request goes
// through Call rather than straight to removeOldConnections because the lists belong to the owner
// thread. It ends at the first sweep request after the owner has gone.
void ConnectionPool::periodicallyClearOutOldConnections() {
  while (true) {
    if (seams_.sleep) {
      seams_.sleep(seams_.sweep_interval);
    } else {
      std::this_thread::sleep_for(seams_.sweep_interval);
    }
    Request request;
    request.kind = RequestKind::kRemoveOld;
    if (!Call(std::move(request))) return;  // the owner thread has ended
  }
}

void ConnectionPool::ReturnConnection(std::unique_ptr<Connection> conn) {
  // A connection whose session was closed, or never dialled, is dropped here, so a connection
  // taken from the lists normally carries a session.
  if (conn == nullptr || conn->session == nullptr) return;
  Request request;
  request.kind = RequestKind::kReturn;
  request.conn = std::move(conn);
  (void)Call(std::move(request));
}

void ConnectionPool::CloseAllSessions() {
  Request request;
  request.kind = RequestKind::kCloseAll;
  (void)Call(std::move(request));
}

void ConnectionPool::LoadGssapiServiceName(const std::string& name, const util::DvtContext* ctx) {
  util::Debugf(ctx, "Loading GSSAPI service name `%v`", name);
  Request request;
  request.kind = RequestKind::kLoadGssapiServiceName;
  request.serviceName = name;
  (void)Call(std::move(request));
}

void ConnectionPool::LoadCACertificate(std::shared_ptr<X509> cert, const util::DvtContext* ctx) {
  LoadCACertificates({std::move(cert)}, ctx);
}

void ConnectionPool::LoadCACertificates(std::vector<std::shared_ptr<X509>> certs, const util::DvtContext* ctx) {
  for (const auto& cert : certs) logCertificate(cert.get(), ctx);
  Request request;
  request.kind = RequestKind::kLoadCA;
  request.certificates = std::move(certs);
  (void)Call(std::move(request));
}

void ConnectionPool::ClearCACertificates(const util::DvtContext*) {
  Request request;
  request.kind = RequestKind::kClearCA;
  (void)Call(std::move(request));
}

// Sets the one default client certificate, replacing any earlier one. A checkout copies it into
// the connection, but loading it does not by itself cause a live session to be dialled again.
void ConnectionPool::LoadClientCertificate(const std::string& subject,
                                           std::shared_ptr<const crypto::TlsCertificate> cert,
                                           const util::DvtContext* ctx) {
  util::Debugf(ctx, "Loading default client certificate.  subject=%v", subject);
  Request request;
  request.kind = RequestKind::kLoadClientCertificate;
  request.certificate = std::make_shared<const Certificate>(Certificate{subject, std::move(cert)});
  (void)Call(std::move(request));
}

void ConnectionPool::AddX509AuthCertificate(const Identity& identity,
                                            std::shared_ptr<const crypto::TlsCertificate> cert,
                                            const util::DvtContext* ctx) {
  const std::string user = identity ? identity->User : "";
  util::Debugf(ctx, "Adding X.509 Auth Certificate.  user=%v", user);
  Request request;
  request.kind = RequestKind::kAddX509AuthCertificate;
  request.authInfo = identity;
  request.certificate = std::make_shared<const Certificate>(Certificate{user, std::move(cert)});
  (void)Call(std::move(request));
}

// The owner builds the text, since only it may read the lists; the printing is done on the calling
// thread. Prints nothing once the owner has ended.
void ConnectionPool::PrintMe() {
  Request request;
  request.kind = RequestKind::kPrintMe;
  std::optional<Reply> reply = Call(std::move(request));
  if (!reply) return;
  std::fputs(reply->text.c_str(), stdout);
  std::fflush(stdout);
}

// Fetches a connection from the owner, then decides on the caller's thread whether its session can
// be reused or must be dialled. A null error does not promise a session: a server that is down
// gives a connection whose session is null, which checkOutConnection turns into its down result.
std::pair<std::unique_ptr<Connection>, util::Error> ConnectionPool::checkOutConnectionHelper(
    const core::ConnParams* target, core::SessionType stype, bool failFast, const util::DvtContext* ctx) {
  if (target == nullptr) return {nullptr, util::Errorf(ctx, nullptr, "Cannot checkout connection with nil connParams")};
  Request request;
  request.kind = RequestKind::kCheckout;
  request.target = *target;
  request.stype = stype;
  request.failFast = failFast;
  std::optional<Reply> reply = Call(std::move(request));
  if (!reply || reply->conn == nullptr) {
    return {nullptr, util::Errorf(ctx, nullptr,
                                  "The connection pool no longer serves requests (its owner task has ended); "
                                  "cannot check out a connection for connParams=%v",
                                  *target)};
  }
  std::unique_ptr<Connection> conn = std::move(reply->conn);

  const Identity preferred = global::globalauth::KnownIdentities()->GetPreference(*target);
  // A session dialled in the clear is not reused once CA certificates are loaded. For example, one
  // made before LoadCACertificates is closed and dialled over TLS at its next checkout. The
  // reverse does not hold: after ClearCACertificates a TLS session is still reused.
  const bool clearWhileTlsIsPossible = !conn->DialledOverTls && !conn->CertPool.empty();
  // Identities are compared by pointer, not by content, so an equal identity held in another
  // object leads to a new dial. The preference is the identity recorded by the last successful
  // dial to the target or set elsewhere, so a change of it retires pooled sessions one by one as
  // they are checked out.
  if (conn->session != nullptr && preferred.get() == conn->IdentityUsed.get() && !clearWhileTlsIsPossible) {
    conn->session->Refresh();
    return {std::move(conn), nullptr};
  }
  if (conn->session != nullptr) SafeSessionClose(*conn, ctx);
  DialResult dialled;
  const DialCertificates certs{conn->CertPool, conn->ClientCert, conn->X509AuthCertPool};
  if (stype == core::DirectSession) {
    dialled = DialDirectSession(conn->ConnParams, failFast, certs, conn->GssapiServiceName, ctx);
  } else if (stype == core::StrongSession) {
    dialled = DialStrongSession(conn->ConnParams, failFast, certs, conn->GssapiServiceName, ctx);
  } else {
    return {std::move(conn), util::Errorf(ctx, nullptr, "Error dialing a session : Unknown session type (%v)", stype)};
  }
  conn->session = dialled.session;
  conn->IdentityUsed = dialled.identity;
  conn->DialledOverTls = !certs.caSet.empty();  // a dial with a CA set never makes a plain attempt
  if (dialled.err) {
    SafeSessionClose(*conn, ctx);
    return {std::move(conn),
            util::Errorf(ctx, dialled.err,
                         "Error dialing a session for cp=%v, session type=%v, failFast=%v with identity=%v", *target,
                         stype, failFast, AuthInfoString(dialled.identity.get()))};
  }
  return {std::move(conn), nullptr};
}

DialResult ConnectionPool::DialDirectSession(const core::ConnParams& target, bool failFast,
                                             const DialCertificates& certs, const std::string& serviceName,
                                             const util::DvtContext* ctx) {
  return dialSessionWithTimeout(target, true, 1, DefaultDialTimeout, failFast, certs, serviceName, ctx);
}

DialResult ConnectionPool::DialStrongSession(const core::ConnParams& target, bool failFast,
                                             const DialCertificates& certs, const std::string& serviceName,
                                             const util::DvtContext* ctx) {
  return dialSessionWithTimeout(target, false, 2, DefaultDialTimeout, failFast, certs, serviceName, ctx);
}

// Tries the known identities in order until one gives a session. The result has four forms: a
// session with its identity; all three members null when the server is taken to be down; an
// identity with an error when the dial stopped at that identity; or an error without an identity
// when there was none to try or all of them failed.
DialResult ConnectionPool::dialSessionWithTimeout(const core::ConnParams& target, bool direct, int consistency,
                                                  Duration budget, bool failFast, const DialCertificates& certs,
                                                  const std::string& serviceName, const util::DvtContext* ctx) {
  // One budget covers all identities together, not each one. With 10 s to start and a first
  // attempt that spends 4 s in the driver, the second is given 6 s as its limit. A budget of zero
  // switches off the expiry check in the loop.
  Duration remaining = budget;
  auto known = global::globalauth::KnownIdentities();
  const std::vector<Identity> identities = known->IdentitiesFor(target);
  if (identities.empty()) {
    return {
        nullptr, nullptr,
        util::Errorf2(ctx, nullptr, "No identities available for %v. KnownIdentities=%v.", target, known->String())};
  }
  util::Debugf(ctx,
               "Attempting to dial a session for cp = %v, direct = %v, consistency = %v, timeout = %v, "
               "failFast = %v, identitiesToTry: %v",
               target, direct, consistency, DurationText(budget), failFast,
               "[" + IdentitiesText(identities, " ") + "]");
  const bool tryTls = !certs.caSet.empty();
  const auto gate = ConnectionOwnerGate(serverAccount_, seams_.look_up_socket);
  Attempt last;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const Identity& identity = identities[i];
    // The driver reads a time limit of zero as none, so an exhausted budget is expired.
    if (remaining <= Duration::zero() && budget != Duration::zero()) {
      return {nullptr, identity,
              util::Errorf2(ctx, nullptr,
                            "Timeout dialing connParams=%v, direct=%v, consistency=%v, timeout=%v, fastFail=%v, i=%v",
                            target, direct, consistency, DurationText(budget), failFast, i)};
    }
    const std::shared_ptr<const Certificate> cert = getPreferredClientCert(identity.get(), certs, ctx);
    kesh::DialInfo info = dialInfo(target, direct, remaining, failFast, identity.get(), serviceName);
    auto [sslInfo, sslErr] = dialInfoWithSSL(target, direct, remaining, failFast, identity, certs.caSet, cert,
                                             serviceName, ctx);
    if (sslErr) return {nullptr, identity, util::Errorf(ctx, sslErr, "Error constructing dialInfoWithSSL")};
    // Set on both infos before either is used, so the owner check applies to plain and TLS dials
    // alike. It has to happen here because handleDialAttempt copies the info it is given.
    info.check_peer = sslInfo.check_peer = gate;
    last = handleDialAttempt(target, consistency, tryTls ? sslInfo : info, identity, tryTls, cert.get(), remaining,
                             ctx);
    if (last.ok) return {last.session, identity, nullptr};
    switch (WhatFollows(last.outcome, tryTls, last.err, ctx)) {
      case FollowUp::kNextIdentity: break;
      // No error is set on purpose: checkOutConnection reads the missing session as a server that
      // is down, and WithConnectionFor reports that as NilSessionErr.
      case FollowUp::kServerDown: return {nullptr, nullptr, nullptr};
      case FollowUp::kEndDial: return {nullptr, identity, last.err};
    }
  }
  // Over TLS a server that opened no TCP connection was tried with every identity; the end
  // says so in the driver's words, which read as a server that cannot be reached.
  const util::Error cause = tryTls && last.outcome == kesh::DialOutcome::kTcpNotOpened ? last.err : nullptr;
  return {nullptr, nullptr,
          util::Errorf(ctx, cause,
                       "Error dialing to connParams=%v: tried %v identities, but none of them worked.  They were %v",
                       target, identities.size(), IdentitiesText(identities, ", "))};
}

// Makes one login attempt for one identity and classifies how it ended. On success the session has
// its mode and write concern set before anyone else sees it. Takes the time spent in the driver
// off `remaining`, whether or not the attempt worked.
ConnectionPool::Attempt ConnectionPool::handleDialAttempt(const core::ConnParams& target, int consistency,
                                                          const kesh::DialInfo& info, const Identity& identity,
                                                          bool ssl, const Certificate* cert, Duration& remaining,
                                                          const util::DvtContext* ctx) {
  std::this_thread::yield();
  const std::string idText = AuthInfoString(identity.get());
  const std::string certText = CertificateText(cert);
  // The tickets go into this copy, which is then moved into the driver; `info` stays whole for the
  // log lines before and after the dial.
  kesh::DialInfo attempt = info;
  if (identity != nullptr && identity->AuthMechanism == kesh::kMechanismGssapi) {
    // kinit replaces the one ticket cache: its tickets are taken out for this login at once.
    auto [tickets, err] = kesh::KerberosCredentials::Obtain(identity->User, [&] {
      return seams_.kinit ? seams_.kinit(identity->User, identity->KerberosKeytabPath, ctx)
                          : util::Kinit(identity->User, identity->KerberosKeytabPath, ctx);
    });
    // The empty outcome says that the driver was not reached, which lets WhatFollows go on to the
    // next identity instead of judging the server.
    if (err) return {nullptr, false, util::Errorf(ctx, err, "Error running kinit"), std::nullopt};
    attempt.kerberos = std::move(tickets);
  }
  util::Debugf(ctx, "Attempting to dial %v with identity = %v, dialinfo = %#v ssl=%v clientCert=%v", target, idText,
               DialInfoLogCopy::Of(info), ssl, certText);
  // Started after the tickets are obtained, so the time kinit takes is not charged to the budget.
  const SteadyTime start = seams_.now();
  kesh::DialReport dialled = seams_.dial(std::move(attempt));
  std::this_thread::yield();
  remaining -= seams_.now() - start;
  if (dialled.err || dialled.session == nullptr) {
    util::Error err = dialled.err ? dialled.err : util::NewError("the driver gave no session");
    // A report of kSession that comes with an error or without a session would contradict itself,
    // so it is passed on as kServerNotUsable: a plain dial then reads as server down, while a TLS
    // dial moves on to the next identity.
    const kesh::DialOutcome outcome = dialled.outcome == kesh::DialOutcome::kSession
                                          ? kesh::DialOutcome::kServerNotUsable
                                          : dialled.outcome;
    // These branches only choose the wording of the log; what happens next depends on `outcome`.
    // Authentication errors are tested first, so one that arrives with kTimeOut is logged as an
    // authentication error.
    if (util::IsAuthError(err)) {
      util::Debugf(ctx, "Received Auth Error while dialing %v with identity = %v clientCert=%v : %v", target, idText,
                   certText, err);
    } else if (outcome == kesh::DialOutcome::kServerNotUsable || outcome == kesh::DialOutcome::kTimeOut) {
      util::Debugf(ctx, "Received No Reachable Server error while dialing %v with identity = %v clientCert=%v : %v",
                   target, idText, certText, err);
    } else if (outcome == kesh::DialOutcome::kTcpNotOpened) {
      util::Debugf(ctx, "Received Connection Refused Error while dialing %v with identity = %v clientCert=%v : %v",
                   target, idText, certText, err);
    } else {
      util::Debugf(ctx, "Received error while dialing %v, with identity = %v, info=%#v, clientCert=%v, err='%v':%T",
                   target, idText, DialInfoLogCopy::Of(info), certText, err, err);
    }
    return {nullptr, false, err, outcome};
  }
  util::Debugf(ctx, "Successfully dialed %v with identity = %v clientCert=%v", target, idText, certText);
  SetMode(dialled.session.get(), consistency);
  dialled.session->SetSafe(PreferredWriteConcern());
  // checkOutConnectionHelper compares this preference with the connection's IdentityUsed, so
  // recording it is what allows the session to be reused at later checkouts.
  global::globalauth::KnownIdentities()->SetPreference(target, identity);
  return {dialled.session, true, nullptr, kesh::DialOutcome::kSession};
}

// Gives exactly one of three results: a connection with a live session, an error, or `down` set
// with neither. On an error the connection that came with it is dropped here rather than returned
// to the pool.
CheckoutResult checkOutConnection(ConnectionPool* pool, const core::ConnParams* target, core::SessionType stype,
                                  bool failFast, const util::DvtContext* ctx) {
  if (pool == nullptr) {
    return {
        nullptr, false,
        util::Errorf(ctx, nullptr, "Trying to check out connection from nil ConnectionPool, for connParams=%v.\n%v\n",
                     TargetText(target), util::StackTrace())};
  }
  auto [conn, err] = pool->checkOutConnectionHelper(target, stype, failFast, ctx);
  if (err) return {nullptr, false, err};
  if (conn != nullptr && conn->session != nullptr) return {std::move(conn), false, nullptr};
  return {nullptr, true, nullptr};
}

namespace {

/// Gives the checked-out connection back on every way out; never throws.
class ReturnOnExit {
 public:
  // Keeps a reference to the caller's pointer rather than taking the connection over, so the
  // destructor sees the state the connection is in at the end. The guard must be declared after
  // that pointer, so that it is destroyed first.
  ReturnOnExit(ConnectionPool* pool, std::unique_ptr<Connection>& conn) : pool_(pool), conn_(conn) {}
  ~ReturnOnExit() {
    // Nothing is given back when the checkout failed, the server was down or the session has since
    // been disposed of.
    if (pool_ == nullptr || conn_ == nullptr || conn_->session == nullptr) return;
    try {
      pool_->ReturnConnection(std::move(conn_));
    } catch (...) {
    }
  }
  ReturnOnExit(const ReturnOnExit&) = delete;
  ReturnOnExit& operator=(const ReturnOnExit&) = delete;

 private:
  ConnectionPool* pool_;
  std::unique_ptr<Connection>& conn_;
};

}  // namespace

// Checks out a connection, runs `fnc` on it and settles what becomes of the session: kept after
// success, disposed of after an error. `fnc` must not keep the Connection reference, since the
// connection goes back to the pool or is destroyed on return.
util::Error WithConnectionFor(ConnectionPool* pool, const core::ConnParams* target, core::SessionType stype,
                              bool failFast, const std::string& db, const std::function<util::Error(Connection&)>& fnc,
                              const util::DvtContext* ctx) {
  CheckoutResult checkout = checkOutConnection(pool, target, stype, failFast, ctx);
  ReturnOnExit giveBack(pool, checkout.conn);
  if (checkout.err) {
    return util::Errorf(ctx, checkout.err, "Error checking out %v connection for %v", stype, TargetText(target));
  }
  if (checkout.down) return util::UnLoggedErrorf(ctx, util::NilSessionErr(), "");
  // Not null at this point: without an error and without `down`, checkOutConnection has handed
  // over a connection with a session.
  Connection& conn = *checkout.conn;
  conn.adjustWCForDb(db, ctx);
  util::Error err = fnc(conn);
  if (!err) return nullptr;
  // Matched on the error's text anywhere in it. The caller is told of success and, as nothing is
  // disposed of, the session returns to the pool.
  if (Contains(err, "norepl")) {
    util::Debugf(ctx,
                 "Got 'norepl' error = %v running fnc -- assuming this comes from running with a Preferred wc on a "
                 "2.4 standalone. Ignoring error",
                 err);
    return nullptr;
  }
  util::Debugf(ctx, "Disposing of connection to %v", TargetText(target));
  // Must come before the guard runs at the end of the scope: the guard gives back whatever still
  // has a session, which would put a connection that just failed in front of a later caller.
  SafelyDisposeOf(conn, ctx);
  return err;
}

void CloseAllSessions(ConnectionPool* pool, const util::DvtContext*) {
  if (pool != nullptr) pool->CloseAllSessions();
}

// Closes the idle sessions only; those checked out at the moment are untouched and may be returned
// afterwards. The owner goes on serving unless a close fails, and later checkouts dial afresh.
void UnsafelyCloseAllConnectionsButDoNotStop(ConnectionPool* pool, const util::DvtContext* ctx) {
  CloseAllSessions(pool, ctx);
}

// Null when the global is unset or holds another type. checkOutConnection answers a null pool with
// an error, and CloseAllSessions ignores it.
std::shared_ptr<ConnectionPool> GlobalConnectionPool() {
  return std::dynamic_pointer_cast<ConnectionPool>(global::ConnectionPool);
}

}  // namespace orvo::connectionpool
