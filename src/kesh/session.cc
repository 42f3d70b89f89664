// Sessions: dialling with handshake and login, command round trips, time limits, close.
#include "kesh/session.h"

#include <algorithm>
#include <thread>

#include "kesh/codec.h"
#include "kesh/login.h"
#include "kesh/name_lookup.h"
#include "kesh/tls_stream.h"
#include "kesh/wire.h"

namespace orvo::kesh {

// Opens one socket to a usable server, logs in on it and runs commands over it. Dialling and later
// commands share ConnectLocked, which walks the addresses and fills socket_ once peer check,
// handshake and login have all succeeded. Run and RunOrdered go through RoundTripLocked, which
// drops the socket after a transport failure so that the next command connects again. The
// session's mutex guards this state, and functions ending in Locked expect the caller to hold it.
// RoundTrip works on a bare socket, which lets it serve the handshake and login before the session
// owns one.
struct SessionSocket {
  std::unique_ptr<Stream> stream;
  std::string addr;
  std::int32_t last_id = 0;
};

namespace {

// The wait between two rounds over the address list, cut short when less time is left.
constexpr auto kRetryPause = std::chrono::milliseconds(500);

/// The outcome of one command on a socket. A transport failure leaves the socket unusable.
struct Trip {
  // Kept beside the parsed form so that Run and RunOrdered can each decode it into the type they
  // return.
  std::string reply;  // the reply document's bytes
  Document doc;
  util::Error err;
  // Set when writing or reading failed or the answer did not fit the request. A command that could
  // not be encoded, or that the server answered with a failure, leaves it false.
  bool transport = false;
};

std::string DatabaseOr(std::string_view db, const std::string& fallback) {
  return db.empty() ? fallback : std::string(db);
}

// Gives null for a successful reply and a DriverError otherwise. "ok" may be a boolean, an integer
// or a double, so true, 1 and 1.0 all pass; a missing "ok" or one of another type counts as
// failure.
util::Error ReplyError(const Document& reply) {
  const util::Value* ok = reply.Find("ok");
  bool good = false;
  if (ok != nullptr) {
    std::int64_t i = 0;
    if (const bool* b = ok->AsBool()) {
      good = *b;
    } else if (ok->AsInt64(&i)) {
      good = i != 0;
    } else if (const auto* f = ok->Get<util::F64>()) {
      good = f->v != 0;
    }
  }
  if (good) return nullptr;
  std::string message;
  // "$err" is looked at when "errmsg" is absent or is not a text.
  for (const char* key : {"errmsg", "$err"}) {
    if (const util::Value* v = reply.Find(key); v != nullptr && v->AsString() != nullptr) {
      message = *v->AsString();
      break;
    }
  }
  if (message.empty()) message = "command failed without a message";
  std::int64_t code = 0;
  if (const util::Value* c = reply.Find("code"); c != nullptr) {
    if (!c->AsInt64(&code)) {
      // The range is tested before the cast because converting a double that does not fit is
      // undefined; NaN fails both comparisons. A code of 2.0 becomes 2, and one that fails the
      // test stays 0.
      if (const auto* f = c->Get<util::F64>(); f != nullptr && f->v >= -2147483648.0 && f->v <= 2147483647.0) {
        code = static_cast<std::int64_t>(f->v);
      }
    }
  }
  if (code < INT32_MIN || code > INT32_MAX) code = 0;
  return util::Error(std::make_shared<util::DriverError>(static_cast<int>(code), std::move(message)));
}

// Reads a number leniently: 6 and 6.0 both give 6, while an absent field, another type or a double
// outside the open range of plus or minus 1e9 gives 0.
std::int64_t IntOf(const Document& doc, std::string_view name) {
  const util::Value* v = doc.Find(name);
  std::int64_t i = 0;
  if (v == nullptr) return 0;
  if (v->AsInt64(&i)) return i;
  if (const auto* f = v->Get<util::F64>(); f != nullptr && f->v > -1e9 && f->v < 1e9) {
    return static_cast<std::int64_t>(f->v);
  }
  return 0;
}

// Accepts a real boolean true and nothing else; an integer 1 reads as false.
bool BoolOf(const Document& doc, std::string_view name) {
  const util::Value* v = doc.Find(name);
  return v != nullptr && v->AsBool() != nullptr && *v->AsBool();
}

Trip RoundTrip(SessionSocket& sock, const std::string& database, const Document& command, Deadline deadline) {
  Trip t;
  // Ids run from 1 to INT32_MAX and then start at 1 again, which avoids signed overflow and keeps
  // 0 out of use.
  sock.last_id = sock.last_id == INT32_MAX ? 1 : sock.last_id + 1;
  auto [bytes, eerr] = EncodeCommand(sock.last_id, database, command);
  // Nothing has been written yet, so the socket stays usable although the id is spent.
  if (eerr) {
    t.err = eerr;
    return t;
  }
  if (util::Error err = sock.stream->WriteAll(bytes, deadline)) {
    t.err = err;
    t.transport = true;
    return t;
  }
  auto [msg, rerr] = ReadMessage(*sock.stream, deadline);
  if (rerr) {
    t.err = rerr;
    t.transport = true;
    return t;
  }
  // An answer to another request means the stream is out of step. Marking it as a transport
  // failure gets the socket dropped, so a late reply cannot be taken for the next command's.
  if (msg.header.op_code != static_cast<std::int32_t>(OpCode::kReply) || msg.header.response_to != sock.last_id) {
    t.err = util::NewError("kesh: the server's message does not answer the request");
    t.transport = true;
    return t;
  }
  auto [doc, derr] = ParseReplyBody(msg.body);
  if (derr) {
    t.err = derr;
    t.transport = true;
    return t;
  }
  // Has to read the document before the next line moves it away.
  t.err = ReplyError(doc);
  t.doc = std::move(doc);
  t.reply = std::move(msg.body);
  return t;
}
}  // namespace

std::string WriteConcern::String() const {
  return "&{W:" + std::to_string(w) + " WMode:" + w_mode + " WTimeout:" + std::to_string(wtimeout.count()) +
         " FSync:" + (fsync ? "true" : "false") + " J:" + (j ? "true" : "false") + "}";
}

util::Result<Document> CommandDocument(const util::Value& command) {
  if (const std::string* name = command.AsString()) {
    if (name->empty()) return {{}, util::NewError("kesh: empty command name")};
    return {Document{{*name, util::Value(1)}}, nullptr};
  }
  if (const Document* doc = command.As<Document>()) {
    if (doc->empty()) return {{}, util::NewError("kesh: empty command document")};
    return {*doc, nullptr};
  }
  if (const util::TextMap* map = command.AsTextMap()) {
    if (map->empty()) return {{}, util::NewError("kesh: empty command document")};
    Document doc;
    // The map yields its keys sorted, so {b, a} becomes a document that starts with a.
    for (const auto& [k, v] : *map) doc.Append(k, v);
    return {std::move(doc), nullptr};
  }
  return {{},
          util::NewError("kesh: a command must be a text, an ordered document or a map, not " + command.TypeName())};
}

Session::Session(DialInfo info) : info_(std::move(info)) {
  if (info_.database.empty()) info_.database = "admin";
  // Filled in once here, so that ConnectLocked can call the dialer without testing for an empty
  // one.
  if (!info_.dial_server) info_.dial_server = DialTcp;
  socket_timeout_ = sync_timeout_ = info_.timeout;
}

Session::~Session() {
  // There is no socket after a failed dial, a Close or a dropped connection.
  if (socket_) socket_->stream->Close();
}

std::string_view DialOutcomeText(DialOutcome outcome) {
  switch (outcome) {
    case DialOutcome::kSession: return "session";
    case DialOutcome::kTcpNotOpened: return "TCP not opened";
    case DialOutcome::kTlsFailed: return "TLS failed";
    case DialOutcome::kLoginRefused: return "login refused";
    case DialOutcome::kLoginDeclined: return "login declined";
    case DialOutcome::kPeerUntrusted: return "peer untrusted";
    case DialOutcome::kServerNotUsable: return "server not usable";
    case DialOutcome::kTimeOut: return "time-out";
    case DialOutcome::kNameNotResolved: return "name not resolved";
  }
  // Reached just for a value outside the enumerators. Without a default case, compilers that check
  // switches can point out a new outcome that has no text.
  return "unknown";
}

util::Result<std::shared_ptr<Session>> Session::Dial(DialInfo info) {
  DialReport report = DialWithOutcome(std::move(info));
  return {std::move(report.session), std::move(report.err)};
}

DialReport Session::DialWithOutcome(DialInfo info) {
  // The constructor is private, so make_shared cannot call it. The pointer is declared before the
  // lock, so on failure the mutex is released before the session that holds it is destroyed.
  std::shared_ptr<Session> s(new Session(std::move(info)));
  std::lock_guard lock(s->mu_);
  Connected c = s->ConnectLocked(Deadline::After(s->info_.timeout));
  if (c.err) return {nullptr, c.outcome, c.err};
  return {s, DialOutcome::kSession, nullptr};
}

// Some results end the dial at once: a TLS failure, an untrusted peer, a handshake the server
// refused, a login declined or refused. The others move on to the next address, and the round
// repeats while time remains. Each attempt owns a local socket, so leaving it early leaves socket_
// untouched.
Session::Connected Session::ConnectLocked(Deadline deadline) {
  const Document handshake{{"isMaster", util::Value(1)}};
  // What the addresses came to when none gives a usable server.
  bool reached = false, timed_out = false;
  util::Error unresolved;
  auto note = [&](const util::Error& err) {
    // Once set this stays set through later addresses and rounds, so a single time-out decides the
    // final outcome.
    if (const auto* op = err.As<util::NetOpError>(); op != nullptr && op->Timeout()) timed_out = true;
  };
  for (;;) {
    for (const std::string& addr : info_.addrs) {
      // Leaves the inner loop; the same test after it then ends the outer one.
      if (deadline.Passed()) break;
      auto [stream, derr] = info_.dial_server(addr, deadline);
      // The server was reached but no secure channel came of it: that is the answer, not
      // a server that is down.
      if (IsTlsError(derr)) return {DialOutcome::kTlsFailed, derr};
      if (IsNameNotResolved(derr)) {
        // Remembered but not final, since another address may still give a server.
        unresolved = derr;
        continue;
      }
      // A dialer that returns neither a stream nor an error is treated as a failed connection too.
      if (derr || !stream) {
        note(derr);
        continue;
      }
      if (info_.check_peer) {
        // Must stay ahead of the handshake below, which writes the first bytes of ours to the
        // peer.
        if (util::Error err = info_.check_peer(*stream)) {
          if (err.As<NotAnsweredError>() != nullptr) continue;  // as a refused connection
          return {DialOutcome::kPeerUntrusted, util::Error(std::make_shared<const PeerUntrustedError>(err))};
        }
      }
      // Set after the peer check, so a connection that nobody answered still ends as
      // kTcpNotOpened.
      reached = true;
      auto sock = std::make_unique<SessionSocket>();
      sock->stream = std::move(stream);
      sock->addr = addr;
      // A secure connection that breaks before the login is done is no sign of a server
      // that is down either: it may be the server refusing our certificate, or someone
      // between us breaking it.
      auto broken = [&](const util::Error& err) {
        return NewTlsError("tls: the secure connection to " + addr +
                           " failed before the login completed: " + err.Text());
      };
      Trip hello = RoundTrip(*sock, "admin", handshake, deadline);
      if (hello.err) {
        // The same break ends the dial on a secure stream but just moves on to the next address on
        // a plain one.
        if (hello.transport && info_.secure_streams) return {DialOutcome::kTlsFailed, broken(hello.err)};
        if (hello.transport) {
          note(hello.err);
          continue;
        }
        return {DialOutcome::kServerNotUsable, hello.err};  // the server answered and refused us
      }
      // A server that is not primary is asked again in the next round, when it may have become
      // one.
      if (!info_.direct && !BoolOf(hello.doc, "ismaster")) continue;
      // Clamped before narrowing to int. A server that does not report the field counts as version
      // 0, which takes part in choosing the login mechanism.
      const int wire = static_cast<int>(std::clamp<std::int64_t>(IntOf(hello.doc, "maxWireVersion"), 0, 1000));
      if (!info_.username.empty()) {
        // The password would cross the connection as it is.
        if (EffectiveMechanism(info_.mechanism, wire) == kMechanismPlain && !info_.secure_streams) {
          return {DialOutcome::kLoginDeclined,
                  util::NewError("kesh: PLAIN login declined: it would send the password in clear over the "
                                 "unencrypted connection to " +
                                 addr)};
        }
        bool transport = false;
        LoginRequest req{info_.username, info_.password,     info_.mechanism, wire,    info_.secure_streams,
                         info_.service,  info_.service_host, info_.kerberos,  deadline};
        util::Error err = Login(req, [&](const Document& cmd) -> util::Result<Document> {
          Trip t = RoundTrip(*sock, info_.database, cmd, deadline);
          // Login gets a document or an error for each command. This flag carries out of the
          // callback whether the socket itself broke at some step, which decides between retry and
          // refusal below.
          transport = transport || t.transport;
          return {std::move(t.doc), t.err};
        });
        if (err && transport && info_.secure_streams) return {DialOutcome::kTlsFailed, broken(err)};
        if (err && transport) {
          note(err);
          continue;
        }
        // The conversation failed on a working socket, so a wrong password ends the dial here
        // instead of being tried again in each round.
        if (err) return {DialOutcome::kLoginRefused, err};
      }
      // Both are stored after the login, so a failed reconnect leaves the previous wire version in
      // place.
      max_wire_version_ = wire;
      socket_ = std::move(sock);
      return {};
    }
    if (info_.fail_fast || deadline.Passed()) break;
    const int left = deadline.PollMillis();
    // With 120 ms left the pause is 120 ms, not 500; a negative value takes the full pause.
    std::this_thread::sleep_for(
        left < 0 ? kRetryPause : std::min<std::chrono::milliseconds>(kRetryPause, std::chrono::milliseconds(left)));
  }
  // Wins over a refused connection to another address, but not once a server was reached.
  if (unresolved && !reached) return {DialOutcome::kNameNotResolved, unresolved};
  // Time comes first: a secondary polled until the deadline gives kTimeOut, while one round with
  // fail-fast and time to spare gives kServerNotUsable. The error text is the same for all three
  // outcomes.
  const DialOutcome outcome = timed_out || deadline.Passed() ? DialOutcome::kTimeOut
                              : reached                      ? DialOutcome::kServerNotUsable
                                                             : DialOutcome::kTcpNotOpened;
  return {outcome, util::NewError(std::string(kNoReachableServers))};
}

util::Result<std::string> Session::RoundTripLocked(std::string_view database, const util::Value& command) {
  if (closed_) return {"", util::NewError(std::string(kClosedExplicitly))};
  auto [doc, cerr] = CommandDocument(command);
  // A malformed command fails before a connection is opened for it.
  if (cerr) return {"", cerr};
  if (!socket_) {
    // Connecting and the round trip each get their own deadline, so one call may take up to both
    // limits together.
    if (Connected c = ConnectLocked(Deadline::After(sync_timeout_)); c.err) return {"", c.err};
  }
  Trip t = RoundTrip(*socket_, DatabaseOr(database, info_.database), doc, Deadline::After(socket_timeout_));
  // The failed command is not sent again; its error goes to the caller and the next call
  // reconnects.
  if (t.transport) {
    socket_->stream->Close();
    socket_.reset();
  }
  if (t.err) return {"", t.err};
  return {std::move(t.reply), nullptr};
}

util::Error Session::Run(std::string_view database, const util::Value& command, util::TextMap* result) {
  std::lock_guard lock(mu_);
  auto [bytes, err] = RoundTripLocked(database, command);
  if (err) return err;
  // Success is already known from the round trip, so without a place for the reply it is not
  // decoded again.
  if (result == nullptr) return nullptr;
  auto [map, derr] = Decode(bytes);
  if (derr) return derr;
  *result = std::move(map);
  return nullptr;
}

util::Error Session::RunOrdered(std::string_view database, const util::Value& command, Document* result) {
  std::lock_guard lock(mu_);
  auto [bytes, err] = RoundTripLocked(database, command);
  if (err) return err;
  if (result == nullptr) return nullptr;
  auto [doc, derr] = DecodeOrdered(bytes);
  if (derr) return derr;
  *result = std::move(doc);
  return nullptr;
}

util::Error Session::Ping() { return Run("admin", util::Value("ping"), nullptr); }

void Session::SetMode(Mode mode, bool refresh) {
  {
    // The block releases the mutex before Refresh, which locks it itself; std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(mu_);
    mode_ = mode;
  }
  if (refresh) Refresh();
}

Mode Session::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void Session::SetSafe(const WriteConcern& wc) {
  std::lock_guard lock(mu_);
  safe_ = wc;
}

WriteConcern Session::Safe() const {
  std::lock_guard lock(mu_);
  return safe_;
}

void Session::SetSocketTimeout(Duration limit) {
  std::lock_guard lock(mu_);
  // Read when a round trip starts. A command in progress holds the mutex, so the change waits for
  // it and applies from the next one.
  socket_timeout_ = limit;
}

void Session::SetSyncTimeout(Duration limit) {
  std::lock_guard lock(mu_);
  sync_timeout_ = limit;
}

Duration Session::socket_timeout() const {
  std::lock_guard lock(mu_);
  return socket_timeout_;
}

Duration Session::sync_timeout() const {
  std::lock_guard lock(mu_);
  return sync_timeout_;
}

void Session::Refresh() {
  std::lock_guard lock(mu_);
  // Drops a dead socket without opening a new one; that is left to the next command.
  if (socket_ && !socket_->stream->LooksAlive()) {
    socket_->stream->Close();
    socket_.reset();
  }
}

util::Error Session::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return util::NewError(std::string(kSessionAlreadyClosed));
  // RoundTripLocked tests this before it connects, so a closed session cannot reopen itself.
  closed_ = true;
  if (socket_) {
    socket_->stream->Close();
    socket_.reset();
  }
  return nullptr;
}

bool Session::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

int Session::max_wire_version() const {
  std::lock_guard lock(mu_);
  // Keeps the last server's value even while there is no socket.
  return max_wire_version_;
}

std::string Session::ServerAddr() const {
  std::lock_guard lock(mu_);
  return socket_ ? socket_->addr : "";
}

}  // namespace orvo::kesh
