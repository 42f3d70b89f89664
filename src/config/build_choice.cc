/*
 * Picks the build of a version key that fits a host. BuildConfigForVersionKey hands Linux hosts to
 * LinuxBuild, which detects the flavour and tests version ranges through IsVersionBetween; for
 * other systems it compares the platform alone. UrlForVersionKey builds on that choice, while
 * FullVersionForVersionKey ignores the host. The choice passes over null entries and null builds
 * and goes through all entries of the key in document order.
 */
#include "config/build_choice.h"

#include <memory>
#include <mutex>

#include "util/list_helpers.h"
#include "util/system.h"

namespace orvo::config {

namespace {
// These are compared exactly with the catalogue's text, so "Linux" does not match.
constexpr char kLinux[] = "linux";
constexpr char kAmd64[] = "amd64";
constexpr char kWindows[] = "windows";
}  // namespace

// The system name is read at once, the flavour only when detect_flavor is called, so a host that
// is not Linux is not asked for one.
BuildHost ThisBuildHost() {
  return BuildHost{util::OsInfo(nullptr).os,
                   [](const util::DvtContext* ctx) { return util::distros::LinuxFlavorAndVersion(ctx); }};
}

// The flag and the answer live behind a shared_ptr because copying a std::function copies its
// captures. A once_flag cannot be copied, and separate memories would detect once per copy.
BuildHost DetectOnce(BuildHost host) {
  struct Memory {
    std::once_flag once;
    util::distros::FlavorAndVersion detected;
  };
  auto memory = std::make_shared<Memory>();
  host.detect_flavor = [detect = std::move(host.detect_flavor), memory](const util::DvtContext* ctx) {
    // Threads that arrive during the first detection wait here until the answer is stored. The
    // first caller's ctx is the one used, and a returned error is remembered like any other
    // answer.
    std::call_once(memory->once, [&] { memory->detected = detect(ctx); });
    return memory->detected;
  };
  return host;
}

util::Result<bool> IsVersionBetween(const util::distros::Version& version, const std::string& lower,
                                    const std::string& upper, const util::DvtContext* ctx) {
  if (!lower.empty()) {
    auto [min, err] = util::distros::NewVersionFromStr(lower, ctx);
    if (err) return {false, util::Errorf(ctx, err, "Error constructing minOsVersion out of string %v", lower)};
    // A version equal to the lower bound passes here, while one equal to the upper bound fails
    // below: 16.4 is inside from "16.04" and outside up to "16.04". Returning here leaves the
    // upper bound unparsed.
    if (min.Greater(version)) return {false, nullptr};
  }
  if (!upper.empty()) {
    auto [max, err] = util::distros::NewVersionFromStr(upper, ctx);
    if (err) return {false, util::Errorf(ctx, err, "Error constructing maxOsVersion out of string %v", upper)};
    if (!max.Greater(version)) return {false, nullptr};
  }
  return {true, nullptr};
}

namespace {

util::Result<std::shared_ptr<BuildConfig>> LinuxBuild(const ClusterConfig& cc, const std::string& version_key,
                                                      const util::DvtContext* ctx, const BuildHost& host) {
  // Detection comes before the catalogue is read, so its failure ends the choice even where a
  // generic build exists.
  util::distros::FlavorAndVersion detected = host.detect_flavor(ctx);
  if (detected.err) {
    return {nullptr, util::Errorf(ctx, detected.err, "Error determining linux flavor and version")};
  }
  const bool generic_host = detected.flavor == util::distros::kGenericFlavor;
  std::shared_ptr<BuildConfig> generic;
  for (const auto& entry : cc.OrvoDbVersions) {
    // The walk continues past the first entry of the key, so a key listed twice offers the builds
    // of both entries.
    if (!entry || entry->Name != version_key) continue;
    for (const auto& build : entry->Builds) {
      if (!build || build->Platform != kLinux || build->Architecture != kAmd64) continue;
      // A generic host is served at once. On other hosts the generic build is only kept, because a
      // later build of the right flavour goes before it: with generic A ahead of an ubuntu build
      // in range, an ubuntu host gets the ubuntu build.
      if (build->Flavor.empty()) {
        if (generic_host) return {build, nullptr};
        generic = build;  // the last generic build in document order is the fallback
        continue;
      }
      // The flavour is checked before the bounds are parsed, so a malformed bound on another
      // flavour's build does no harm here. On the host's own flavour it ends the whole choice,
      // even if a later build would fit.
      if (build->Flavor != detected.flavor) continue;
      auto [between, err] = IsVersionBetween(detected.version, build->MinOsVersion, build->MaxOsVersion, ctx);
      if (err) {
        return {nullptr, util::Errorf(ctx, err, "Error determining if version %v is between %v and %v",
                                      detected.version, build->MinOsVersion, build->MaxOsVersion)};
      }
      if (between) {
        util::Debugf(ctx,
                     "Using linux build flavor %v for orvodb version %v because the flavor version %v is "
                     "between %v and %v",
                     build->Flavor, version_key, detected.version, build->MinOsVersion, build->MaxOsVersion);
        return {build, nullptr};
      }
      util::Debugf(ctx,
                   "Not using linux build flavor %v for orvodb version %v because the flavor version %v is "
                   "not between %v and %v",
                   build->Flavor, version_key, detected.version, build->MinOsVersion, build->MaxOsVersion);
    }
  }
  if (generic) {
    util::Debugf(ctx, "Using linux generic build %v for orvodb version %v", *generic, version_key);
  }
  return {generic, nullptr};
}

}  // namespace

util::Result<std::shared_ptr<BuildConfig>> BuildConfigForVersionKey(const ClusterConfig& cc,
                                                                    const std::string& version_key,
                                                                    const util::DvtContext* ctx,
                                                                    const BuildHost& host) {
  if (host.os == kLinux) return LinuxBuild(cc, version_key, ctx, host);
  for (const auto& entry : cc.OrvoDbVersions) {
    if (!entry || entry->Name != version_key) continue;
    for (const auto& build : entry->Builds) {
      if (!build || build->Platform != host.os) continue;
      if (build->Platform == kWindows && build->Win2008plus) continue;
      return {build, nullptr};
    }
  }
  return {nullptr, nullptr};
}

util::Result<std::string> UrlForVersionKey(const ClusterConfig& cc, const std::string& version_key,
                                           const util::DvtContext* ctx, const BuildHost& host) {
  auto [build, err] = BuildConfigForVersionKey(cc, version_key, ctx, host);
  // This one return covers both cases: err is set after a failure and empty when merely no build
  // suits.
  if (err || !build) return {"", err};
  return {build->Url, nullptr};
}

util::Result<std::shared_ptr<orvoversion::OrvoVersion>> FullVersionForVersionKey(const ClusterConfig& cc,
                                                                                 const std::string& version_key,
                                                                                 const util::DvtContext* ctx) {
  for (const auto& entry : cc.OrvoDbVersions) {
    if (!entry || entry->Name != version_key) continue;
    // Only the first entry of that name is judged. Without a first build the call fails, even if a
    // later entry of the same name has one.
    if (entry->Builds.empty() || !entry->Builds.front()) {
      return {nullptr, util::Errorf(ctx, nullptr, "version %v in orvoDbVersions has no builds", version_key)};
    }
    const BuildConfig& first = *entry->Builds.front();
    auto [version, err] = orvoversion::NewOrvoVersion(version_key, first.GitVersion, first.Modules);
    if (err) return {nullptr, util::Errorf(ctx, err, "Error constructing OrvoVersion")};
    return {version, nullptr};
  }
  return {nullptr, util::Errorf(ctx, nullptr, "Failed to find versionKey=%v in orvoDbVersions=%v", version_key,
                                util::PrintableSlice(cc.OrvoDbVersions))};
}

}  // namespace orvo::config
