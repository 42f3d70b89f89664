// Session: a logical connection to one database server, opened and logged in by Dial and
// used to run commands. It holds one socket; a socket that failed is dropped and the next
// command opens and logs in a new one with the stored identity. Besides its error, a dial
// reports what happened as a DialOutcome, so that callers decide what follows on that kind,
// never on an error's text. Network failures come unwrapped (util::NetOpError with ECONNRESET
// or Timeout(); util::Eof() itself for a closed peer). Time limits: zero means none, a
// negative one has passed.
// A Session is safe to use from several threads; commands on one session run one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kesh/document.h"
#include "kesh/stream.h"
#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::kesh {

class KerberosCredentials;

inline constexpr std::string_view kNoReachableServers = "no reachable servers";
inline constexpr std::string_view kClosedExplicitly = "Closed explicitly";
inline constexpr std::string_view kSessionAlreadyClosed = "Session already closed";

/// Read consistency; the values are those callers pass as integers.
enum class Mode : int { kEventual = 0, kMonotonic = 1, kStrong = 2 };

/// Write-concern settings: a server count (w) or a mode name ("majority"), a time limit,
/// and the sync and journal flags.
struct WriteConcern {
  int w = 0;
  std::string w_mode;
  Duration wtimeout{};
  bool fsync = false;
  bool j = false;

  /// "&{W:1 WMode: WTimeout:0 FSync:false J:false}".
  std::string String() const;
  friend bool operator==(const WriteConcern&, const WriteConcern&) = default;
};

/// The dial settings: addresses, direct flag, time limit, fail-fast and the login identity.
struct DialInfo {
  std::vector<std::string> addrs;  // "host:port" each, tried in order
  bool direct = false;
  Duration timeout{};  // for the whole dial; also the initial socket and sync time limits
  bool fail_fast = false;
  std::string database;      // the login database and default database; "admin" when empty
  std::string username;      // empty: no login
  std::string password;      // secret
  std::string mechanism;     // see login.h; empty for the default
  std::string service;       // GSSAPI service name; empty for the default
  std::string service_host;  // GSSAPI service host
  /// GSSAPI: the user's tickets, taken when kinit got them; null: the ticket cache's.
  std::shared_ptr<const KerberosCredentials> kerberos;
  /// Opens each server connection; DialTcp when empty. TLS plugs in here.
  ServerDialer dial_server;
  /// Whether streams from dial_server are encrypted. A PLAIN password goes only over such a
  /// stream, never in clear, loopback included.
  bool secure_streams = false;
  /// Runs on each new connection before any byte goes over it (after the TLS handshake of a
  /// secure stream), with or without a login, also when a later command opens a new one; an
  /// error sends nothing more and ends the dial (kPeerUntrusted) with a PeerUntrustedError
  /// around the check's own. A NotAnsweredError instead counts as a connection that could not
  /// be opened: the dial goes on as after a refused one.
  std::function<util::Error(const Stream& stream)> check_peer;
};

/// What one dial came to.
enum class DialOutcome {
  kSession,          // a session, logged in when a user was given
  kTcpNotOpened,     // no TCP connection could be opened to any address, or none was answered
  kTlsFailed,        // a TCP connection opened, but no secure channel came of it
  kLoginRefused,     // the server refused the login, or the conversation failed
  kLoginDeclined,    // this login may not go over this connection (PLAIN without TLS)
  kPeerUntrusted,    // the peer check refused the peer; nothing was sent
  kServerNotUsable,  // a server answered but cannot serve the dial (not primary, a failed handshake)
  kTimeOut,          // an operation ran into the deadline before a usable server was found
  kNameNotResolved,  // the system did not resolve a name in time, nor said it does not know it
};
/// "TCP not opened", "login refused", ...
std::string_view DialOutcomeText(DialOutcome outcome);

/// The peer check's refusal, with its text and kept as cause.
class PeerUntrustedError final : public util::DialOutcomeError {
 public:
  explicit PeerUntrustedError(const util::Error& refusal) : DialOutcomeError(refusal.Text(), refusal) {}
  std::string_view TypeName() const override { return "*kesh.PeerUntrustedError"; }
};

