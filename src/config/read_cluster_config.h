// Reading the cluster configuration: from a source (a file path or an HTTP(S) URL) to a
// validated and expanded ClusterConfig, or the reason there is none.
// Threads: a read runs in the caller's thread and takes no lock; it writes the process-wide
// global::VkqUiBaseUrl without one, so reads must not run while other threads use the
// settings. The schema must have been installed at start-up.
#pragma once

#include <memory>
#include <string>

#include "agentversion/agent_ver.h"
#include "config/cluster_config.h"
#include "config/expansion.h"
#include "config/validation.h"
#include "retriever/document_source.h"
#include "retriever/edition.h"
#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// The outcome of one read. After a failure it has exactly these initial values.
struct ReadClusterConfigValues {
  /// The new document; null when unchanged, on an agent version request and on failure.
  std::shared_ptr<ClusterConfig> NewClusterConfig;
  /// The source reported a new edition.
  bool ClusterConfigModified = true;
  /// The document names another agent version (set for upgrades and for downgrades).
  bool DrovantUpgradeRequested = false;
  /// The version named is older than the running agent's.
  bool DrovantDowngradeRequested = false;
  agentversion::AgentVer DesiredDrovantVersion;  // ZeroAgentVer until found
  /// The part of "agentVersion.name" after its first hyphen.
  std::string DesiredPackageVersion;
  std::string DesiredDrovantDirectoryUrl;
};

/// Where a read meets the machine (this host's name, the resolver, the build choice);
/// tests replace them.
struct ReadSeams {
  ValidationSeams validation;
  ExpansionHost expansion;
};

/// Reads the document at `source` (messages name it as source.Shown()): retrieves the bytes, skips all work when the source
/// reports no change since the previous read, stops early with an agent upgrade or downgrade
/// request, and otherwise runs the schema check, decoding, the checks before expansion, the
/// first-stage expansion, the checks after it and the change guard. Success publishes the UI
/// base URL into the global settings and, when the management settings are all set, keeps a
/// backup copy of the raw bytes. Each host name is resolved once per read, this host's
/// flavour detected at most once. `previous` (may be null) gives the edition passed to the
/// source and is the older side of the change guard. A source's failure comes back as the
/// source reported it; every other failure is logged, and those of parsing, the schema
/// check, decoding and the semantic checks are also echoed on standard output.
[[nodiscard]] util::Result<ReadClusterConfigValues> ReadClusterConfig(const ClusterConfig* previous,
                                                                      const retriever::DocumentSource& source,
                                                                      const util::DvtContext* ctx,
                                                                      const ReadSeams& seams = {});

/// The edition a document was read at; none for a null document.
retriever::Edition GetEdition(const ClusterConfig* cc);
/// Records the edition; nothing for a null document.
void SetEdition(ClusterConfig* cc, retriever::Edition edition);

/// What the agent-version gate finds in a parsed document.
struct [[nodiscard]] DrovantVersionFound {
  agentversion::AgentVer version;  // ZeroAgentVer unless found
  std::string package_version;
  std::string directory_url;
  bool found = false;
  util::Error err;
};

/// Reads "agentVersion.name" (dotted integers, a hyphen, the package version) and
/// "agentVersion.directoryUrl". Found only when both are present; a name without a hyphen
/// or with a part before it that is not dotted integers fails even without a directory URL.
/// Failures are logged; the document must be a JSON object.
DrovantVersionFound extractDrovantVersionAndDirectoryUrl(const util::Value& document, const util::DvtContext* ctx);

}  // namespace orvo::config
