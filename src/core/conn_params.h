// ConnParams: a connection target: a server's host:port, and whether it is reached through
// the loop-back address at the same port instead of the named host. Targets are plain
// values, equal, ordered and hashed over both fields, so they serve as map keys. Use from
// one thread at a time while a target changes; read freely otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "hosts/host_port.h"
#include "util/base/record.h"

namespace orvo::core {

struct ConnParams {
  hosts::HostPort HostPort;
  bool Localhost = false;

  /// Replaces the host:port; the local flag stays.
  void SetHostPort(const hosts::HostPort& v) { HostPort = v; }
  /// "<host:port> (local=<true|false>)"; what %v prints.
  std::string String() const;
  /// Both fields equal (the host:port byte for byte).
  bool Equal(const ConnParams& cp2) const;
  /// Byte order of the host:port first; for one host:port the non-local target first.
  bool LessThan(const ConnParams& cp2) const;
  bool LessThanOrEqualTo(const ConnParams& later) const;
  /// A new target with the same host:port and Localhost true.
  ConnParams LocalhostEquivalent() const;
  /// The address to dial: the host:port, or "127.0.0.1:" and its port part when local.
  std::string HostPortStrForConnecting() const;

  friend bool operator==(const ConnParams& a, const ConnParams& b) { return a.Equal(b); }
  friend bool operator<(const ConnParams& a, const ConnParams& b) { return a.LessThan(b); }
};

// clang-format off
DVT_RECORD(ConnParams, "core.ConnParams",
           DVT_FIELD(HostPort, "HostPort", 0),
           DVT_FIELD(Localhost, "Localhost", 0))
// clang-format on

}  // namespace orvo::core

template <>
struct std::hash<orvo::core::ConnParams> {
  std::size_t operator()(const orvo::core::ConnParams& cp) const noexcept {
    const std::size_t h = std::hash<std::string>{}(cp.HostPort.text());
    return h ^ (cp.Localhost ? static_cast<std::size_t>(0x9e3779b97f4a7c15ULL) : 0);
  }
};