/// The peer check's finding that no server took the connection: it was never accepted, or
/// was closed or reset before it could be checked. Nothing was sent over it.
class NotAnsweredError final : public util::DialOutcomeError {
 public:
  explicit NotAnsweredError(std::string text) : DialOutcomeError(std::move(text), nullptr) {}
  std::string_view TypeName() const override { return "*kesh.NotAnsweredError"; }
};

class Session;

struct DialReport {
  std::shared_ptr<Session> session;  // only with kSession
  DialOutcome outcome = DialOutcome::kSession;
  util::Error err;  // none only with kSession
};

/// One open, logged-in connection of a session (defined by the implementation).
struct SessionSocket;

class Session {
 public:
  /// Tries the addresses in order, each with a handshake ("isMaster"; a non-direct dial wants
  /// a server that reports itself primary), and logs in on the first usable one. Errors: "no
  /// reachable servers" when none was usable before the time limit (fail-fast: after one
  /// round); a rejected login's util::DriverError; at once, a kesh::TlsError for a TLS failure
  /// after the TCP connection opened (from the dial seam, or a secure stream that broke before
  /// the login completed); when no address gave a server and a name was not resolved
  /// (name_lookup.h), that NameNotResolvedError.
  static util::Result<std::shared_ptr<Session>> Dial(DialInfo info);
  /// As Dial, with what the dial came to.
  static DialReport DialWithOutcome(DialInfo info);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Runs the command (as CommandDocument builds it) on the database (the default database
  /// when empty); the reply goes into *result (when not null) as a generic map with nested
  /// maps, only on success. A reply {ok: 0} is a util::DriverError with its code and errmsg.
  [[nodiscard]] util::Error Run(std::string_view database, const util::Value& command, util::TextMap* result);
  /// As Run, the reply as an ordered document.
  [[nodiscard]] util::Error RunOrdered(std::string_view database, const util::Value& command, Document* result);
  /// {ping: 1} on "admin".
  [[nodiscard]] util::Error Ping();

  /// Mode and write concern are stored for callers; commands carry their own write concern.
  void SetMode(Mode mode, bool refresh);
  Mode mode() const;
  void SetSafe(const WriteConcern& wc);
  WriteConcern Safe() const;
  /// The limit of one command's round trip.
  void SetSocketTimeout(Duration limit);
  /// The limit for finding a server when a new socket is needed.
  void SetSyncTimeout(Duration limit);
  Duration socket_timeout() const;
  Duration sync_timeout() const;
  /// Drops the socket when it shows signs of a closed or broken connection, so that the
  /// next command opens a new one.
  void Refresh();
  /// Closes the session; later commands give "Closed explicitly", a second close "Session
  /// already closed".
  [[nodiscard]] util::Error Close();
  bool Closed() const;

  /// The highest wire version of the server last connected to.
  int max_wire_version() const;
  /// The address of the server the session is connected to ("" without a socket).
  std::string ServerAddr() const;

 private:
  explicit Session(DialInfo info);
  struct Connected {
    DialOutcome outcome = DialOutcome::kSession;
    util::Error err;
  };
  /// One handshake-and-login attempt per address, repeated until the deadline unless
  /// fail-fast; fills socket_.
  Connected ConnectLocked(Deadline deadline);
  util::Result<std::string> RoundTripLocked(std::string_view database, const util::Value& command);

  mutable std::mutex mu_;
  DialInfo info_;
  std::unique_ptr<SessionSocket> socket_;
  Mode mode_ = Mode::kStrong;
  WriteConcern safe_;
  Duration socket_timeout_{};
  Duration sync_timeout_{};
  bool closed_ = false;
  int max_wire_version_ = 0;
};

/// The command as an ordered document: a text "name" as {name: 1}, a Document as it is,
/// a TextMap in key order (only a one-key map has a well-defined command name); an error for
/// any other value.
util::Result<Document> CommandDocument(const util::Value& command);

}  // namespace orvo::kesh
