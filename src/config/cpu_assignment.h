// CPU core assignment (the second-stage expansion): every process that the document places
// on this machine gets its list of CPU cores in its own record's CpuAffinity. Running
// servers are asked for their process id and their current cores are read first, so that
// they keep what they have where that fits; then each process is brought to its NumCores
// (-1 all, 0 none), the least used cores first. The candidate cores are the processors this
// tool may run on (util::AllCores), which on an unrestricted machine are 0 to n-1.
// Runs in the caller's thread; the document and the population map are touched by that
// thread alone. Server commands go through the process-wide pool (global::ConnectionPool).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "config/cluster_config.h"
#include "core/conn_params.h"
#include "core/session_type.h"
#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "state/process_config.h"
#include "util/base/error.h"
#include "util/cpus.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// Core number -> targets of the processes holding it; the population of a core is the
/// length of its list (0 without an entry).
using CoresToConnParams = std::map<std::int64_t, std::vector<core::ConnParams>>;

/// Where the assignment meets running servers and the operating system; tests replace it.
class CoreProbe {
 public:
  virtual ~CoreProbe() = default;
  /// Whether the server answers a ping (an authentication failure counts as up).
  virtual util::Result<bool> ProcessUp(const core::ConnParams& target, const util::DvtContext* ctx) = 0;
  virtual util::Result<std::int64_t> GetPid(const core::ConnParams& target, core::SessionType stype,
                                            const util::DvtContext* ctx) = 0;
  /// The cores the process may run on.
  virtual util::Result<util::CpuList> CpuAffinity(std::int64_t pid, const util::DvtContext* ctx) = 0;
};

/// orvoctl::ProcessUp and orvoctl::GetPid through the process-wide pool, and `taskset -pc`;
/// immortal, usable from any thread.
CoreProbe& ServerCoreProbe();

struct CoreAssignmentSeams {
  CoreProbe* probe = &ServerCoreProbe();
  hosts::Resolver* resolver = &hosts::SystemResolver();
  /// This machine's fully qualified name; empty means hosts::LocalHost().
  hosts::Host local_host;
};

/// The second stage: AssignCoresToProcesses over util::AllCores(). A failure is logged and
/// wrapped in "Error assigning cores to processes for the 'cpuAffinity' fields".
[[nodiscard]] util::Error ExpandStage2(ClusterConfig& cc, const util::DvtContext* ctx,
                                       const CoreAssignmentSeams& seams = {});

/// The whole assignment over `cores` (ascending, distinct). Pass 1 records the cores of
/// each running process in document order; an authentication failure of a running server
/// ends the call with a warning and success, the cores already read kept and pass 2 not run.
/// Pass 2 brings each process to its NumCores. A document core outside `cores` fails the
/// call before any server is asked, for the processes whose host name is exactly this
/// machine's (the ones whose files are written here) and whose NumCores is not 0.
[[nodiscard]] util::Error AssignCoresToProcesses(ClusterConfig& cc, const util::CpuList& cores,
                                                 const util::DvtContext* ctx, const CoreAssignmentSeams& seams = {});
/// As above over the cores 0 to totalCores-1.
[[nodiscard]] util::Error AssignCoresToProcesses(ClusterConfig& cc, std::int64_t totalCores,
                                                 const util::DvtContext* ctx, const CoreAssignmentSeams& seams = {});

/// Pass 2 for one process: -1 adds every missing candidate core in ascending order, 0 empties
/// the list, any other count sheds the most populated and the overcrowded cores, then adds the
/// least populated ones it lacks. "Could not find enough cores for process ..." when short.
[[nodiscard]] util::Error ComputeAndAssignDesiredCores(state::ProcessConfig& p, const util::CpuList& cores,
                                                       CoresToConnParams& coresToConnParams,
                                                       const util::DvtContext* ctx,
                                                       hosts::Resolver& resolver = hosts::SystemResolver());

/// Removes the process's most populated core (the earliest of equals); nothing for an empty
/// list. Never fails.
[[nodiscard]] util::Error UnassignMostPopulatedCore(state::ProcessConfig& p, const core::ConnParams& target,
                                                    CoresToConnParams& coresToConnParams, const util::DvtContext* ctx);

/// Adds the least populated core (the lowest-numbered of equals) that the process holds
/// neither in the core's list nor in its own CpuAffinity; nothing when there is none.
void AssignLeastPopulatedCore(state::ProcessConfig& p, const core::ConnParams& target,
                              CoresToConnParams& coresToConnParams, const util::DvtContext* ctx);

}  // namespace orvo::config
