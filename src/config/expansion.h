// First-stage expansion: rewrites a freshly decoded cluster configuration in place into the
// form the rest of the system uses (full versions, host:port members and config servers,
// connection strings, per-process authentication facts and derived flags, option trees with
// the options the document implies, remote processes' passwords replaced by "<password>").
// Seventeen stages run in a fixed order; the first failure ends the expansion and leaves the
// earlier changes in place, so a failed document must not be used.
// No lock: the document belongs to the calling task while it is expanded.
#pragma once

#include <string>

#include "config/cluster_config.h"
#include "hosts/resolver.h"
#include "hosts/same_machine.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// Where the expansion meets this machine (only the password redaction asks). Tests set both.
struct ExpansionHost {
  /// This machine's fully qualified name; empty means hosts::LocalHost().
  hosts::Host local_host;
  /// The resolver of the same-machine test; null means hosts::SystemResolver().
  hosts::Resolver* resolver = nullptr;
};

/// Runs stages 1 to 17 in order; the first failing stage's error is returned unchanged.
[[nodiscard]] util::Error ExpandStage1(ClusterConfig& cc, const util::DvtContext* ctx, const ExpansionHost& host = {});

// The stages, each changing `cc` in place. Errors are logged where they are met.

/// Every process's FullVersion from its version key.
[[nodiscard]] util::Error ExpandStage1_1_fullVersion(ClusterConfig& cc, const util::DvtContext* ctx);
/// Replica-set members' "host" from process name to host:port; the nine member defaults.
[[nodiscard]] util::Error expandStage1_2_hostNames(ClusterConfig& cc, const util::DvtContext* ctx);
/// Config servers to host:port, shard "rs" to "<id>/<host:port>,...", CSRS flagged.
[[nodiscard]] util::Error expandStage1_3_sharding(ClusterConfig& cc, const util::DvtContext* ctx);
/// CONFIGDB of every router from its cluster's connection string.
[[nodiscard]] util::Error expandStage1_4_configDb(ClusterConfig& cc, const util::DvtContext* ctx);
/// The auth section's own expansion (default mechanism, users interned).
[[nodiscard]] util::Error expandStage1_5_auth(ClusterConfig& cc, const util::DvtContext* ctx);
/// The shared key's hash into every process's authentication facts.
[[nodiscard]] util::Error expandStage1_6_keyfileHash(ClusterConfig& cc, const util::DvtContext* ctx);
/// Every process gets its own deep copy of the auth section's facts.
[[nodiscard]] util::Error ExpandStage1_7_fillInAuthConfigForEachProcess(ClusterConfig& cc, const util::DvtContext* ctx);
/// IsConfigServer, IsInReplSet, IsStandalone and StorageEngine of every process.
[[nodiscard]] util::Error expandStage1_8_fillInProcessConfigInvariants(ClusterConfig& cc, const util::DvtContext* ctx);
/// Deletes FORK, SERVICE and CONFIG; failures are only logged, so it always succeeds.
[[nodiscard]] util::Error expandStage1_9_removeSuperfluousArgs(ClusterConfig& cc, const util::DvtContext* ctx);
/// Every server parameter value becomes the text a server reads back: whole numbers in plain
/// decimal, other floats in their shortest form, maps and lists as compact JSON; a null one
/// is left out with a warning naming it.
[[nodiscard]] util::Error expandStage1_10_normalizeSetParameters(ClusterConfig& cc, const util::DvtContext* ctx);
/// Weak certificate validation where client certificates are optional.
[[nodiscard]] util::Error expandStage1_11_fillInSslConfigForEachProcess(ClusterConfig& cc, const util::DvtContext* ctx);
/// SASL_SERVICE_NAME from the Kerberos section.
[[nodiscard]] util::Error expandStage1_12_fillInGssapiServiceNameForEachProcess(ClusterConfig& cc,
                                                                                const util::DvtContext* ctx);
/// The "authenticationMechanisms" server parameter from the deployment's mechanisms.
[[nodiscard]] util::Error expandStage1_13_fillInAuthMechanismsForEachProcess(ClusterConfig& cc,
                                                                             const util::DvtContext* ctx);
/// Protocol version 1 for config-server replica sets; never fails.
[[nodiscard]] util::Error expandStage1_14_csrsReplSets(ClusterConfig& cc, const util::DvtContext* ctx);
/// The LDAP options from the LDAP section, each only where the process's server version has
/// a name for it; the others are named in one warning per process.
[[nodiscard]] util::Error expandStage1_15_fillInLdapConfigForEachProcess(ClusterConfig& cc,
                                                                         const util::DvtContext* ctx);
/// SHARDSVR "shardsvr" for shard members from server version 3.3 on.
[[nodiscard]] util::Error expandStage1_16_addArgs(ClusterConfig& cc, const util::DvtContext* ctx);
/// The TLS and KMIP passwords of processes not on this machine become "<password>".
[[nodiscard]] util::Error expandStage1_17_redactPasswordsForRemoteProcesses(ClusterConfig& cc,
                                                                            const util::DvtContext* ctx,
                                                                            const ExpansionHost& host = {});

}  // namespace orvo::config
