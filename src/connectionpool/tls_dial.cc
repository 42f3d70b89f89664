/*
 * Builds the dial settings that make the driver open its server connections over TLS.
 * dialInfoWithSSL starts from the settings of dialInfo and adds a hook that keeps the target, CA
 * set, certificate, identity and context it was given, so a later reconnect uses the same ones.
 * When called, the hook asks ServerNameFor which name the server must prove, dials under the
 * nearer of two deadlines, and returns either the stream or an error that names the address,
 * certificate and identity.
 */
#include "connectionpool/tls_dial.h"

#include <optional>

#include "connectionpool/dial_settings.h"
#include "kesh/name_lookup.h"
#include "kesh/tls_stream.h"
#include "util/base/format.h"
#include "util/host_port_text.h"

namespace orvo::connectionpool {
namespace {

using config::authconfig::AuthInfo;

/// The host part of "host:port" as HostPort::Host cuts it, but "[v6addr]:port" gives the
/// address inside the brackets.
std::string HostOf(const std::string& addr) {
  // An IPv6 address has colons of its own: cut at the first one, "[::1]:27017" would give "["
  // instead of "::1".
  const auto rule = addr.starts_with('[') ? util::HostPortRule::kAddress : util::HostPortRule::kFirstColon;
  return std::string(util::SplitHostPort(addr, rule).host);
}

kesh::ServerDialer dialServerWithTls(const util::DvtContext* ctx, const core::ConnParams& target, CaSet caSet,
                                     std::chrono::nanoseconds budget, std::shared_ptr<const Certificate> cert,
                                     std::shared_ptr<const AuthInfo> identity) {
  // The session keeps the hook for its reconnects, which may outlive the caller's context.
  std::optional<util::DvtContext> context;
  if (ctx != nullptr) context = *ctx;
  return [context, target, caSet = std::move(caSet), budget, cert = std::move(cert), identity = std::move(identity)](
             const std::string& addr, kesh::Deadline deadline) -> util::Result<std::unique_ptr<kesh::Stream>> {
    const util::DvtContext* c = context ? &*context : nullptr;
    const std::string certText = CertificateText(cert.get());
    util::Debugf(c, "Performing SSL dial with %v available potential CA certificates", caSet.size());
    const kesh::TlsClientConfig config{caSet, cert ? cert->cert : nullptr, ServerNameFor(target, addr)};
    // The budget is counted from the moment the hook runs, not from when it was built, and it can
    // shorten the driver's deadline but not extend it.
    auto [stream, err] = kesh::DialTls(addr, kesh::Deadline::Earlier(deadline, kesh::Deadline::After(budget)), config);
    if (err) {
      const util::Error wrapped = util::Errorf(
          c, err, "Error dialing for SSL connection. Server addr: %v ; Client Cert: %v. Identity = %v", addr, certText,
          config::authconfig::AuthInfoString(identity.get()));
      // These two kinds are made anew around the longer text, because the dial must still tell
      // them from a server that is down.
      if (kesh::IsTlsError(err)) return {nullptr, kesh::NewTlsError(wrapped.Text(), err)};
      if (kesh::IsNameNotResolved(err)) return {nullptr, kesh::NewNameNotResolvedError(wrapped.Text(), err)};
      return {nullptr, wrapped};
    }
    util::Debugf(c, "Dialed SSL.  Local addr: %v ; Remote addr: %v ; Client Cert: %v", stream->LocalAddr(),
                 stream->RemoteAddr(), certText);
    return {std::move(stream), nullptr};
  };
}

}  // namespace

std::string ServerNameFor(const core::ConnParams& target, const std::string& addr) {
  if (target.Localhost && addr == target.HostPortStrForConnecting()) return target.HostPort.Host();
  return HostOf(addr);
}

util::Result<kesh::DialInfo> dialInfoWithSSL(const core::ConnParams& target, bool direct,
                                             std::chrono::nanoseconds timeout, bool failFast,
                                             const std::shared_ptr<const AuthInfo>& identity, const CaSet& caSet,
                                             const std::shared_ptr<const Certificate>& cert,
                                             const std::string& serviceName, const util::DvtContext* ctx) {
  kesh::DialInfo info = dialInfo(target, direct, timeout, failFast, identity.get(), serviceName);
  info.dial_server = dialServerWithTls(ctx, target, caSet, timeout, cert, identity);
  info.secure_streams = true;
  return {std::move(info), nullptr};
}

}  // namespace orvo::connectionpool
