/*
 * Turns a target, an identity and the dial options into the driver's settings, and those settings
 * into log text. dialInfo builds the settings, DialInfoLogCopy::Of takes what a log line may show,
 * String formats it and DebugString puts a type name before that. The password is dropped in Of,
 * before any formatting, so neither text form can reach it.
 */
#include "connectionpool/dial_settings.h"

#include "connectionpool/duration_text.h"
#include "kesh/login.h"
#include "util/base/format.h"

namespace orvo::connectionpool {

kesh::DialInfo dialInfo(const core::ConnParams& target, bool direct, std::chrono::nanoseconds timeout, bool failFast,
                        const config::authconfig::AuthInfo* identity, const std::string& serviceName) {
  const config::authconfig::AuthInfo& id = identity != nullptr ? *identity : *config::authconfig::NoAuthInfo();
  kesh::DialInfo info;
  const std::string addrs = target.HostPortStrForConnecting();
  std::size_t start = 0;
  // The piece is added before the test for the end, so "a:1,b:2" gives "a:1" and "b:2", and an
  // empty string still gives one empty address.
  while (true) {
    const std::size_t comma = addrs.find(',', start);
    info.addrs.push_back(addrs.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  info.direct = direct;
  info.timeout = timeout;
  info.fail_fast = failFast;
  info.database = id.DbName.empty() ? "admin" : id.DbName;
  info.username = id.User;
  info.password = id.Pwd;
  if (id.AuthMechanism != kesh::kMechanismChallengeResponse) info.mechanism = id.AuthMechanism;
  if (id.AuthMechanism == kesh::kMechanismGssapi) {
    info.service_host = target.HostPort.Host();
    if (!serviceName.empty()) info.service = serviceName;
  }
  return info;
}

DialInfoLogCopy DialInfoLogCopy::Of(const kesh::DialInfo& info) {
  // The values go in by position, in the order the fields are declared. The last five fields are
  // all strings, so a swap would compile and log values under the wrong names.
  return DialInfoLogCopy{info.addrs,    info.direct,    info.timeout, info.fail_fast,   info.database,
                         info.username, info.mechanism, info.service, info.service_host};
}

std::string DialInfoLogCopy::String() const {
  std::string addrs;
  for (const std::string& a : Addrs) addrs += (addrs.empty() ? "" : " ") + a;
  return util::Sprintf(
      "{Addrs:[%v] Direct:%v Timeout:%v FailFast:%v Database:%v Username:%v Password:(omitted) "
      "Mechanism:%v Service:%v ServiceHost:%v}",
      addrs, Direct, DurationText(Timeout), FailFast, Database, Username, Mechanism, Service, ServiceHost);
}

std::string DialInfoLogCopy::DebugString() const { return "&connectionpool.DialInfoLogCopy" + String(); }

}  // namespace orvo::connectionpool
