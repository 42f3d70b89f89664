// OrvoVersion: one build of the database server: its version name as the server prints it
// (3.2.8, 3.2.0-rc1), the build's git version, its modules and the three numbers read from
// the name. Versions are handed around as shared_ptr (null = absent) and never changed after
// construction, so any number of threads may read one. The requirement statics (V24()...)
// and the enterprise pattern are fixed by InitOrvoVersion before any task starts and are
// read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::orvoversion {

/// Identifies a server build: name, git version and modules.
struct OrvoVersionKey {
  std::string TrueName;
  std::string GitVersion;
  std::vector<std::string> Modules;

  /// "ovk(<name>,<git version>,<modules joined by ",">)".
  std::string String() const;
};

/// The five version families; exactly one flag is true for every version.
struct Spectrum {
  bool isAncient = false;  // before 2.6
  bool isV26 = false;      // 2.6
  bool isV30 = false;      // 2.7 up to 3.0
  bool isV32 = false;      // 3.1 and 3.2
  bool isV34 = false;      // 3.3 and later
};

struct OrvoVersion {
  std::string TrueName;              // the name, suffixes included
  std::string GitVersion;            // 2.6/3.0 builds may end it in "modules: ..."
  std::vector<std::string> Modules;  // in the order received
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Patch = 0;  // -1 in a requirement: any patch

  /// Whether this version is at least `required` (numbers, then release candidates, then
  /// the names' byte order, then enterprise over community).
  bool MeetsRequirements(const OrvoVersion& required) const;
  Spectrum VersionSpectrum() const;
  bool IsTwoSix() const;
  bool IsThreeZero() const;
  bool IsThreeTwo() const;
  bool IsThreeFour() const;
  /// An error unless exactly one family flag is true; logs nothing.
  util::Error CheckInvariant() const;
  /// 2.6/3.0: the enterprise pattern on the git version; 3.2 on: the module "enterprise";
  /// older: false, after a debug line.
  bool IsEnterprise() const;
  /// Whether a router of this version exits after an upgrade step.
  bool DoesOrvosUpgradeExit() const;
  bool MinorVersionEqual(const OrvoVersion& other) const;
  /// EqualVersions with the all-empty version (the name plays no part).
  bool IsEmptyVersion(const util::DvtContext* ctx) const;
  std::shared_ptr<OrvoVersion> DeepCopy() const;
  OrvoVersionKey Key() const;
  /// "<name>-<git version>(<modules in stored order, joined by ",">)"; what %v prints.
  std::string String() const;
  /// "<major>.<minor>.<patch>-<git version>(<modules in byte order, joined by ",">)".
  std::string CanonicalString() const;
  /// "name", "gitVersion" and "modules" (a list of texts); no numbers.
  util::TextMap ToMap() const;
  /// "Drovant does not support orvodb version <String()>".
  std::string UnsupportedVersionErr() const;
  /// The name, with "-ent" appended for an enterprise build.
  std::string TestingKey() const;
};

// clang-format off
DVT_RECORD(OrvoVersion, "orvoversion.OrvoVersion",
           DVT_FIELD(TrueName, "trueName", 0),
           DVT_FIELD(GitVersion, "gitVersion", 0),
           DVT_FIELD(Modules, "modules", 0),
           DVT_FIELD(Major, "major", 0),
           DVT_FIELD(Minor, "minor", 0),
           DVT_FIELD(Patch, "patch", 0))
// clang-format on

/// Parses major, minor and patch from the name as scanf "%d.%d.%d" reads it (blanks and a
/// sign before each number; anything after the third ignored) and keeps all three arguments
/// unchanged. A name without three leading numbers gives a null version and the scanner's
/// error, unlogged.
[[nodiscard]] util::Result<std::shared_ptr<OrvoVersion>> NewOrvoVersion(const std::string& name,
                                                                        const std::string& git_version,
                                                                        const std::vector<std::string>& modules);

/// Equal git versions, the same modules as a multiset, equal numbers; names are ignored.
bool EqualVersions(const OrvoVersion& a, const OrvoVersion& b, const util::DvtContext* ctx);

/// Requirement versions: empty name, git version and modules; patch -1 (any patch).
const OrvoVersion& V24();  // 2.4
const OrvoVersion& V26();  // start of the 2.6 family
const OrvoVersion& V27();  // start of the 3.0 family
const OrvoVersion& V30();  // 3.0
const OrvoVersion& V31();  // start of the 3.2 family
const OrvoVersion& V33();  // start of the 3.4 family

/// Start-up step of the package: compiles the enterprise pattern "modules:.*\benterprise\b".
/// A failure stops start-up. Later calls return the first outcome; IsEnterprise makes the
/// first call itself when start-up has not (tests), and panics on a failure.
[[nodiscard]] util::Error InitOrvoVersion();

}  // namespace orvo::orvoversion
