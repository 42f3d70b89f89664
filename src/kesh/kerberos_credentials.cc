// Private copies of Kerberos tickets and service tickets within a deadline.
#include "kesh/kerberos_credentials.h"

#include <krb5/krb5.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "util/base/unique_fd.h"
#include "util/system.h"

namespace orvo::kesh {
namespace {

constexpr char kRealmTicketService[] = "krbtgt";

// Serialises every kinit with the copying of its tickets: kinit replaces the shared cache.
std::mutex& SharedCacheMutex() {
  static std::mutex& mu = *new std::mutex();
  return mu;
}

util::Error Fail(const std::string& text) { return util::NewError("kesh: Kerberos: " + text); }

// One library context, for one operation on one thread.
class Context {
 public:
  Context() { code_ = krb5_init_context(&ctx_); }
  ~Context() {
    if (code_ == 0) krb5_free_context(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  krb5_context get() const { return ctx_; }
  util::Error InitError() const {
    return code_ == 0 ? util::Error() : Fail("no library context: error " + std::to_string(code_));
  }
  // The library's message for a code, after what failed.
  util::Error Err(const std::string& what, krb5_error_code code) const {
    const char* msg = krb5_get_error_message(ctx_, code);
    util::Error err = Fail(what + ": " + (msg ? msg : "error " + std::to_string(code)));
    krb5_free_error_message(ctx_, msg);
    return err;
  }

 private:
  krb5_context ctx_ = nullptr;
  krb5_error_code code_ = 0;
};

// A cache handle, closed (or destroyed) at the end of its scope.
class Cache {
 public:
  explicit Cache(const Context& k) : k_(k) {}
  ~Cache() {
    if (cc_ == nullptr) return;
    if (destroy_) {
      krb5_cc_destroy(k_.get(), cc_);
    } else {
      krb5_cc_close(k_.get(), cc_);
    }
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  krb5_ccache* out() { return &cc_; }
  krb5_ccache get() const { return cc_; }
  void DestroyAtEnd() { destroy_ = true; }
  void Keep() { destroy_ = false; }

 private:
  const Context& k_;
  krb5_ccache cc_ = nullptr;
  bool destroy_ = false;
};

class Principal {
 public:
  explicit Principal(const Context& k) : k_(k) {}
  ~Principal() {
    if (p_ != nullptr) krb5_free_principal(k_.get(), p_);
  }
  Principal(const Principal&) = delete;
  Principal& operator=(const Principal&) = delete;
  krb5_principal* out() { return &p_; }
  krb5_principal get() const { return p_; }

 private:
  const Context& k_;
  krb5_principal p_ = nullptr;
};

// The principal's name; a failure is named by `what`.
util::Result<std::string> NameOf(const Context& k, krb5_const_principal p, const std::string& what) {
  char* text = nullptr;
  if (krb5_error_code code = krb5_unparse_name(k.get(), p, &text)) return {"", k.Err(what, code)};
  std::string name(text);
  krb5_free_unparsed_name(k.get(), text);
  return {std::move(name), nullptr};
}

// A new private in-memory cache for the client, made by `fill` from an open handle; the
// cache is destroyed again when `fill` fails.
util::Result<std::unique_ptr<KerberosCache>> NewMemoryCache(const Context& k, krb5_principal client,
                                                            const std::function<util::Error(krb5_ccache)>& fill) {
  Cache mem(k);
  if (krb5_error_code code = krb5_cc_new_unique(k.get(), "MEMORY", nullptr, mem.out())) {
    return {nullptr, k.Err("new memory cache", code)};
  }
  mem.DestroyAtEnd();
  if (krb5_error_code code = krb5_cc_initialize(k.get(), mem.get(), client)) {
    return {nullptr, k.Err("new memory cache", code)};
  }
  if (util::Error err = fill(mem.get())) return {nullptr, err};
  char* name = nullptr;
  if (krb5_error_code code = krb5_cc_get_full_name(k.get(), mem.get(), &name)) {
    return {nullptr, k.Err("memory cache name", code)};
  }
  auto cache = std::make_unique<KerberosCache>(name);
  krb5_free_string(k.get(), name);
  mem.Keep();
  return {std::move(cache), nullptr};
}

bool IsTicketGrantingTicket(krb5_const_principal server) {
  return server->length == 2 && server->data[0].length == sizeof kRealmTicketService - 1 &&
         std::string_view(server->data[0].data, server->data[0].length) == kRealmTicketService;
}

// A ticket for a service rather than a ticket-granting ticket (which would let whoever holds
// the cache ask the KDC for more), and no entry of the cache's own configuration.
bool IsServiceTicket(const Context& k, krb5_const_principal server) {
  return !krb5_is_config_principal(k.get(), server) && !IsTicketGrantingTicket(server);
}

// The one walk over a cache: copies into `to` the credentials of `from` that `take` picks, in
// the cache's order, and hands each one copied to `taken` (when given); how many it copied.
// The first failure ends the walk: the library's, named by `what`, or the one `taken` returns.
util::Result<int> CopyCredentials(const Context& k, krb5_ccache from, krb5_ccache to, const std::string& what,
                                  const std::function<bool(const krb5_creds&)>& take,
                                  const std::function<util::Error(const krb5_creds&)>& taken = nullptr) {
  krb5_cc_cursor cursor = nullptr;
  if (krb5_error_code code = krb5_cc_start_seq_get(k.get(), from, &cursor)) return {0, k.Err(what, code)};
  int copied = 0;
  util::Error err;
  krb5_creds creds{};
  krb5_error_code code = 0;
  while (!err && (code = krb5_cc_next_cred(k.get(), from, &cursor, &creds)) == 0) {
    if (take(creds)) {
      code = krb5_cc_store_cred(k.get(), to, &creds);
      if (code != 0) {
        err = k.Err(what, code);
      } else {
        ++copied;
        if (taken) err = taken(creds);
      }
    }
    krb5_free_cred_contents(k.get(), &creds);
  }
  krb5_cc_end_seq_get(k.get(), from, &cursor);
  if (!err && code != KRB5_CC_END) err = k.Err(what, code);
  return {copied, err};
}

// Copies the ticket-granting tickets of one cache into another, and nothing else: a service
// ticket left in a shared cache (an older one, for another service) must never be taken for
// the ticket a login asked for.
util::Error CopyTicketGrantingTickets(const Context& k, krb5_ccache from, krb5_ccache to, const std::string& what) {
  auto [copied, err] = CopyCredentials(k, from, to, what, [&](const krb5_creds& creds) {
    return !krb5_is_config_principal(k.get(), creds.server) && IsTicketGrantingTicket(creds.server);
  });
  if (err) return err;
  if (copied == 0) return Fail(what + ": no ticket-granting ticket");
  return nullptr;
}

// The directory of the scratch caches kvno works on: always the root-only one, whatever
// cache the operator chose (its directory may be open to others).
util::Result<std::string> ScratchDirectory() {
  const std::string dir(util::kKerberosCacheDir);
  if (util::Error err = util::EnsureRootOnlyDirectory(dir)) return {"", err};
  return {dir, nullptr};
}

// Removes the file it was given at the end of its scope.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  void Own(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
};

// A file cache that kvno, a process of its own, works on: a copy of the ticket-granting
// tickets, removed at the end of its scope.
class ScratchCache {
 public:
  explicit ScratchCache(const Context& k) : k_(k), cache_(k) {}

  // Makes the file and copies into it the ticket-granting tickets of `from`, whose principal
  // is `client`.
  util::Error Make(krb5_ccache from, krb5_principal client) {
    auto [dir, derr] = ScratchDirectory();
    if (derr) return Fail("no directory for a scratch ticket cache: " + derr.Text());
    std::string path = dir + "/krb5cc_login_XXXXXX";
    // Only the name is wanted: the scratch cache is opened by its name.
    if (const util::UniqueFd made(::mkstemp(path.data())); !made.valid()) return util::OsErr("mkstemp", path, errno);
    file_.Own(path);
    name_ = std::string(util::kFileCachePrefix) + path;
    if (krb5_error_code code = krb5_cc_resolve(k_.get(), name_.c_str(), cache_.out())) {
      return k_.Err("scratch ticket cache", code);
    }
    if (krb5_error_code code = krb5_cc_initialize(k_.get(), cache_.get(), client)) {
      return k_.Err("scratch ticket cache", code);
    }
    return CopyTicketGrantingTickets(k_, from, cache_.get(), "scratch ticket cache");
  }
  // The cache's full name, for kvno's command line.
  const std::string& name() const { return name_; }
  krb5_ccache get() const { return cache_.get(); }

 private:
  const Context& k_;
  ScratchFile file_;  // before the handle: the file goes after the handle is closed
  std::string name_;
  Cache cache_;
};

// What is left of the deadline for the request, capped; zero or less: it has passed.
std::chrono::milliseconds TimeLeft(const Deadline& deadline) {
  const std::chrono::milliseconds cap = kMaxServiceTicketWait;
  if (!deadline.at) return cap;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline.at - SteadyClock::now());
  return std::min(left, cap);
}

util::Error TimedOut(const std::string& service) {
  return util::Error(std::make_shared<util::NetOpError>("get service ticket", "kerberos", service, 0, true));
}

// Runs kvno for the ticket of "<service>@<host>" (target) into the scratch cache, killed when
// the deadline passes.
util::Error RunKvno(util::CommandRunner& runner, const std::string& scratch_name, std::string_view service,
                    std::string_view host, const Deadline& deadline, const std::string& target) {
  const std::chrono::milliseconds left = TimeLeft(deadline);
  if (left <= std::chrono::milliseconds::zero()) return TimedOut(target);
  util::Command kvno{{"kvno", "-c", scratch_name, "-S", std::string(service), std::string(host)},
                     util::Capture::kStdoutAndStderr,
                     left};
  // Its cache is named on the command line; the realm's configuration may be named here.
  kvno.pass_env = {"KRB5_CONFIG"};
  auto [output, run_err] = runner.Run(kvno);
  if (run_err.As<util::TimeLimitError>() != nullptr) return TimedOut(target);
  if (run_err) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return Fail("no service ticket for " + target + ": " + output + " (" + run_err.Text() + ")");
  }
  return nullptr;
}

// The first service ticket that kvno left in the scratch cache, alone in a cache of its own,
// so that a context over it cannot ask the KDC itself.
util::Result<ServiceTicket> TakeServiceTicket(const Context& k, krb5_ccache scratch, krb5_principal client,
                                              const std::string& target) {
  const std::string what = "service ticket for " + target;
  std::string server;
  auto [cache, err] = NewMemoryCache(k, client, [&](krb5_ccache mem) -> util::Error {
    const auto first_service_ticket = [&](const krb5_creds& creds) {
      return server.empty() && IsServiceTicket(k, creds.server);
    };
    auto [copied, copy_err] = CopyCredentials(
        k, scratch, mem, what, first_service_ticket, [&](const krb5_creds& creds) {
          auto [name, name_err] = NameOf(k, creds.server, what + ": the name of its service");
          server = std::move(name);
          return name_err;
        });
    if (copy_err) return copy_err;
    if (copied == 0) return Fail("no service ticket for " + target + " came back");
    return nullptr;
  });
  if (err) return {{}, err};
  return {ServiceTicket{std::move(cache), std::move(server)}, nullptr};
}

}  // namespace

KerberosCache::~KerberosCache() {
  const Context k;
  if (k.InitError()) return;
  Cache cache(k);
  if (krb5_cc_resolve(k.get(), name_.c_str(), cache.out()) == 0) cache.DestroyAtEnd();
}

util::Result<std::shared_ptr<const KerberosCredentials>> KerberosCredentials::Obtain(std::string_view principal,
                                                                                     const Refresh& refresh) {
  const Context k;
  if (util::Error err = k.InitError()) return {nullptr, err};
  Principal client(k);
  if (!principal.empty()) {
    if (krb5_error_code code = krb5_parse_name(k.get(), std::string(principal).c_str(), client.out())) {
      return {nullptr, k.Err("principal " + std::string(principal), code)};
    }
  }

  std::lock_guard lock(SharedCacheMutex());
  if (refresh) {
    if (util::Error err = refresh()) return {nullptr, err};
  }
  Cache shared(k);
  if (principal.empty()) {
    if (krb5_error_code code = krb5_cc_default(k.get(), shared.out())) return {nullptr, k.Err("ticket cache", code)};
    if (krb5_error_code code = krb5_cc_get_principal(k.get(), shared.get(), client.out())) {
      return {nullptr, k.Err("ticket cache", code)};
    }
  } else if (krb5_error_code code = krb5_cc_cache_match(k.get(), client.get(), shared.out())) {
    return {nullptr, k.Err("tickets of " + std::string(principal), code)};
  }
  auto [name, nerr] = NameOf(k, client.get(), "principal name");
  if (nerr) return {nullptr, nerr};
  auto [cache, err] = NewMemoryCache(k, client.get(), [&, &name = name](krb5_ccache mem) -> util::Error {
    return CopyTicketGrantingTickets(k, shared.get(), mem, "tickets of " + name);
  });
  if (err) return {nullptr, err};
  return {std::shared_ptr<const KerberosCredentials>(new KerberosCredentials(std::move(name), std::move(cache))),
          nullptr};
}

util::Result<ServiceTicket> KerberosCredentials::GetServiceTicket(std::string_view service, std::string_view host,
                                                                  Deadline deadline,
                                                                  util::CommandRunner& runner) const {
  const std::string target = std::string(service) + "@" + std::string(host);
  // Neither may read as an option of kvno.
  if (service.empty() || host.empty() || service.starts_with('-') || host.starts_with('-')) {
    return {{}, Fail("no service ticket for \"" + target + "\": not a service name and host")};
  }
  if (TimeLeft(deadline) <= std::chrono::milliseconds::zero()) return {{}, TimedOut(target)};

  const Context k;
  if (util::Error err = k.InitError()) return {{}, err};
  Cache mine(k);
  if (krb5_error_code code = krb5_cc_resolve(k.get(), cache_->name().c_str(), mine.out())) {
    return {{}, k.Err("tickets of " + principal_, code)};
  }
  Principal client(k);
  if (krb5_error_code code = krb5_cc_get_principal(k.get(), mine.get(), client.out())) {
    return {{}, k.Err("tickets of " + principal_, code)};
  }

  ScratchCache scratch(k);
  if (util::Error err = scratch.Make(mine.get(), client.get())) return {{}, err};
  if (util::Error err = RunKvno(runner, scratch.name(), service, host, deadline, target)) return {{}, err};
  return TakeServiceTicket(k, scratch.get(), client.get(), target);
}

}  // namespace orvo::kesh
