// Server build choice: which build of a version key of the document's catalogue suits this
// host, where it is downloaded from, and the key's full server version. The host's flavour
// is detected afresh on every call unless the caller remembers it (DetectOnce), through a
// seam so that tests never read the host.
// Pure functions over a document that is only read; safe from any thread as long as no
// task changes the document meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/cluster_config.h"
#include "orvoversion/orvo_version.h"
#include "util/base/error.h"
#include "util/distros/linux_flavor.h"
#include "util/distros/version.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// What the choice needs to know about the host: its operating-system name and how to
/// detect its Linux flavour and release.
struct BuildHost {
  std::string os;
  std::function<util::distros::FlavorAndVersion(const util::DvtContext*)> detect_flavor;
};
/// This host: util::OsInfo's name and util::distros::LinuxFlavorAndVersion.
BuildHost ThisBuildHost();
/// The same host, its flavour detected on the first question only and remembered for later
/// ones (copies share the memory), so that one read or one command run detects it once.
/// Copies may be used from any number of threads at once.
BuildHost DetectOnce(BuildHost host);

/// The build of `version_key` for the host, or null when none suits (no error then).
/// On Linux only "linux"/"amd64" builds count: the first build of the host's flavour whose
/// OS range holds the host's version, else the generic build (the first one on a generic
/// host, the last one otherwise). Elsewhere the first build of the host's platform that is
/// not a "windows" build marked win2008plus.
util::Result<std::shared_ptr<BuildConfig>> BuildConfigForVersionKey(const ClusterConfig& cc,
                                                                    const std::string& version_key,
                                                                    const util::DvtContext* ctx,
                                                                    const BuildHost& host = ThisBuildHost());

/// The chosen build's Url; "" and no error when no build suits.
util::Result<std::string> UrlForVersionKey(const ClusterConfig& cc, const std::string& version_key,
                                           const util::DvtContext* ctx, const BuildHost& host = ThisBuildHost());

/// The server version of the key: the first catalogue entry of that name, its first build's
/// git version and modules, whatever the build's platform.
util::Result<std::shared_ptr<orvoversion::OrvoVersion>> FullVersionForVersionKey(const ClusterConfig& cc,
                                                                                 const std::string& version_key,
                                                                                 const util::DvtContext* ctx);

/// Whether lower <= version < upper; an empty bound is unbounded. A bound that does not
/// parse is an error.
util::Result<bool> IsVersionBetween(const util::distros::Version& version, const std::string& lower,
                                    const std::string& upper, const util::DvtContext* ctx);

}  // namespace orvo::config
