// HostPort: a server address "host:port" as BuildHostPort makes it. It is a named kind that
// is text underneath but is not text: it lives inside a util::Value as an object, prints as
// its text and sorts byte-wise. Immutable; may be shared and read from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::hosts {

/// A host name or address literal, used exactly as written.
using Host = std::string;

class HostPort final : public util::Object {
 public:
  HostPort() = default;
  explicit HostPort(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  /// The text before the first colon (the whole text when it has none).
  std::string Host() const;
  /// The text after the first colon; the whole text when there is no colon.
  std::string PortStr() const;
  /// PortStr read as a decimal integer; a text that does not read, or is out of range,
  /// gives the parse failure.
  util::Result<std::int64_t> Port() const;
  bool Equal(const HostPort& hp2) const { return text_ == hp2.text_; }
  /// Byte-wise order: a:10 sorts before a:2, a proper prefix first.
  bool LessThan(const HostPort& hp2) const { return text_ < hp2.text_; }
  bool LessThanOrEqualTo(const HostPort& hp2) const { return LessThan(hp2) || Equal(hp2); }

  friend bool operator==(const HostPort& a, const HostPort& b) { return a.Equal(b); }
  friend bool operator<(const HostPort& a, const HostPort& b) { return a.LessThan(b); }

  util::Kind kind() const override { return util::Kind::kString; }
  std::string TypeName() const override { return "hosts.HostPort"; }
  std::string String() const override { return text_; }
  bool Equals(const util::Object& other) const override;
  bool IsZero() const override { return text_.empty(); }

  /// This address as a loosely typed value.
  util::Value ToValue() const { return util::Value::Of<HostPort>(*this); }

 private:
  std::string text_;
};

/// "<host>:<port>", neither part checked; a negative port keeps its sign.
HostPort BuildHostPort(const Host& host, std::int64_t port);

}  // namespace orvo::hosts
