/*
 * Maps a Linux flavour and release to an enterprise platform name by scanning a fixed table of
 * release ranges. Host detection supplies the flavour and version, the table lookup turns them
 * into a name, and the yes/no query reduces that to its found flag. An unlisted host is a normal
 * negative answer with a null error, so callers must check the error before trusting a false.
 */
#include "orvoversion/enterprise/enterprise.h"

#include <array>
#include <cstdint>
#include <vector>

#include "util/distros/linux_flavor.h"

namespace orvo::orvoversion::enterprise {
namespace {

using util::distros::NewVersion;
using util::distros::Version;

// One half-open release range [from, below) of a flavour. Rows of a flavour are contiguous
// and ascending; an empty `from` and `below` covers every release.
struct Platform {
  const char* flavor;
  std::vector<std::int64_t> from;
  std::vector<std::int64_t> below;
  const char* abbr;
};

const std::vector<Platform>& Platforms() {
  // Allocated once and not destroyed, so the reference stays valid even during static destruction.
  static const std::vector<Platform>& table = *new std::vector<Platform>{
      {"rhel", {5, 7}, {6, 2}, "rhel57"},
      {"rhel", {6, 2}, {7}, "rhel62"},
      {"rhel", {7}, {8}, "rhel70"},
      {"suse", {11}, {12}, "suse11"},
      {"suse", {12}, {13}, "suse12"},
      {"amazon", {}, {}, "amzn64"},
      {"debian", {7, 1}, {8}, "debian71"},
      {"ubuntu", {12, 4}, {14, 4}, "ubuntu1204"},
      {"ubuntu", {14, 4}, {15}, "ubuntu1404"},
      {"ubuntu", {15}, {17}, "ubuntu1604"},
  };
  return table;
}

}  // namespace

std::optional<std::string> EntSysAbbrFor(const std::string& flavor, const Version& version) {
  for (const Platform& p : Platforms()) {
    if (flavor != p.flavor) continue;
    // Tested before either bound is compared, so an unbounded row does not depend on how an empty
    // version orders.
    if (p.from.empty() && p.below.empty()) return p.abbr;
    if (version.Less(NewVersion(p.from))) continue;
    // For rhel 6.1.9 the first row passes both tests (5.7 <= 6.1.9 < 6.2) and gives "rhel57"; 6.2
    // fails here and matches the next row.
    if (version.Less(NewVersion(p.below))) return p.abbr;
  }
  return std::nullopt;
}

EntSysAbbr OrvoEntSysAbbr(const util::DvtContext* ctx) {
  auto [flavor, version, err] = util::distros::LinuxFlavorAndVersion(ctx);
  if (err) return {"", false, util::Errorf(ctx, err, "Error determing linux flavor and version")};
  if (auto abbr = EntSysAbbrFor(flavor, version)) return {*abbr, true, nullptr};
  return {"", false, nullptr};
}

util::Result<bool> MachineHasEnterprise(const util::DvtContext* ctx) {
  auto [abbr, found, err] = OrvoEntSysAbbr(ctx);
  if (err) return {false, util::Errorf(ctx, err, "Error determining if machine has enterprise")};
  return {found, nullptr};
}

}  // namespace orvo::orvoversion::enterprise
