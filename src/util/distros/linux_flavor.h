// Linux flavour detection: which distribution this host runs ("amazon", "rhel", "suse",
// "debian", "ubuntu", or "generic" when none or several are recognised) and its release,
// read from the release files (regular files of at most 1 MiB) and from "lsb_release -a"
// (a checked program of the system directories) anew on every call.
// InitDistros must run once at start-up before the first detection; afterwards detection
// may run in any number of threads at once. The release-path prefix is process-wide and
// meant for tests only; set it while no detection runs.
#pragma once

#include <string>

#include "util/base/error.h"
#include "util/distros/version.h"
#include "util/dvt_context.h"

namespace orvo::util::distros {

inline constexpr char kGenericFlavor[] = "generic";

/// Compiles the detectors' patterns; nothing is read or run. A pattern that does not
/// compile is an error that stops start-up. Later calls do nothing.
[[nodiscard]] Error InitDistros();

/// Joined textually in front of every release file and release program path; "" in the
/// running system.
void SetReleasePathPrefix(std::string prefix);
std::string ReleasePathPrefix();

struct FlavorAndVersion {
  std::string flavor;
  Version version;
  Error err;
};

/// The one recognised flavour with its version; "generic" with an empty version when no or
/// several flavours are recognised. A recognised flavour whose version cannot be read, or a
/// release file the bounded reader refuses (not a regular file, too large), fails the whole
/// detection (empty flavour).
[[nodiscard]] FlavorAndVersion LinuxFlavorAndVersion(const DvtContext* ctx);

}  // namespace orvo::util::distros
