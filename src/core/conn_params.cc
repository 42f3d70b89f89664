/*
 * Compares, prints and redirects connection targets; Equal and LessThan look at the same two
 * fields, so sorted containers and equality agree on which targets are distinct.
 */
#include "core/conn_params.h"

#include "util/base/format.h"

namespace orvo::core {

std::string ConnParams::String() const { return util::Sprintf("%v (local=%v)", HostPort, Localhost); }

bool ConnParams::Equal(const ConnParams& cp2) const {
  return HostPort.Equal(cp2.HostPort) && Localhost == cp2.Localhost;
}

bool ConnParams::LessThan(const ConnParams& cp2) const {
  if (!HostPort.Equal(cp2.HostPort)) return HostPort.LessThan(cp2.HostPort);
  // The host:port is equal here, so less means false against true; equal flags give false, keeping
  // the order strict.
  return !Localhost && cp2.Localhost;
}

bool ConnParams::LessThanOrEqualTo(const ConnParams& later) const { return LessThan(later) || Equal(later); }

ConnParams ConnParams::LocalhostEquivalent() const { return ConnParams{HostPort, true}; }

std::string ConnParams::HostPortStrForConnecting() const {
  if (!Localhost) return HostPort.text();
  return "127.0.0.1:" + HostPort.PortStr();
}

}  // namespace orvo::core
