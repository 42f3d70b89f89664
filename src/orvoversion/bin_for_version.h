// Finding a server version's build under the download base, and probing a build for the
// version it is. The download base comes from a document that may be fetched over the
// network, so a server program is run only when it passes the ownership rule (ProbeEnv), by
// descriptor, and root never runs build code: the probe and the library listing run
// unprivileged (util::Command::unprivileged) within a time limit and an output limit, and
// only what they print is used. No state: any number of threads may search at once; each
// waits for the programs it runs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvoversion/orvo_version.h"
#include "util/base/error.h"
#include "util/checked_program.h"
#include "util/command_runner.h"
#include "util/dvt_context.h"

namespace orvo::orvoversion {

/// Where the outside world enters the probe; the defaults are the running system's.
struct ProbeEnv {
  util::CommandRunner* runner = nullptr;  // null: util::DefaultCommandRunner()
  /// Who must own what is run: the program and every directory on its resolved path from /
  /// down are owned by root and not writable by group or others (util::CheckProgram); the
  /// file checked is the file run, by descriptor.
  util::TrustRule trust;
};

/// What an administrator does about a build whose programs break the ownership rule.
inline constexpr std::string_view kUnsafeBuildFix =
    "re-extract the build as root into a new directory; changing owners or modes in place does not make it safe "
    "(a process that opened a file before can still write to it)";

/// A build's server program that the probe may not execute: why, and the fix.
class ProbeDeniedError final : public util::ErrorNode {
 public:
  explicit ProbeDeniedError(const std::string& program)
      : util::ErrorNode(program +
                        " may not be executed with the rights of others, which are all its --version probe has (it "
                        "runs under a transient user and group id that no account has; root never runs a build's "
                        "code); make the build readable and executable by all (chmod -R o+rX on the build's "
                        "directory)") {}
  std::string_view TypeName() const override { return "*orvoversion.ProbeDeniedError"; }
};

struct BinDir {
  std::string path;  // "<download base>/<build>/bin" when found, else ""
  bool found = false;
  util::Error err;
  /// The builds passed over because their server program may not be run, each with why
  /// (which path breaks which rule, or a ProbeDeniedError), in the order met.
  std::vector<util::Error> refused = {};
  /// Each entry of the download base met, in name order, with the version its build reports
  /// or why it is not a build; an administrator's first clue when nothing matched.
  std::vector<std::string> seen = {};
  bool base_missing = false;  // the download base does not exist
};

/// A version's modules as messages show them: blank-separated, or "none".
std::string ModulesText(const OrvoVersion& version);

/// The bin directory of the first build, in byte order of names, whose "bin" holds the five
/// programs and whose data server, run with "--version", reports the version's git version and
/// modules (as a multiset). A missing download base is not found without error; a relative one,
/// or one that cannot be listed, is not found with an error.
[[nodiscard]] BinDir BinForVersion(const OrvoVersion& version, const std::string& download_base,
                                   const util::DvtContext* ctx, const ProbeEnv& env = {});

struct OrvoDir {
  bool valid = false;
  std::shared_ptr<OrvoVersion> version;  // set only when valid
  util::Error err;
  /// Set when the server program may not be run (why), or when the probe, with the rights of
  /// others, may not execute it (a ProbeDeniedError, which names its own fix).
  util::Error refused = {};
  /// Why the directory is no build, when it is none: not a directory, the programs its bin/
  /// lacks, or no bin/ in it (naming a bin/ one level further down, as an archive unpacked
  /// into a directory of its own leaves it).
  std::string not_build = {};
};

/// Whether the directory is a complete build, and its version. A build lacking a program, or
/// whose programs may not be run (ProbeEnv::trust), is not valid and runs nothing; the latter
/// is a warning that names the path, the rule and the fix.
[[nodiscard]] OrvoDir IsValidOrvoDir(const std::string& dir, const util::DvtContext* ctx, const ProbeEnv& env = {});

/// Checks "<bin>/orvod" as above, runs it by descriptor with "--version" (standard output
/// and error together) and reads the version from what it prints. A run that fails on a
/// host of an enterprise platform with the loader's missing-library text gives an error
/// with code 102, after logging ldd's listing.
[[nodiscard]] util::Result<std::shared_ptr<OrvoVersion>> VersionInBin(const std::string& bin,
                                                                      const util::DvtContext* ctx,
                                                                      const ProbeEnv& env = {});

/// Echoes and logs what ldd (a system program) lists for the checked program, which it is
/// handed by descriptor; a failed ldd is a debug line.
void LogLddResults(const util::CheckedProgram& program, const util::DvtContext* ctx, const ProbeEnv& env = {});

}  // namespace orvo::orvoversion
