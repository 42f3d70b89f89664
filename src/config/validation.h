// Semantic validation of a cluster configuration document: the rules that tie its parts
// together, which a schema sees one part at a time. Seven checks run on the document as
// decoded (before the first expansion), five on the expanded document. Each check answers
// with a CheckOutcome: passed; failed with a message (no error); or not evaluated (an
// error, logged when built). The checks only read the document; they may run on any thread
// as long as no task changes the document meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/cluster_config.h"
#include "core/repl_set_config.h"
#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// The answer of one check or of a sequence. Passed: true, "", null. Failed: false, what is
/// wrong, null. Not evaluated: false, "", the error.
struct [[nodiscard]] CheckOutcome {
  bool passed = false;
  std::string message;
  util::Error err;
};

/// The build of a version key that suits this host, or null; an error only when the choice
/// itself fails.
using BuildChooser = std::function<util::Result<std::shared_ptr<BuildConfig>>(
    const ClusterConfig& doc, const std::string& version_key, const util::DvtContext* ctx)>;

/// Where the version-key check meets the machine; tests replace each part.
struct ValidationSeams {
  /// This machine's name; empty means hosts::LocalHost().
  hosts::Host local_host;
  /// Null means the system resolver.
  hosts::Resolver* resolver = nullptr;
  /// Empty means ClusterConfig's own build choice for this host.
  BuildChooser build_for_version_key;
};

/// Users, roles, shards, replica sets, version keys, auth schema versions, feature
/// compatibility versions, in this order; the first check that fails or errs decides.
CheckOutcome PreExpansionValidateSemantics(const ClusterConfig& doc, const util::DvtContext* ctx,
                                           const ValidationSeams& seams = {});
/// Host ports, desired replica sets, backup restore URLs, supported version, repair
/// settings, in this order; the first check that fails or errs decides.
CheckOutcome PostExpansionValidateSemantics(const ClusterConfig& doc, const util::DvtContext* ctx);

// Before expansion.

/// The drovant user is named when users are wanted; no user is both wanted and deleted.
/// Fails only.
CheckOutcome ValidateUsers(const ClusterConfig& doc, const util::DvtContext* ctx);
/// No role is both wanted and deleted. Fails only.
CheckOutcome ValidateRoles(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Each sharded cluster names existing replica sets and config servers, has config servers
/// and no dropped collection. Fails only.
CheckOutcome ValidateShards(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Every member names a process; non-voting members have priority 0. Fails only.
CheckOutcome ValidateReplSets(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Every process on this machine has a version key with a build for this host. A failed
/// lookup of this machine's processes is a failed check, not an error.
CheckOutcome ValidateOrvoDbVersionKey(const ClusterConfig& doc, const util::DvtContext* ctx,
                                      const ValidationSeams& seams = {});
/// One auth schema version per replica set and per sharded cluster.
CheckOutcome ValidateConsistentAuthSchemaVersions(const ClusterConfig& doc, const util::DvtContext* ctx);
/// One feature compatibility version ("" counts as "3.2") per replica set and per sharded
/// cluster, its config-server replica set included.
CheckOutcome ValidateConsistentFeatureCompatibilityVersions(const ClusterConfig& doc, const util::DvtContext* ctx);

// After expansion.

/// No two processes share a port on exactly the same host name.
CheckOutcome ValidateHostPorts(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Every enabled replica-set process is a member of its replica set.
CheckOutcome ValidateDesiredReplSets(const ClusterConfig& doc, const util::DvtContext* ctx);
/// The processes of one replica set share one backup restore URL.
CheckOutcome ValidateBackupRestoreUrls(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Every process is at 2.6 or later. Fails only.
CheckOutcome ValidateSupportedOrvoVersion(const ClusterConfig& doc, const util::DvtContext* ctx);
/// Repair settings that keep files need the mmapv1 engine from 3.0 on. A violation comes
/// back as an error with an empty message.
CheckOutcome ValidateRepairConfigs(const ClusterConfig& doc, const util::DvtContext* ctx);

/// The "host" of the first member that is not an arbiter (a process name before
/// expansion); an error when that value is not text or every member is an arbiter.
util::Result<std::string> firstNonArbiterProcess(const core::ReplSetConfig& rs, const util::DvtContext* ctx);

}  // namespace orvo::config
