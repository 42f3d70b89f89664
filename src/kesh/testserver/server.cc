// The test server: an accept thread and one thread per connection, each waking every
// 50 ms to notice Stop.
#include "kesh/testserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>

#include "crypto/base64.h"
#include "kesh/date_time.h"
#include "kesh/element_kinds.h"
#include "kesh/scram_sha1.h"
#include "kesh/stream.h"
#include "kesh/testserver/gssapi_acceptor.h"
#include "kesh/testserver/server_stream.h"
#include "kesh/wire.h"

namespace orvo::kesh::testserver {

namespace {

// The longest one poll sleeps before stop_ is looked at again, so an idle thread delays Stop by
// about this much at most.
constexpr int kTickMillis = 50;
// Bounds one handshake, one message read or one reply write. Waiting for a client's next command
// is not bounded by it, as WaitReadable loops until data or Stop.
constexpr auto kIoLimit = std::chrono::seconds(5);

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
  return out;
}

// Two lower-case digits per byte, high half first: 0xAF gives "af". The loop variable must be
// unsigned, since a negative char would index outside kHex.
std::string Hex(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

Document Ok() { return Document{{"ok", util::Value(1.0)}}; }

// The body of a refused command. The connection stays open after it, unlike after an injected
// fault.
Document Failure(int code, std::string message) {
  return Document{
      {"ok", util::Value(0.0)}, {"errmsg", util::Value(std::move(message))}, {"code", util::Value(util::I32{code})}};
}

util::Value Payload(std::string bytes) { return util::Value::Of<Binary>(0, std::move(bytes)); }

/// Waits until the socket is readable or hung up (true), or the server stops (false).
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
  // A timeout (n == 0) and an interrupted poll (EINTR) both go round again and re-read the flag;
  // any other poll error counts as a stop, so callers leave their loops.
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, kTickMillis);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

// The login state of one connection. It is a local of Serve, touched by that connection's thread
// alone, so it needs no lock, and a login or half-finished conversation ends with the connection.
struct Server::Conn {
  bool authenticated = false;
  // Three states: no value on plain TCP, "" for a TLS client without a certificate, otherwise the
  // certificate's subject. The X.509 login refuses the first two.
  std::optional<std::string> tls_subject;  // set on a TLS connection
  std::string nonce;                       // of the last getnonce, single use
  // SCRAM-SHA-1 conversation
  std::string scram_user, scram_db, scram_first_bare, scram_server_first, scram_nonce;
  ScramKeys scram_keys;
  std::unique_ptr<GssapiAcceptor> gssapi;  // during a GSSAPI conversation
};

Server::Server(Options options) : options_(options), pid_(util::Value(util::I64{getpid()})) {}

Server::~Server() { Stop(); }

// Binds, listens and only then starts the accept thread, so port_ and listen_fd_ are set before
// that thread can read them. On an error no thread exists and the local descriptor is closed on
// return.
util::Error Server::Start() {
  util::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return util::OsErr("socket", "tcp", errno);
  const int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  if (inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    return util::OsErr("listen", options_.address, EINVAL);
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.get(), 64) != 0) {
    return util::OsErr("listen", options_.address + ":" + std::to_string(options_.port), errno);
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port, so the real one is read back for port() and Addr().
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen_fd_ = std::move(fd);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return nullptr;
}

// The order matters: the accept thread is joined first, so no worker can be added after the swap.
// A second call finds nothing joinable and an empty list.
void Server::Stop() {
  stop_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The workers are joined outside the lock because they take mu_ themselves while answering;
    // joining with it held could deadlock.
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  listen_fd_.reset();
}

std::string Server::Addr() const { return options_.address + ":" + std::to_string(port_); }

void Server::AcceptLoop() {
  while (WaitReadable(listen_fd_.get(), stop_)) {
    util::UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) continue;
    // Counted before the TLS handshake, so a connection whose handshake fails is in Connections()
    // too. open_ goes up here rather than in Serve, so it never lags behind the thread's start.
    ++connections_;
    ++open_;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, socket = std::move(fd)]() mutable { Serve(std::move(socket)); });
  }
}

