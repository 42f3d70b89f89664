// Server: a database server for tests only, speaking the driver's wire protocol on a real
// loopback socket. It answers the handshake ("isMaster"/"hello"), "ping", "serverStatus", the
// logins against its user table (challenge-response, SCRAM-SHA-1, PLAIN, X.509 over TLS,
// GSSAPI with a service keytab) and "shutdown", by closing the connection; any other command
// gets {ok: 0, code: 59}. Tests replace replies, inject faults, reject logins and read
// counters of connections, commands and logins.
// Every method is safe to call from any thread while the server runs; Stop (also run by
// the destructor) closes every connection and joins every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kesh/document.h"
#include "kesh/testserver/server_stream.h"
#include "util/base/error.h"
#include "util/base/unique_fd.h"
#include "util/base/value.h"

namespace orvo::kesh::testserver {

enum class Fault {
  kReset,  // the connection is reset (the client reads ECONNRESET)
  kClose,  // the connection is closed cleanly (the client reads end of file)
  kStall,  // no reply until the client gives up or the server stops
};

struct Options {
  int port = 0;                       // 0: an ephemeral port
  std::string address = "127.0.0.1";  // the IPv4 address listened on
  int max_wire_version = 6;
  bool is_master = true;
  int scram_iterations = 4096;
  /// Set: only TLS is served. Every connection starts with the server handshake (optionally
  /// requiring a client certificate, whose subject is recorded), and the X.509 login on
  /// "$external" succeeds for the user equal to the connection's client certificate subject.
  /// Null: plain TCP.
  std::shared_ptr<const TlsServerConfig> tls;
  /// The service keytab that GSSAPI logins are accepted with; empty: GSSAPI logins fail.
  std::string gssapi_keytab;
  /// The security-layer offer of GSSAPI logins before wrapping; empty: a conforming one.
  std::string gssapi_offer;
};

class Server {
 public:
  Server() : Server(Options{}) {}
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Binds the address and port and starts serving.
  [[nodiscard]] util::Error Start();
  /// Stops serving; idempotent.
  void Stop();
  int port() const { return port_; }
  /// "<address>:<port>".
  std::string Addr() const;

  /// A user of the database, by password (its digest is kept) or by digest, for the logins
  /// ("getnonce"/"authenticate" for the challenge-response, saslStart/saslContinue for
  /// SCRAM-SHA-1 and PLAIN). While users exist, serverStatus is refused with "not authorized
  /// ..." (code 13) to a connection that has not logged in.
  void AddUser(std::string database, std::string user, std::string_view password);
  void AddUserDigest(std::string database, std::string user, std::string digest);
  /// The next `times` commands named `command` (any command when empty) meet the fault
  /// instead of their reply. Faults queue in the order given.
  void InjectFault(std::string command, Fault fault, int times = 1);
  /// Every login step fails with {ok: 0, code, errmsg: message}; code 0 ends this.
  void RejectLogins(int code, std::string message);
  /// The reply of every later command of that name, instead of the normal one.
  void SetReply(std::string command, Document reply);
  /// The "pid" of serverStatus (this process's pid until set): a value of any kind, or none
  /// to leave it out.
  void SetPid(std::optional<util::Value> pid);

  int Connections() const { return connections_.load(); }
  int OpenConnections() const { return open_.load(); }
  int Commands(std::string_view name) const;
  /// Completed and failed TLS handshakes, and the client certificate subject of each
  /// completed one in order ("" for a client without a certificate).
  int TlsHandshakes() const;
  int FailedTlsHandshakes() const;
  std::vector<std::string> ClientSubjects() const;
  /// Successful logins of the user with the mechanism ("SCRAM-SHA-1", "ORVODB-CR", "PLAIN",
  /// "ORVODB-X509", "GSSAPI" with the client principal as user).
  int Logins(std::string_view user, std::string_view mechanism) const;
  int FailedLogins() const;
  /// The service principals that successful GSSAPI logins were made to, in order.
  std::vector<std::string> GssapiServices() const;

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(util::UniqueFd socket);
  Document Answer(Conn& conn, const std::string& database, const Document& command);
  Document LoginFailure() const;
  std::optional<std::string> DigestOf(const std::string& database, const std::string& user) const;

  Options options_;
  util::UniqueFd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::map<std::pair<std::string, std::string>, std::string> users_;  // (db, user) -> digest
  struct PendingFault {
    std::string command;
    Fault fault;
    int times;
  };
  std::vector<PendingFault> faults_;
  int reject_code_ = 0;
  std::string reject_message_;
  std::map<std::string, Document, std::less<>> replies_;
  std::optional<util::Value> pid_;
  std::map<std::string, int, std::less<>> commands_;
  std::map<std::string, int, std::less<>> logins_;
  int failed_logins_ = 0;
  std::vector<std::string> client_subjects_;
  int failed_handshakes_ = 0;
  std::vector<std::string> gssapi_services_;
};

}  // namespace orvo::kesh::testserver
