/*
 * Splits the one stored text afresh on each call, so host and port cannot drift apart from it.
 */
#include "hosts/host_port.h"

#include "util/base/format.h"
#include "util/convert.h"
#include "util/host_port_text.h"

namespace orvo::hosts {

std::string HostPort::Host() const {
  return std::string(util::SplitHostPort(text_, util::HostPortRule::kFirstColon).host);
}

std::string HostPort::PortStr() const {
  const util::HostPortParts parts = util::SplitHostPort(text_, util::HostPortRule::kFirstColon);
  // "alpha" has no colon and comes back whole, so Port then fails to parse it.
  return parts.has_port ? std::string(parts.port) : text_;
}

util::Result<std::int64_t> HostPort::Port() const { return util::ParseInt10(PortStr()); }

bool HostPort::Equals(const util::Object& other) const {
  // The cast gives null for another type, so equal text alone is not enough.
  const auto* hp = dynamic_cast<const HostPort*>(&other);
  return hp != nullptr && hp->text_ == text_;
}

HostPort BuildHostPort(const Host& host, std::int64_t port) { return HostPort(util::Sprintf("%v:%v", host, port)); }

}  // namespace orvo::hosts