// Runs one connection from handshake to close: wait for data, read a command, apply a pending
// fault or send the answer, and repeat. Any read, parse or write failure, or a message that is not
// a command, leaves the loop without a reply.
void Server::Serve(util::UniqueFd socket) {
  // The raw number is kept because polling, SO_LINGER and the stall's recv work on the socket
  // beneath the stream. It must not be used after stream->Close().
  const int fd = socket.get();  // owned by the stream once it is made
  Conn conn;
  std::unique_ptr<Stream> stream;
  if (options_.tls) {
    TlsAccepted accepted = AcceptTls(std::move(socket), *options_.tls, Deadline::After(kIoLimit));
    // Taken after AcceptTls has returned, so a slow handshake does not block the other connections
    // or the test's counters.
    std::lock_guard lock(mu_);
    if (accepted.err) {
      ++failed_handshakes_;
      // This return skips the decrement at the end of the method, so the open count is lowered
      // here.
      --open_;
      return;
    }
    stream = std::move(accepted.stream);
    // Added even when the subject is empty, because TlsHandshakes() is the size of this list.
    client_subjects_.push_back(accepted.peer_subject);
    conn.tls_subject = accepted.peer_subject;
  } else {
    stream = StreamFromSocket(std::move(socket));
  }
  while (WaitReadable(fd, stop_)) {
    auto [msg, err] = ReadMessage(*stream, Deadline::After(kIoLimit));
    if (err || msg.header.op_code != static_cast<std::int32_t>(OpCode::kCommand)) break;
    auto [body, berr] = ParseCommandBody(msg.body);
    // Guarantees a first element, whose name is the command's name; Answer relies on it too.
    if (berr || body.command.empty()) break;
    const std::string name = body.command.elems().front().name;
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mu_);
      // Counted before faults are looked at, so Commands() includes commands that were met with a
      // fault or never answered.
      ++commands_[name];
      // The first entry that matches and has uses left wins, and one command spends one use. With
      // ("ping", kClose, 2) and then ("", kStall, 1) queued, two pings are closed and the third
      // stalls, while an earlier "hello" would take the stall. Spent entries stay in the list with
      // times 0 and are passed over.
      for (PendingFault& f : faults_) {
        if (f.times > 0 && (f.command.empty() || f.command == name)) {
          --f.times;
          fault = f.fault;
          break;
        }
      }
    }
    if (fault == Fault::kReset) {
      // Lingering switched on with a time of 0 makes closing the socket send a reset instead of
      // the normal end of stream.
      const linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    // "shutdown" leaves before Answer is called, so a reply set for it with SetReply is not sent.
    if (fault == Fault::kClose || name == "shutdown") break;
    if (fault == Fault::kStall) {
      // Until the client hangs up (or the server stops): whatever arrives is not answered.
      char sink[4096];
      // Reads the raw socket, not the stream, as the bytes are only thrown away. End of file, a
      // receive error or Stop ends the loop.
      while (WaitReadable(fd, stop_) && recv(fd, sink, sizeof sink, 0) > 0) {
      }
      break;
    }
    const Document reply = Answer(conn, body.database, body.command);
    auto [bytes, eerr] = EncodeReply(msg.header.request_id, msg.header.request_id, reply);
    if (eerr || stream->WriteAll(bytes, Deadline::After(kIoLimit))) break;
  }
  stream->Close();
  --open_;
}

// Reads the rejection fields without locking: the caller must hold mu_, as Answer does. DigestOf
// has the same rule, and taking the mutex again in either would deadlock.
Document Server::LoginFailure() const {
  if (reject_code_ != 0) return Failure(reject_code_, reject_message_);
  return Failure(18, "Authentication failed.");
}

