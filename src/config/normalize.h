// Per-process normalisation and the download base. NormalizedProcessConfig makes the copy
// of one process record that its configuration file is written from: full version, derived
// flags, TLS certificate authority, authentication options, configuration-file path and the
// defaults of its role; the document's own record is never changed. The download base is
// the document's "options" entry under which server builds and routers' workspace lie; the
// one this system runs from must be absolute. The document is only read and nothing is
// cached, so any number of threads may normalise at once while the document does not
// change; the copy belongs to the caller.
#pragma once

#include <memory>
#include <string>

#include "config/cluster_config.h"
#include "state/process_config.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// A deep copy of p made complete on its own, in the Windows form when `windows` is set;
/// null and the error of the first failed step otherwise.
util::Result<std::shared_ptr<state::ProcessConfig>> NormalizedProcessConfig(const ClusterConfig& cc,
                                                                            const state::ProcessConfig& p, bool windows,
                                                                            const util::DvtContext* ctx);

/// "downloadBase" of the options, cleaned by the slash-path rules. Missing (absent or null),
/// not a text, and relative are errors: the programs under it are run as root and named in
/// boot scripts, so they must not depend on anyone's working directory.
util::Result<std::string> DownloadBase(const ClusterConfig& cc, const util::DvtContext* ctx);
/// "downloadBaseWindows", its Windows variables expanded, cleaned by the Windows rules.
util::Result<std::string> DownloadBaseWindows(const ClusterConfig& cc, const util::DvtContext* ctx);
/// The download base of this system: DownloadBase.
util::Result<std::string> DownloadBaseCurrentOS(const ClusterConfig& cc, const util::DvtContext* ctx);
/// DownloadBase joined with "workspace".
util::Result<std::string> WorkspacePath(const ClusterConfig& cc, const util::DvtContext* ctx);
/// DownloadBaseWindows joined with "workspace" by the Windows rules.
util::Result<std::string> WorkspacePathWindows(const ClusterConfig& cc, const util::DvtContext* ctx);
/// WorkspacePath.
util::Result<std::string> WorkspacePathCurrentOS(const ClusterConfig& cc, const util::DvtContext* ctx);

}  // namespace orvo::config
