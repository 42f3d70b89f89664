// Dial settings: the budget of every dial (DefaultDialTimeout), the driver's dial settings
// for one target and one identity (dialInfo), and the copy of them that log lines show,
// which has no password field at all and prints "(omitted)" in its place. Pure functions;
// thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "core/conn_params.h"
#include "kesh/session.h"

namespace orvo::connectionpool {

inline constexpr std::chrono::nanoseconds DefaultDialTimeout = std::chrono::seconds(40);

/// The settings for one attempt: the target's address for connecting split at ","; the
/// identity's database ("admin" when empty), user and password; its mechanism, except that
/// "ORVODB-CR" and "" leave the driver's default; for "GSSAPI" the target's host as service
/// host and the service name when not empty. A null identity logs in as nobody.
kesh::DialInfo dialInfo(const core::ConnParams& target, bool direct, std::chrono::nanoseconds timeout, bool failFast,
                        const config::authconfig::AuthInfo* identity, const std::string& serviceName);

/// What log lines show of dial settings.
struct DialInfoLogCopy {
  std::vector<std::string> Addrs;
  bool Direct = false;
  std::chrono::nanoseconds Timeout{};
  bool FailFast = false;
  std::string Database;
  std::string Username;
  std::string Mechanism;
  std::string Service;
  std::string ServiceHost;

  static DialInfoLogCopy Of(const kesh::DialInfo& info);
  /// "{Addrs:[a b] Direct:true Timeout:40s FailFast:true Database:admin Username:u
  /// Password:(omitted) Mechanism: Service: ServiceHost:}".
  std::string String() const;
  /// "&connectionpool.DialInfoLogCopy" and the String form.
  std::string DebugString() const;
};

}  // namespace orvo::connectionpool
