// Resolver: host-name resolution, the seam through which names enter the same-machine test.
// A name gives all its addresses; an address literal gives itself, exactly as written.
// The system resolver may be used by any number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::hosts {

class Resolver {
 public:
  virtual ~Resolver() = default;
  /// The addresses of `host` as texts (IPv4 dotted decimal, IPv6 standard form), in the
  /// resolver's order; an error when the name is unknown or the resolver does not answer.
  virtual util::Result<std::vector<std::string>> LookupHost(const std::string& host) = 0;
};

/// The system's resolver (getaddrinfo: /etc/hosts, DNS, as the host is configured); immortal.
Resolver& SystemResolver();

}  // namespace orvo::hosts
