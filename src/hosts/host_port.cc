#include "hosts/host_port.h"

#include "util/convert.h"
#include "util/base/format.h"

namespace orvo::hosts {

std::string HostPort::Host() const { return text_.substr(0, text_.find(':')); }

std::string HostPort::PortStr() const {
  const size_t colon = text_.find(':');
  return colon == std::string::npos ? text_ : text_.substr(colon + 1);
}

util::Result<std::int64_t> HostPort::Port() const { return util::ParseInt10(PortStr()); }

bool HostPort::Equals(const util::Object& other) const {
  const auto* hp = dynamic_cast<const HostPort*>(&other);
  return hp != nullptr && hp->text_ == text_;
}

HostPort BuildHostPort(const Host& host, std::int64_t port) { return HostPort(util::Sprintf("%v:%v", host, port)); }

}  // namespace orvo::hosts
