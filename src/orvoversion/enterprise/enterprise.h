// Enterprise build platforms: the short name ("rhel70", "ubuntu1404", ...) of the Linux
// platform this host is for enterprise builds of the server, if it is one. Each call runs a
// full Linux detection (release files and lsb_release); no state of its own, so any thread
// may call at any time once the detectors are initialised.
#pragma once

#include <optional>
#include <string>

#include "util/base/error.h"
#include "util/distros/version.h"
#include "util/dvt_context.h"

namespace orvo::orvoversion::enterprise {

/// The platform name of a flavour and release; none when enterprise builds are not made
/// for it ("generic" included).
std::optional<std::string> EntSysAbbrFor(const std::string& flavor, const util::distros::Version& version);

struct EntSysAbbr {
  std::string abbr;  // "" when not found
  bool found = false;
  util::Error err;
};

/// This host's platform name. A detection failure is logged and wrapped as
/// "Error determing linux flavor and version".
[[nodiscard]] EntSysAbbr OrvoEntSysAbbr(const util::DvtContext* ctx);

/// Whether this host is an enterprise platform; a detection failure gives false and the
/// logged error "Error determining if machine has enterprise".
[[nodiscard]] util::Result<bool> MachineHasEnterprise(const util::DvtContext* ctx);

}  // namespace orvo::orvoversion::enterprise
