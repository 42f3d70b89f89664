/*
 * Turns a host name into the texts of its IPv4 and IPv6 addresses. A literal is returned before
 * getaddrinfo is reached; other names go through it, and its list is converted to text with
 * duplicates dropped and the order kept. The one shared resolver object has no fields, so look-ups
 * at the same time share nothing through it.
 */
#include "hosts/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace orvo::hosts {
namespace {

bool IsAddressLiteral(const std::string& host) {
  // Sized for the larger binary form; the bytes are ignored and only the parse result counts.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class GetaddrinfoResolver final : public Resolver {
 public:
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    if (IsAddressLiteral(host)) return {{host}, nullptr};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* found = nullptr;
    // An empty name counts as unknown without asking the system.
    const int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
      return {{},
              util::NewError("lookup " + host + ": " +
                             (rc == EAI_NONAME ? std::string("no such host") : gai_strerror(rc)))};
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      char text[INET6_ADDRSTRLEN] = "";
      const void* addr = nullptr;
      if (ai->ai_family == AF_INET) {
        addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      } else if (ai->ai_family == AF_INET6) {
        addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      } else {
        continue;
      }
      if (inet_ntop(ai->ai_family, addr, text, sizeof text) == nullptr) continue;
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.emplace_back(text);
      }
    }
    // A list whose entries were all skipped is reported as an unknown name, so success carries at
    // least one address.
    if (addresses.empty()) return {{}, util::NewError("lookup " + host + ": no such host")};
    return {addresses, nullptr};
  }
};

}  // namespace

Resolver& SystemResolver() {
  // Never destroyed, so it can still be used while other static objects are torn down at exit.
  static Resolver& resolver = *new GetaddrinfoResolver();
  return resolver;
}

}  // namespace orvo::hosts
