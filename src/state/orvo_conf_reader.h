// Reading a server configuration file that already exists (a process's own file, from which
// the port of a process on this machine is taken): YAML as this system writes it, else the
// older form of "key = value" lines. The file is read whole with the bounded reader: a
// regular file of at most 4 MiB, a final symbolic link not followed, read with the rights of
// the account that owns the directory (the server's account writes its data directory).
// Each read opens, reads and closes the file; no state, safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "orvoversion/orvo_version.h"
#include "state/processargs/proc_args.h"
#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::state {

/// Longest line of the "key = value" form, in bytes.
inline constexpr std::size_t kMaxOrvoConfLine = 65536;
/// Largest file read, in bytes: a server's options take a few KiB.
inline constexpr std::size_t kMaxOrvoConfBytes = std::size_t{4} << 20;

/// A tree read from a file, and whether the file gave one.
struct OrvoConfTree {
  std::shared_ptr<util::TextMap> tree;
  bool got_it = false;
};

/// A file's option tree with the server version whose option names it is read under.
struct OrvoConfArgs {
  processargs::ProcArgs args;
  orvoversion::OrvoVersion version;
};

/// The YAML tree under `version`, else the "key = value" tree under the 2.4 names; when both
/// fail, a logged error naming both failures. A file the bounded reader refuses gives its
/// FileRefusedError unchanged.
util::Result<OrvoConfArgs> readOrvoConfProcArgs(const std::string& path, const orvoversion::OrvoVersion& version,
                                                const util::DvtContext* ctx);
/// The file as YAML. A read or decode failure (a top level that is not a mapping among them)
/// is returned as it is; an empty or null document gives no tree and no failure. No message
/// shows the file's values.
util::Result<OrvoConfTree> readOrvoConfProcArgsYaml(const std::string& path, const util::DvtContext* ctx);
/// The file as "key = value" lines: "#" starts a comment, blank lines are skipped, the first
/// "=" splits, both sides are trimmed, values stay text under top-level keys (dots included),
/// a later key wins. A line without "=" fails; the message names it by its number and shows
/// nothing of it.
util::Result<OrvoConfTree> readOrvoConfProcArgsJson(const std::string& path, const util::DvtContext* ctx);

}  // namespace orvo::state
