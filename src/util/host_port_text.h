// Host and port of an address text "host:port", cut here by one of the two rules the system
// has. A named HostPort is cut at its first colon whatever it holds, brackets too
// ("alpha:5:6" is the host alpha and the port text 5:6). An address that is dialled, or that
// a socket gives, writes an IPv6 host in brackets ("[::1]:27017"); any other such text is cut
// at its last colon. What makes a part acceptable (empty or not, colons in a host) is the
// caller's rule. The parts are views into the text. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace orvo::util {

/// Where a text's host ends.
enum class HostPortRule {
  /// At the first colon; brackets mean nothing.
  kFirstColon,
  /// A text opening with '[' holds its host up to the first ']', and a port only when a colon
  /// follows that ']' at once; a '[' never closed makes the whole text the host. Any other
  /// text ends its host at the last colon.
  kAddress,
};

struct HostPortParts {
  std::string_view host;   // without its brackets
  std::string_view port;   // empty when there is none
  bool has_port = false;   // a colon separates a port, which may be empty
  bool bracketed = false;  // the host was written in brackets
};

/// The parts of `text` by `rule`; a text without the separating colon is all host.
HostPortParts SplitHostPort(std::string_view text, HostPortRule rule);

}  // namespace orvo::util
