// The member certificates of X.509 member authentication: for each member of a replica set
// or sharded cluster that has at least one member on this machine, the certificate of the
// first such member in document order, and for each standalone on this machine its own.
// A process takes part when its clusterAuthMode is set and is not "keyFile"; a process on
// this machine presents its sslClusterFile (with sslClusterPassword), else its
// sslPEMKeyFile (with sslPEMKeyPassword). The document is only read; the certificates are
// immutable and may be shared between threads.
#pragma once

#include <map>
#include <memory>

#include "config/cluster_config.h"
#include "crypto/certificate.h"
#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

using MemberCertificates = std::map<hosts::HostPort, std::shared_ptr<const crypto::TlsCertificate>>;

/// The map by member host:port; stops at the first failure and gives no map.
util::Result<MemberCertificates> X509MemberAuthHostPort2CertMapping(
    const ClusterConfig& cc, const util::DvtContext* ctx, hosts::Resolver& resolver = hosts::SystemResolver());

}  // namespace orvo::config
