// TLS dial settings: the driver's dial settings for one target and one identity plus the
// server-connection hook that opens every server connection of the dial over TLS, the
// server verified always. A failure after the TCP connection opened stays a kesh::TlsError,
// and a name the system did not resolve a kesh::NameNotResolvedError, so that the dial never
// takes either for a server that is down. Pure functions; the hook may run on any thread,
// also for later reconnects of the session.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/authconfig/auth_config.h"
#include "connectionpool/client_certificate.h"
#include "core/conn_params.h"
#include "kesh/session.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

/// The name the server's certificate must carry when `addr` is dialled for the target: the
/// host part of `addr`, except for a target reached through its local address, where it is
/// the host of the target's own host:port.
std::string ServerNameFor(const core::ConnParams& target, const std::string& addr);

/// dialInfo with the TLS hook (dialServerWithTls): TCP within the budget left when the
/// settings were built, then the handshake with the CA set as trusted roots and the chosen
/// client certificate. The error is always none.
util::Result<kesh::DialInfo> dialInfoWithSSL(const core::ConnParams& target, bool direct,
                                             std::chrono::nanoseconds timeout, bool failFast,
                                             const std::shared_ptr<const config::authconfig::AuthInfo>& identity,
                                             const CaSet& caSet, const std::shared_ptr<const Certificate>& cert,
                                             const std::string& serviceName, const util::DvtContext* ctx);

}  // namespace orvo::connectionpool
