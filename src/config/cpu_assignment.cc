/*
 * Chooses the CPU cores for the server processes on this machine and writes the choice into each
 * process's CpuAffinity. The work takes two passes: the first asks running servers which cores
 * they have now, the second adds and drops cores until the wanted number is reached. Both passes
 * share a map from core to the connection targets holding it, and the length of each list is that
 * core's load. The prober, the resolver and the local host name come in through the seams, so a
 * caller can replace them.
 */
#include "config/cpu_assignment.h"

#include <algorithm>
#include <string>

#include "hosts/local_host.h"
#include "orvoctl/server_commands.h"
#include "util/error_classification.h"
#include "util/list_helpers.h"

namespace orvo::config {
namespace {

using util::DvtContext;
using util::Error;

// Passes the calls on to the real server commands and the system's affinity query. It holds no
// state, so a single instance can serve all callers.
class ServerProbe final : public CoreProbe {
 public:
  util::Result<bool> ProcessUp(const core::ConnParams& target, const DvtContext* ctx) override {
    return orvoctl::ProcessUp(target, ctx);
  }
  util::Result<std::int64_t> GetPid(const core::ConnParams& target, core::SessionType stype,
                                    const DvtContext* ctx) override {
    return orvoctl::GetPid(target, stype, ctx);
  }
  util::Result<util::CpuList> CpuAffinity(std::int64_t pid, const DvtContext* ctx) override {
    return util::CpuAffinity(pid, ctx);
  }
};

// Looks the core up with find because operator[] would insert it. The map's keys are the cores
// that AssignLeastPopulatedCore chooses from, so a key added by a mere question could later be
// handed out.
std::int64_t Population(const CoresToConnParams& coresToConnParams, std::int64_t core) {
  auto it = coresToConnParams.find(core);
  return it == coresToConnParams.end() ? 0 : static_cast<std::int64_t>(it->second.size());
}

// A core the document names for a process reaches its init script as a `taskset -c`
// argument unless pass 2 drops it; one outside the cores this tool may use would keep the
// server from starting, or pin it where the assignment never looks.
Error CheckDocumentCores(const state::ProcessConfig& p, const util::CpuList& cores, const DvtContext* ctx) {
  for (std::int64_t core : p.CpuAffinity) {
    // The search is binary, so `cores` must be in ascending order; otherwise a valid core could be
    // reported as invalid.
    if (!std::binary_search(cores.begin(), cores.end(), core)) {
      return util::Errorf(
          ctx, nullptr, "Invalid CPU core %v in the 'cpuAffinity' of process = %v (the cores this tool may use are %v)",
          core, p.Name, cores);
    }
  }
  return nullptr;
}

// Changes the process's list and the core's list of holders together, since the load counts rely
// on the latter. The core keeps its key even when its last holder goes, so it can be handed out
// again with load 0.
Error unassignCoreFromProcess(std::int64_t core, state::ProcessConfig& p, const core::ConnParams& target,
                              CoresToConnParams& coresToConnParams, const DvtContext* ctx) {
  p.CpuAffinity = util::SliceRemoveElt(p.CpuAffinity, core, ctx);
  coresToConnParams[core] = util::SliceRemoveElt(coresToConnParams[core], target, ctx);
  return nullptr;
}

// Turns both ways of having no target, an error and an empty result, into an error, so callers can
// use the value without a further check.
util::Result<core::ConnParams> TargetOf(const state::ProcessConfig& p, const DvtContext* ctx,
                                        hosts::Resolver& resolver) {
  auto [target, err] = p.ConnParams(ctx, resolver);
  if (err) return {{}, util::Errorf(ctx, err, "Error getting conn params")};
  if (!target) return {{}, util::Errorf(ctx, nullptr, "Error getting conn params")};
  return {*target, nullptr};
}

// Pass 1 for one process. `refused_login` tells the caller that the failure is a running
// server refusing our identities, as opposed to a failure of the document or of this machine.
Error computeCurrentAssignment(state::ProcessConfig& p, CoresToConnParams& coresToConnParams, CoreProbe& probe,
                               hosts::Resolver& resolver, bool& refused_login, const DvtContext* ctx) {
  // Reset before anything can fail, so that an early return never carries over a true from the
  // caller's variable.
  refused_login = false;
  auto [target, target_err] = TargetOf(p, ctx, resolver);
  if (target_err) return target_err;
  auto [up, up_err] = probe.ProcessUp(target, ctx);
  if (up_err) return util::Errorf(ctx, up_err, "Error checking if is up");
  // A stopped server has no affinity to read. It adds nothing to the map and keeps the cores that
  // the document gave it.
  if (!up) return nullptr;
  const core::SessionType stype = p.IsOrvos() ? core::StrongSession : core::DirectSession;
  auto [pid, pid_err] = probe.GetPid(target, stype, ctx);
  if (pid_err) {
    refused_login = util::IsAuthError(pid_err);
    return util::Errorf(ctx, pid_err, "Error getting pid");
  }
  auto [current, affinity_err] = probe.CpuAffinity(pid, ctx);
  if (affinity_err) return util::Errorf(ctx, affinity_err, "Error getting cpu affinity for pid = %v", pid);
  // Live cores are added after those the document named, and only the live ones are entered in the
  // map as held.
  for (std::int64_t core : current) {
    p.CpuAffinity.push_back(core);
    coresToConnParams[core].push_back(target);
  }
  return nullptr;
}

Error expandStage2_1_cpuAffinity(ClusterConfig& cc, const DvtContext* ctx, const CoreAssignmentSeams& seams) {
  if (Error err = AssignCoresToProcesses(cc, util::AllCores(), ctx, seams)) {
    return util::Errorf(ctx, err, "Error assigning cores to processes for the 'cpuAffinity' fields");
  }
  return nullptr;
}

}  // namespace

// Created on first use and never deleted, so the reference stays valid even while other static
// objects are being destroyed at exit.
CoreProbe& ServerCoreProbe() {
  static CoreProbe& probe = *new ServerProbe();
  return probe;
}

Error ExpandStage2(ClusterConfig& cc, const DvtContext* ctx, const CoreAssignmentSeams& seams) {
  return expandStage2_1_cpuAffinity(cc, ctx, seams);
}

Error AssignCoresToProcesses(ClusterConfig& cc, std::int64_t totalCores, const DvtContext* ctx,
                             const CoreAssignmentSeams& seams) {
  return AssignCoresToProcesses(cc, util::IntRange(0, totalCores), ctx, seams);
}

Error AssignCoresToProcesses(ClusterConfig& cc, const util::CpuList& cores, const DvtContext* ctx,
                             const CoreAssignmentSeams& seams) {
  CoresToConnParams coresToConnParams;
  // The bare operator[] creates an empty list for the core. Without it an idle core would be
  // missing from the map, and AssignLeastPopulatedCore, which walks only the map, would never
  // offer it.
  for (std::int64_t core : cores) coresToConnParams[core];

  hosts::Resolver& resolver = *seams.resolver;
  const hosts::Host local_host = seams.local_host.empty() ? hosts::Host(hosts::LocalHost()) : seams.local_host;
  auto [names, names_err] = cc.AllProcessNamesOnThisMachine(local_host, {}, ctx, resolver);
  if (names_err) return util::Errorf(ctx, names_err, "Error computing processes on this machine");

  // Only the processes whose files are written here and that keep cores reach an init script.
  for (const auto& p : cc.Processes) {
    // Runs before the first probe, so a bad core number ends the call while no process has been
    // changed. A process with NumCores 0 can be passed over because pass 2 empties its list
    // whatever it holds.
    if (!p || p->Hostname != local_host || p->NumCores == 0) continue;
    if (Error err = CheckDocumentCores(*p, cores, ctx)) return err;
  }

  // Pass 1 must go through all the names before pass 2 starts; otherwise cores held by processes
  // not yet counted would look idle.
  for (const std::string& name : names) {
    bool refused_login = false;
    Error err = computeCurrentAssignment(*cc.Process(name), coresToConnParams, *seams.probe, resolver, refused_login,
                                         ctx);
    if (!err) continue;
    // Without this server's cores the loads would be incomplete, so pass 2 is skipped and the call
    // still reports success. Processes visited earlier keep the live cores already added to their
    // lists.
    if (refused_login) {
      util::Warnf(ctx, nullptr, "Holding off assigning cores to processes until we can authenticate to the process");
      return nullptr;
    }
    return util::Errorf(ctx, err, "Error computing the current CPU assignment for process = %v", name);
  }

  for (const std::string& name : names) {
    if (Error err = ComputeAndAssignDesiredCores(*cc.Process(name), cores, coresToConnParams, ctx, resolver)) {
      return util::Errorf(ctx, err, "Error computing desired cores for process = %v", name);
    }
  }
  return nullptr;
}

// Settles one process against the loads left by those before it. NumCores -1 means all cores, 0
// means none, and a positive number is met by trimming, shedding crowded cores and filling up. For
// example, a stopped process with an empty list that wants 2 cores, where cores 0 to 3 have loads
// 1, 0, 0, 1, gets cores 1 and 2.
Error ComputeAndAssignDesiredCores(state::ProcessConfig& p, const util::CpuList& cores,
                                   CoresToConnParams& coresToConnParams, const DvtContext* ctx,
                                   hosts::Resolver& resolver) {
  const std::int64_t totalCores = static_cast<std::int64_t>(cores.size());
  if (p.NumCores == -1) {
    auto [target, err] = TargetOf(p, ctx, resolver);
    if (err) return err;
    for (std::int64_t core : cores) {
      if (util::SliceContains(p.CpuAffinity, core)) continue;
      p.CpuAffinity.push_back(core);
      coresToConnParams[core].push_back(target);
    }
    return nullptr;
  }
  if (p.NumCores == 0) {
    p.CpuAffinity.clear();
    return nullptr;
  }

  if (p.NumCores > totalCores) {
    util::Infof(
        ctx, "Desired number of cores for %v (%v) is greater than total number of cores (%v). Assigning to %v cores.",
        p.Name, p.NumCores, totalCores, totalCores);
  }
  // Asking for too many cores is logged, not refused: 8 wanted on 4 cores becomes 4.
  const std::int64_t desiredNumCores = std::min(p.NumCores, totalCores);
  auto [target, err] = TargetOf(p, ctx, resolver);
  if (err) return err;

  // Holding 5 cores with 3 wanted gives 2, so the two busiest go. With too few cores the number is
  // negative and the loop does not run.
  const std::int64_t numCoresOver = static_cast<std::int64_t>(p.CpuAffinity.size()) - desiredNumCores;
  for (std::int64_t i = 0; i < numCoresOver; ++i) {
    (void)UnassignMostPopulatedCore(p, target, coresToConnParams, ctx);
  }

  // Measured after the trimming, so the loads already reflect the cores just given up.
  std::int64_t minCoreAssignment = totalCores;
  for (const auto& [core, holders] : coresToConnParams) {
    minCoreAssignment = std::min(minCoreAssignment, static_cast<std::int64_t>(holders.size()));
  }
  std::vector<std::int64_t> overcrowded;
  for (std::int64_t core : p.CpuAffinity) {
    // A core is given up only if it has at least two more holders than the emptiest one. With
    // loads 3, 1, 1 the core with 3 goes; with 2, 1, 1 nothing moves, as a move would only shift
    // the imbalance to another core.
    if (Population(coresToConnParams, core) > minCoreAssignment + 1) overcrowded.push_back(core);
  }
  // Done in a separate loop because removal reassigns p.CpuAffinity, which the loop above is still
  // walking.
  for (std::int64_t core : overcrowded) (void)unassignCoreFromProcess(core, p, target, coresToConnParams, ctx);

  // Counted afresh, since shedding crowded cores can leave a gap even in a process that began with
  // enough.
  const std::int64_t numCoresUnder = desiredNumCores - static_cast<std::int64_t>(p.CpuAffinity.size());
  for (std::int64_t i = 0; i < numCoresUnder; ++i) AssignLeastPopulatedCore(p, target, coresToConnParams, ctx);

  // AssignLeastPopulatedCore returns silently when no core is left to take, so a shortfall shows
  // only in this count.
  if (static_cast<std::int64_t>(p.CpuAffinity.size()) < desiredNumCores) {
    return util::Errorf(ctx, nullptr,
                        "Could not find enough cores for process (desired # cores = %v, assigned cores = %v",
                        desiredNumCores, p.CpuAffinity);
  }
  util::Debugf(ctx, "Process %v has tasket=%v cores. Core assignment=%v", p.Name, desiredNumCores, p.CpuAffinity);
  return nullptr;
}

// Picks the busiest core among those the process holds. The comparison is strict, so the earlier
// one wins a tie: for cores 2, 5, 7 with loads 1, 3, 3 it drops 5.
Error UnassignMostPopulatedCore(state::ProcessConfig& p, const core::ConnParams& target,
                                CoresToConnParams& coresToConnParams, const DvtContext* ctx) {
  if (p.CpuAffinity.empty()) return nullptr;
  std::int64_t mostPopulatedCore = p.CpuAffinity.front();
  for (std::int64_t core : p.CpuAffinity) {
    if (Population(coresToConnParams, core) > Population(coresToConnParams, mostPopulatedCore)) {
      mostPopulatedCore = core;
    }
  }
  return unassignCoreFromProcess(mostPopulatedCore, p, target, coresToConnParams, ctx);
}

void AssignLeastPopulatedCore(state::ProcessConfig& p, const core::ConnParams& target,
                              CoresToConnParams& coresToConnParams, const DvtContext* /*ctx*/) {
  // The process's own list is checked too: a core the document gave a process that is not
  // running is in no core's list, and taking it again would leave the process with fewer
  // distinct cores than it asked for.
  auto leastPopulated = coresToConnParams.end();
  for (auto it = coresToConnParams.begin(); it != coresToConnParams.end(); ++it) {
    if (util::SliceContains(it->second, target) || util::SliceContains(p.CpuAffinity, it->first)) continue;
    if (leastPopulated == coresToConnParams.end() || it->second.size() < leastPopulated->second.size()) {
      leastPopulated = it;
    }
  }
  if (leastPopulated == coresToConnParams.end()) return;
  // Both sides are updated, so the next call in the caller's loop skips this core and sees its new
  // load.
  p.CpuAffinity.push_back(leastPopulated->first);
  leastPopulated->second.push_back(target);
}

}  // namespace orvo::config
