// The C library's resolver on a look-up thread per name, waited for up to the deadline.
#include "kesh/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace orvo::kesh {
namespace {

constexpr char kNoAnswer[] = "no answer from the system's resolver before the dial's deadline";

/// One look-up of a name, shared by the look-up thread and every dial waiting for it.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  int sys_errno = 0;
  std::vector<SocketAddress> addresses;  // without a port
};

/// Look-ups still running, by name. Immortal: look-up threads may outlive everything else.
std::mutex& RunningMutex() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}
std::map<std::string, std::shared_ptr<Pending>>& Running() {
  static auto& running = *new std::map<std::string, std::shared_ptr<Pending>>;
  return running;
}

std::vector<SocketAddress> Addresses(const addrinfo* found) {
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    SocketAddress a;
    if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof a.addr) continue;
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  return out;
}

/// The look-up thread's body; it holds its own copies of everything it touches.
void Resolve(const std::string host, const std::shared_ptr<Pending> pending) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const int sys_errno = errno;
  std::vector<SocketAddress> addresses = rc == 0 ? Addresses(found) : std::vector<SocketAddress>{};
  if (found != nullptr) freeaddrinfo(found);
  {
    std::lock_guard lock(pending->mu);
    pending->rc = rc;
    pending->sys_errno = sys_errno;
    pending->addresses = std::move(addresses);
    pending->done = true;
  }
  pending->cv.notify_all();
  // Only now: a dial that comes in between joins this answer instead of starting another.
  std::lock_guard lock(RunningMutex());
  auto it = Running().find(host);
  if (it != Running().end() && it->second == pending) Running().erase(it);
}

/// The running look-up of the name, or a new one; null when no thread could be started.
std::shared_ptr<Pending> Join(const std::string& host) {
  std::lock_guard lock(RunningMutex());
  if (auto it = Running().find(host); it != Running().end()) return it->second;
  auto pending = std::make_shared<Pending>();
  try {
    std::thread(Resolve, host, pending).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  Running()[host] = pending;
  return pending;
}

LookupOutcome Failed(const std::string& host, const std::string& reason, bool undecided) {
  return {{}, "lookup " + host + ": " + reason, undecided};
}

/// An address literal, which needs no look-up; nullopt for a name.
std::optional<LookupOutcome> Literal(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_NONAME) return std::nullopt;
  if (rc != 0) return Failed(host, gai_strerror(rc), false);
  LookupOutcome outcome;
  outcome.addresses = Addresses(found);
  freeaddrinfo(found);
  return outcome;
}

/// The port in network byte order: a decimal number, or a service name of the services
/// database; nullopt for neither.
std::optional<std::uint16_t> PortNumber(const std::string& port) {
  if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long n = std::stoul(port);
    if (n <= 65535) return htons(static_cast<std::uint16_t>(n));
    return std::nullopt;
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(found->s_port);
}

}  // namespace

LookupOutcome LookupForDial(const std::string& host, const std::string& port, const Deadline& deadline) {
  if (auto literal = Literal(host, port)) return *literal;
  const auto port_number = PortNumber(port);
  if (!port_number) return Failed(host, "unknown port " + port, false);

  if (deadline.Passed()) return Failed(host, kNoAnswer, true);
  const std::shared_ptr<Pending> pending = Join(host);
  if (pending == nullptr) return Failed(host, "cannot start a thread for the system's resolver", true);
  std::unique_lock lock(pending->mu);
  const auto done = [&] { return pending->done; };
  if (deadline.at) {
    if (!pending->cv.wait_until(lock, *deadline.at, done)) {
      return Failed(host, kNoAnswer, true);
    }
  } else {
    pending->cv.wait(lock, done);
  }
  switch (pending->rc) {
    case 0: break;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return Failed(host, "no such host", false);
    case EAI_SYSTEM: return Failed(host, std::strerror(pending->sys_errno), true);
    default: return Failed(host, gai_strerror(pending->rc), true);
  }
  if (pending->addresses.empty()) return Failed(host, "no such host", false);
  LookupOutcome outcome;
  outcome.addresses = pending->addresses;
  for (SocketAddress& a : outcome.addresses) {
    if (a.addr.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = *port_number;
    } else {
      reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = *port_number;
    }
  }
  return outcome;
}

util::Error NewNameNotResolvedError(std::string text, util::Error cause) {
  return util::Error(std::make_shared<const NameNotResolvedError>(std::move(text), std::move(cause)));
}

bool IsNameNotResolved(const util::Error& err) { return err.As<NameNotResolvedError>() != nullptr; }

}  // namespace orvo::kesh
