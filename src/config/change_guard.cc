#include "config/change_guard.h"

#include <memory>
#include <set>
#include <string>

#include "orvoversion/orvo_version.h"

namespace orvo::config {
namespace {

// A process without a full version compares as the all-empty version: it equals no real
// version and meets no requirement, instead of failing on a null.
const orvoversion::OrvoVersion& VersionOf(const state::ProcessConfig& p) {
  static const orvoversion::OrvoVersion& none = *new orvoversion::OrvoVersion();
  return p.FullVersion ? *p.FullVersion : none;
}

struct PortRead {
  std::int64_t port = 0;
  util::Error err;
};

PortRead ReadPort(const state::ProcessConfig& p, bool first, const util::DvtContext* ctx) {
  auto [port, missing, err] = p.ProcArgs().Port(VersionOf(p), ctx);
  if (err) {
    return {0, first ? util::Errorf(ctx, err, "Error getting port from p1 = %v", p.String())
                     : util::Errorf(ctx, err, "Error getting port from p2 = %v", p.String())};
  }
  if (missing) {
    return {0, first ? util::Errorf(ctx, nullptr, "P1 = %v missing port", p.String())
                     : util::Errorf(ctx, nullptr, "P2 = %v missing port", p.String())};
  }
  return {port, nullptr};
}

}  // namespace

util::Result<bool> portChanged(const state::ProcessConfig& first, const state::ProcessConfig& second,
                               const util::DvtContext* ctx) {
  PortRead a = ReadPort(first, true, ctx);
  if (a.err) return {false, a.err};
  PortRead b = ReadPort(second, false, ctx);
  if (b.err) return {false, b.err};
  return {a.port != b.port, nullptr};
}

util::Error RejectExcessiveChange(const ClusterConfig* previous, const ClusterConfig* next,
                                  const util::DvtContext* ctx) {
  if (next == nullptr) return util::Errorf(ctx, nullptr, "Not clear what changing to nil even means.");
  if (previous == nullptr) return nullptr;

  const bool auth_toggled = (previous->Auth != nullptr) != (next->Auth != nullptr);

  auto [v328, err328] = orvoversion::NewOrvoVersion("3.2.8", "", {});
  if (err328) {
    return util::Errorf(ctx, err328,
                        "Error creating OrvoVersion with TrueName=3.2.8 to compare to OrvoDB versions in new "
                        "ClusterConfig");
  }
  auto [v330, err330] = orvoversion::NewOrvoVersion("3.3.0", "", {});
  if (err330) {
    return util::Errorf(ctx, err330,
                        "Error creating OrvoVersion with TrueName=3.3.0 to compare to OrvoDB versions in new "
                        "ClusterConfig");
  }

  std::set<std::string> upgrading_clusters;
  for (const std::string& name : previous->AllProcessNames()) {
    if (!next->ContainsProcess(name)) continue;
    const ProcessPtr from = previous->Process(name);
    const ProcessPtr to = next->Process(name);
    const auto& from_version = VersionOf(*from);
    const auto& to_version = VersionOf(*to);

    if (auth_toggled && !orvoversion::EqualVersions(from_version, to_version, ctx)) {
      return util::Errorf(ctx, nullptr,
                          "VKQ-Drovant does not support simultaneously changing version and turning "
                          "authentication on or off.  Please do one of them at a time.");
    }

    auto [changed, port_err] = portChanged(*from, *to, ctx);
    if (port_err) return util::Errorf(ctx, port_err, "Error checking if port has changed in proc = %v", from->Name);
    if (changed) {
      if (from->IsConfigServer)
        return util::Errorf(ctx, nullptr, "Cannot change port of config server = %v", from->Name);
      auto [item, item_err] = previous->ProcessesInDeploymentItem(*from, ctx);
      if (item_err) {
        return util::Errorf(ctx, item_err, "Error getting all processes in deployment item for from = %v", from->Name);
      }
      for (const ProcessPtr& other : item) {
        if (other == nullptr || other->Name == from->Name) continue;
        auto [other_changed, other_err] = portChanged(*other, *next->Process(other->Name), ctx);
        if (other_err) {
          return util::Errorf(ctx, other_err, "Error checking if port has changed in other proc = %v", other->Name);
        }
        if (other_changed) {
          return util::Errorf(ctx, nullptr,
                              "VKQ-Drovant does not support simultaneously changing multiple ports in the same "
                              "deployment item.  Please do one of them at a time.");
        }
      }
    }

    const bool from_330 = from_version.MeetsRequirements(*v330);
    if (from_330 && !to_version.MeetsRequirements(*v328)) {
      return util::Errorf(ctx, nullptr, "Downgrading from 3.3+ to versions < 3.2.8 is not supported.");
    }
    if (!from_330 && to_version.MeetsRequirements(*v330)) upgrading_clusters.insert(from->Cluster);
  }

  for (const std::string& cluster : upgrading_clusters) {
    const std::shared_ptr<core::ShConfig> sh = previous->ShConf(cluster);
    if (sh->IsSharded() && !sh->IsCsrs()) {
      return util::Errorf(ctx, nullptr,
                          "Cannot upgrade cluster %v: SCCC is not supported in OrvoDB 3.3+. You must first upgrade "
                          "the config servers to a replica set.",
                          cluster);
    }
  }
  return nullptr;
}

}  // namespace orvo::config