std::optional<std::string> Server::DigestOf(const std::string& database, const std::string& user) const {
  const auto it = users_.find({database, user});
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

// Builds the reply to one command and updates the connection's login state. mu_ is held
// throughout, so the user table, replies and counters are consistent within one command, and
// commands of different connections are answered one at a time.
Document Server::Answer(Conn& conn, const std::string& database, const Document& command) {
  const std::string& name = command.elems().front().name;
  std::lock_guard lock(mu_);
  // Replacements come before everything else, so a replaced login command neither changes the
  // connection's state nor moves a login counter.
  if (const auto it = replies_.find(name); it != replies_.end()) return it->second;

  auto login_ok = [&](const std::string& user, std::string_view mechanism) {
    conn.authenticated = true;
    ++logins_[user + "/" + std::string(mechanism)];
  };
  auto login_failed = [&] {
    ++failed_logins_;
    return LoginFailure();
  };
  // Shared by saslStart and saslContinue. An error drops the acceptor, so the conversation cannot
  // be resumed; an unfinished step keeps it for the next saslContinue.
  auto gssapi_step = [&](std::string_view payload) {
    auto [step, err] = conn.gssapi->Next(payload);
    if (err) {
      conn.gssapi.reset();
      return login_failed();
    }
    if (step.done) {
      // Both names are read from the acceptor's context, so they must be taken before the reset
      // below.
      login_ok(conn.gssapi->client(), "GSSAPI");
      gssapi_services_.push_back(conn.gssapi->service());
      conn.gssapi.reset();
    }
    return Document{{"conversationId", util::Value(util::I32{1})},
                    {"done", util::Value(step.done)},
                    {"payload", Payload(std::move(step.payload))},
                    {"ok", util::Value(1.0)}};
  };

  if (name == "isMaster" || name == "ismaster" || name == "hello") {
    return Document{{"ismaster", util::Value(options_.is_master)},
                    {"maxWireVersion", util::Value(util::I32{options_.max_wire_version})},
                    {"minWireVersion", util::Value(util::I32{0})},
                    {"ok", util::Value(1.0)}};
  }
  if (name == "ping") return Ok();
  if (name == "serverStatus") {
    // Without users the command is open to everyone; the first AddUser closes it to connections
    // that have not logged in.
    if (!users_.empty() && !conn.authenticated) {
      return Failure(13, "not authorized on admin to execute command { serverStatus: 1 }");
    }
    Document d;
    d.Append("host", util::Value(Addr()));
    d.Append("version", util::Value("0.0.0-test"));
    d.Append("process", util::Value("orvod"));
    if (pid_) d.Append("pid", *pid_);
    d.Append("uptime", util::Value(1.0));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    d.Append("localTime", util::Value::Of<DateTime>(DateTime::FromUnixNanos(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())));
    d.Append("ok", util::Value(1.0));
    return d;
  }
  if (name == "getnonce") {
    // 8 random bytes become 16 hex digits. A new request replaces the connection's earlier nonce.
    conn.nonce = Hex(RandomBytes(8));
    return Document{{"nonce", util::Value(conn.nonce)}, {"ok", util::Value(1.0)}};
  }
  if (name == "authenticate") {
    if (reject_code_ != 0) return login_failed();
    const std::string user = TextOf(command, "user");
    if (TextOf(command, "mechanism") == "ORVODB-X509") {
      // The empty subject is refused explicitly; otherwise a client without a certificate could
      // log in by naming an empty user.
      if (!conn.tls_subject || conn.tls_subject->empty() || user != *conn.tls_subject || database != "$external") {
        return login_failed();
      }
      login_ok(user, "ORVODB-X509");
      return Ok();
    }
    // Taken out before any check, so a failed attempt spends the nonce as well and the client must
    // ask for another.
    const std::string nonce = std::exchange(conn.nonce, "");
    const auto digest = DigestOf(database, user);
    // The client proves that it knows the digest by sending the MD5 hex of nonce, user and digest
    // joined together. The empty-nonce test refuses an attempt without a preceding getnonce.
    if (nonce.empty() || !digest || TextOf(command, "nonce") != nonce ||
        TextOf(command, "key") != Md5Hex(nonce + user + *digest)) {
      return login_failed();
    }
    login_ok(user, "ORVODB-CR");
    return Ok();
  }
  if (name == "saslStart") {
    if (reject_code_ != 0) return login_failed();
    const std::string mechanism = TextOf(command, "mechanism");
    const std::string payload = TextOf(command, "payload");
    if (mechanism == "PLAIN") {
      // [authzid] NUL user NUL password
      const auto first = payload.find('\0');
      // When the first NUL is missing, npos is passed on unchanged, as npos + 1 would wrap to 0
      // and search from the start. For NUL "bob" NUL "pw", first is 0 and second is 4, so the user
      // is the 3 bytes from 1 and the password starts at 5. Text before the first NUL is ignored.
      const auto second = first == std::string::npos ? first : payload.find('\0', first + 1);
      if (second == std::string::npos) return login_failed();
      const std::string user = payload.substr(first + 1, second - first - 1);
      const auto digest = DigestOf(database, user);
      if (!digest || *digest != PasswordDigest(user, payload.substr(second + 1))) return login_failed();
      login_ok(user, "PLAIN");
      return Document{{"conversationId", util::Value(util::I32{1})},
                      {"done", util::Value(true)},
                      {"payload", Payload("")},
                      {"ok", util::Value(1.0)}};
    }
    if (mechanism == "GSSAPI") {
      // A keytab that cannot be used shows up as a failed login. Otherwise the payload of
      // saslStart is already the client's first message and is answered at once.
      auto [acceptor, gerr] = GssapiAcceptor::Start(options_.gssapi_keytab, options_.gssapi_offer);
      if (gerr) return login_failed();
      conn.gssapi = std::move(acceptor);
      return gssapi_step(payload);
    }
    // "n,," says that the client uses no channel binding and names no separate authorisation
    // identity. The rest is kept as sent, because both sides sign that exact text.
    if (mechanism != "SCRAM-SHA-1" || payload.rfind("n,,", 0) != 0) return login_failed();
    conn.scram_first_bare = payload.substr(3);
    std::map<char, std::string> attrs;
    std::string user;
    // Indexing the map creates an empty entry for a missing attribute, so an absent client nonce
    // is caught by the empty test.
    if (!ScramAttributes(conn.scram_first_bare, &attrs) || !ScramUnescapeUser(attrs['n'], &user) ||
        attrs['r'].empty()) {
      return login_failed();
    }
    const auto digest = DigestOf(database, user);
    if (!digest) return login_failed();
    // The table holds only digests, so the salt is drawn and the keys derived anew for each
    // conversation, with the digest in the password's place.
    const std::string salt = RandomBytes(16);
    auto [keys, kerr] = DeriveScramKeys(*digest, salt, options_.scram_iterations);
    // Not a refused login: it gets code 1 and leaves the failed-login counter alone.
    if (kerr) return Failure(1, kerr.Text());
    conn.scram_user = user;
    conn.scram_db = database;
    conn.scram_keys = keys;
    // The client's nonce with 24 base64 characters (18 random bytes) appended. The client must
    // send the whole back in saslContinue.
    conn.scram_nonce = attrs['r'] + crypto::Base64Encode(RandomBytes(18));
    conn.scram_server_first = "r=" + conn.scram_nonce + ",s=" + crypto::Base64Encode(salt) +
                              ",i=" + std::to_string(options_.scram_iterations);
    return Document{{"conversationId", util::Value(util::I32{1})},
                    {"done", util::Value(false)},
                    {"payload", Payload(conn.scram_server_first)},
                    {"ok", util::Value(1.0)}};
  }
  if (name == "saslContinue") {
    if (reject_code_ != 0) return login_failed();
    const std::string payload = TextOf(command, "payload");
    // A running GSSAPI conversation takes the message; the SCRAM checks below apply only without
    // one.
    if (conn.gssapi) return gssapi_step(payload);
    const auto proof_at = payload.find(",p=");
    std::map<char, std::string> attrs;
    std::string proof;
    // An empty stored nonce means that no SCRAM conversation is waiting for a proof, either
    // because none was started or because its proof was already judged. The database must be the
    // one saslStart was sent to.
    if (conn.scram_nonce.empty() || database != conn.scram_db || proof_at == std::string::npos ||
        !ScramAttributes(payload, &attrs) || attrs['r'] != conn.scram_nonce ||
        !crypto::Base64Decode(attrs['p'], &proof)) {
      return login_failed();
    }
    // The signed text joins the client's first message, the server's first message and the final
    // message up to ",p=", since the proof cannot cover itself. It must match byte for byte what
    // the client signed.
    const std::string auth_message = conn.scram_first_bare + "," + conn.scram_server_first + "," +
                                     payload.substr(0, proof_at);
    // The proof is the client key XORed with this HMAC, so XORing again gives the key back. Its
    // SHA-1 must equal the stored key, which lets the server check it without keeping the client
    // key.
    const std::string client_key = XorBytes(proof, HmacSha1(conn.scram_keys.stored_key, auth_message));
    // Cleared before the verdict, so a conversation gets one proof, right or wrong.
    conn.scram_nonce.clear();
    if (proof.size() != conn.scram_keys.stored_key.size() || Sha1(client_key) != conn.scram_keys.stored_key) {
      return login_failed();
    }
    login_ok(conn.scram_user, "SCRAM-SHA-1");
    // The "v=" value is signed with the server key, which lets the client check that the server
    // knows the user's keys too.
    return Document{
        {"conversationId", util::Value(util::I32{1})},
        {"done", util::Value(true)},
        {"payload", Payload("v=" + crypto::Base64Encode(HmacSha1(conn.scram_keys.server_key, auth_message)))},
        {"ok", util::Value(1.0)}};
  }
  return Failure(59, "no such command: '" + name + "'");
}

void Server::AddUser(std::string database, std::string user, std::string_view password) {
  // The digest includes the user name, so it is computed before user is moved away.
  std::string digest = PasswordDigest(user, password);
  AddUserDigest(std::move(database), std::move(user), std::move(digest));
}

void Server::AddUserDigest(std::string database, std::string user, std::string digest) {
  std::lock_guard lock(mu_);
  // Adding the same database and user again replaces the digest. Open connections that have logged
  // in stay so.
  users_[{std::move(database), std::move(user)}] = std::move(digest);
}

void Server::InjectFault(std::string command, Fault fault, int times) {
  std::lock_guard lock(mu_);
  // A count of 0 or less is queued but never matches.
  faults_.push_back({std::move(command), fault, times});
}

void Server::RejectLogins(int code, std::string message) {
  std::lock_guard lock(mu_);
  // Code 0 means no rejection, so it cannot be used as a rejection code. Logins already made are
  // not undone.
  reject_code_ = code;
  reject_message_ = std::move(message);
}

void Server::SetReply(std::string command, Document reply) {
  std::lock_guard lock(mu_);
  replies_[std::move(command)] = std::move(reply);
}

void Server::SetPid(std::optional<util::Value> pid) {
  std::lock_guard lock(mu_);
  pid_ = std::move(pid);
}

int Server::Commands(std::string_view name) const {
  std::lock_guard lock(mu_);
  // Looks up without inserting, so asking about a command that never came gives 0 and leaves the
  // map as it was.
  const auto it = commands_.find(name);
  return it == commands_.end() ? 0 : it->second;
}

int Server::Logins(std::string_view user, std::string_view mechanism) const {
  std::lock_guard lock(mu_);
  // The key must be built exactly as login_ok in Answer does, as in "bob/PLAIN".
  const auto it = logins_.find(std::string(user) + "/" + std::string(mechanism));
  return it == logins_.end() ? 0 : it->second;
}

int Server::TlsHandshakes() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(client_subjects_.size());
}

int Server::FailedTlsHandshakes() const {
  std::lock_guard lock(mu_);
  return failed_handshakes_;
}

std::vector<std::string> Server::ClientSubjects() const {
  std::lock_guard lock(mu_);
  // Returned as a copy made under the lock, so the caller's list does not change while connections
  // go on.
  return client_subjects_;
}

int Server::FailedLogins() const {
  std::lock_guard lock(mu_);
  return failed_logins_;
}

std::vector<std::string> Server::GssapiServices() const {
  std::lock_guard lock(mu_);
  return gssapi_services_;
}

}  // namespace orvo::kesh::testserver
