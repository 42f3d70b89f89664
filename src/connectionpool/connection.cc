/*
 * Acts on the session inside a pooled connection and words connections and their keys for the log.
 * A missing session is accepted throughout: nothing is set or closed.
 */
#include "connectionpool/connection.h"

#include <thread>

#include "connectionpool/write_concern.h"
#include "util/base/format.h"

namespace orvo::connectionpool {

void Connection::adjustWCForDb(const std::string& db, const util::DvtContext* ctx) {
  if (session == nullptr) {
    util::Debugf(ctx, "Nil session for connection=%v, db=%v", String(), db);
    return;
  }
  // The write concern is worked out anew from the database name on each call and replaces the
  // session's setting.
  session->SetSafe(WriteConcernFor(db, ctx));
}

std::string Connection::String() const {
  return util::Sprintf("&{ConnParams:%v SType:%v FailFast:%v Closed:%v IdentityUsed:%v}", ConnParams, SType, FailFast,
                       Closed(), config::authconfig::AuthInfoString(IdentityUsed.get()));
}

std::string ConnectionKey::String() const {
  return util::Sprintf("{ConnParams:%v SType:%v FailFast:%v}", ConnParams, SType, FailFast);
}

void SetMode(kesh::Session* session, int consistency) {
  if (session == nullptr) return;
  switch (consistency) {
    case 0: session->SetMode(kesh::Mode::kEventual, true); break;
    case 1: session->SetMode(kesh::Mode::kMonotonic, true); break;
    case 2: session->SetMode(kesh::Mode::kStrong, true); break;
    default: break;
  }
}

void SafeSessionClose(Connection& conn, const util::DvtContext* ctx) {
  std::this_thread::yield();
  if (conn.session == nullptr) return;
  // The pool's closer takes precedence; without one the session closes itself.
  const util::Error err = conn.closer ? conn.closer(*conn.session) : conn.session->Close();
  // The tolerated failure is recognised by its exact text, so closing twice does no harm.
  if (err && err.Text() != kesh::kSessionAlreadyClosed) util::Panicf(ctx, nullptr, "%v", err);
}

void SafelyDisposeOf(Connection& conn, const util::DvtContext* ctx) {
  SafeSessionClose(conn, ctx);
  // Not reached when the close panics. After it Closed() is true.
  conn.session.reset();
}

}  // namespace orvo::connectionpool
