/*
 * Finds the certificate each member presents from the files readable on this machine. A first pass
 * over the processes notes the cluster or set of each host:port and the first local certificate of
 * each cluster or set; a second step joins the two by name. The join waits for the end of the pass
 * because a remote member may stand in the document before the local one that supplies its
 * certificate.
 */
#include "config/x509_member_certs.h"

#include "config/repl_set_arg.h"
#include "hosts/local_host.h"
#include "state/processargs/arg_index.h"

namespace orvo::config {
namespace {

namespace processargs = state::processargs;
using Cert = std::shared_ptr<const crypto::TlsCertificate>;

/// The option as text, whether it is missing, and a failure to read it (a process without
/// a full version cannot name its options).
util::Optional<std::string> Text(const state::ProcessConfig& p, processargs::ArgIndex index,
                                 const util::DvtContext* ctx) {
  // Must come before the next line, which dereferences the version. The missing flag is false
  // here, so callers have to look at the error first.
  if (!p.FullVersion) return {"", false, util::NewError("Process " + p.Name + " has no full version")};
  return p.ProcArgs().StringArg(index, *p.FullVersion, ctx);
}

/// The certificate a process on this machine presents to the other members.
util::Result<Cert> MemberCert(const state::ProcessConfig& p, const util::DvtContext* ctx) {
  auto [clusterFile, noClusterFile, cfErr] = Text(p, processargs::SSL_CLUSTER_FILE, ctx);
  if (cfErr) return {nullptr, util::Errorf(ctx, cfErr, "Error getting sslClusterFile argument from %v", p.Name)};
  std::string file = clusterFile;
  std::string password;
  // The password is read from the option that belongs to the chosen file, so a cluster file is
  // never opened with the PEM key file's password or the other way round.
  if (noClusterFile) {
    auto [pemFile, noPemFile, pemErr] = Text(p, processargs::SSL_PEM_KEY_FILE, ctx);
    if (pemErr) return {nullptr, util::Errorf(ctx, pemErr, "Error getting sslPEMKeyFile argument from %v", p.Name)};
    if (noPemFile) {
      return {nullptr, util::Errorf(ctx, nullptr,
                                    "Inconsistent arguments.  clusterAuthMode argument is set to x509 for %v but "
                                    "sslClusterFile is not set.",
                                    p.Name)};
    }
    auto [pwd, noPwd, pwdErr] = Text(p, processargs::SSL_PEM_KEY_PASSWORD, ctx);
    if (pwdErr) return {nullptr, util::Errorf(ctx, pwdErr, "Error getting sslPEMKeyPassword argument from %v", p.Name)};
    file = pemFile;
    // A missing password is no error: the file is read with an empty one, and a failure shows up
    // in the read.
    password = noPwd ? "" : pwd;
  } else {
    auto [pwd, noPwd, pwdErr] = Text(p, processargs::SSL_CLUSTER_PASSWORD, ctx);
    if (pwdErr)
      return {nullptr, util::Errorf(ctx, pwdErr, "Error getting sslClusterPassword argument from %v", p.Name)};
    password = noPwd ? "" : pwd;
  }
  auto [cert, err] = crypto::ReadCertificateFromDisk(file, password, ctx);
  // The text says clusterFile for a PEM key file too, and the tests match that wording.
  if (err) return {nullptr, util::Errorf(ctx, err, "Error reading clusterFile %v", file)};
  return {std::make_shared<const crypto::TlsCertificate>(std::move(cert)), nullptr};
}

}  // namespace

util::Result<MemberCertificates> X509MemberAuthHostPort2CertMapping(const ClusterConfig& cc,
                                                                    const util::DvtContext* ctx,
                                                                    hosts::Resolver& resolver) {
  MemberCertificates hostPorts2Certs;
  // Clusters and replica sets have separate maps, so a cluster and a set of the same name do not
  // exchange certificates.
  std::map<std::string, Cert> clusterNames2Certs, rsNames2Certs;
  std::map<hosts::HostPort, std::string> hostPorts2ClusterNames, hostPorts2RsNames;
  for (const auto& proc : cc.Processes) {
    if (!proc) continue;
    const state::ProcessConfig& p = *proc;
    auto [mode, noMode, modeErr] = Text(p, processargs::CLUSTER_AUTH_MODE, ctx);
    if (modeErr) return {{}, util::Errorf(ctx, modeErr, "Error getting clusterAuthMode argument from %v", p.Name)};
    // Skipped before any host lookup or file read, so such a process can neither supply a
    // certificate nor receive one, even when its set has other members that do.
    if (noMode || mode == "keyFile") continue;

    auto [isLocal, localErr] = p.IsOnHost(hosts::LocalHost(), {}, ctx, resolver);
    if (localErr) return {{}, util::Errorf(ctx, localErr, "Error determining if %v is on this machine", p.Name)};
    auto [target, targetErr] = p.ConnParams(ctx, resolver);
    if (targetErr) return {{}, util::Errorf(ctx, targetErr, "Error getting connParams for %v", p.Name)};
    const hosts::HostPort hostPort = target->HostPort;

    Cert memberCert;
    // Each local process that takes part has its file read, not just the first of its set, so one
    // unreadable file fails the whole map. For a remote process memberCert stays null and is not
    // used below.
    if (isLocal) {
      auto [cert, err] = MemberCert(p, ctx);
      if (err) return {{}, err};
      memberCert = std::move(cert);
    }
    auto [sharded, shardedErr] = cc.IsSharded(p, ctx);
    if (shardedErr) {
      return {{}, util::Errorf(ctx, shardedErr, "Error determining if %v is part of a sharded cluster", p.Name)};
    }
    // A standalone shares its certificate with nobody, so its entry is made directly and skips the
    // join.
    if (p.IsStandalone) {
      if (isLocal) hostPorts2Certs[hostPort] = memberCert;
      continue;
    }
    if (sharded) {
      auto [cluster, err] = cc.ClusterNameForProcess(&p, ctx);
      if (err) return {{}, util::Errorf(ctx, err, "Error getting cluster name for %v", p.Name)};
      hostPorts2ClusterNames[hostPort] = cluster;
      // try_emplace keeps the certificate already there, so the first local member in document
      // order wins.
      if (isLocal) clusterNames2Certs.try_emplace(cluster, memberCert);
    } else {
      auto [rs, missing, err] = ReplSetArg(p, ctx);
      if (err) return {{}, util::Errorf(ctx, err, "Error getting replSet for %v", p.Name)};
      if (missing) {
        return {{},
                util::Errorf(ctx, nullptr,
                             "Expected %v to have replSet set as it's neither a standalone nor part of a "
                             "sharded cluster",
                             p.Name)};
      }
      hostPorts2RsNames[hostPort] = rs;
      if (isLocal) rsNames2Certs.try_emplace(rs, memberCert);
    }
  }
  for (const auto& [hostPort, cluster] : hostPorts2ClusterNames) {
    // A cluster without a local member has no certificate here, and its members are left out
    // instead of getting a null entry.
    if (const auto it = clusterNames2Certs.find(cluster); it != clusterNames2Certs.end()) {
      hostPorts2Certs[hostPort] = it->second;
    }
  }
  for (const auto& [hostPort, rs] : hostPorts2RsNames) {
    if (const auto it = rsNames2Certs.find(rs); it != rsNames2Certs.end()) hostPorts2Certs[hostPort] = it->second;
  }
  return {std::move(hostPorts2Certs), nullptr};
}

}  // namespace orvo::config
