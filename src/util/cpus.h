// CPU lists: the text form of the Linux affinity tools ("0-3,8", "all") read into lists of
// processor indexes, the processors this process may run on, and the current affinity of
// another process as `taskset -pc` reports it. No state; every function may be called from
// any thread (each CpuAffinity call runs and waits for its own child).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/base/error.h"
#include "util/command_runner.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// Processor indexes in the order a text gives them; duplicates kept.
using CpuList = std::vector<std::int64_t>;

/// How long `taskset` may run before it is killed.
inline constexpr std::chrono::seconds kTasksetTimeLimit{10};

/// The processors this process may run on (its affinity), ascending. On a machine whose
/// processors are all available that is 0, 1, ..., n-1; otherwise the allowed indexes.
CpuList AllCores();

/// The list a CPU-list text names: "" gives none, "all" every available processor.
/// A malformed text (or a range running backwards or over more than 65536 indexes) gives the
/// empty list and a debug line naming the element; it never fails.
CpuList NormalizeNodeStrings2(std::string_view text, const DvtContext* ctx);

/// The processors the process `pid` may run on, from `taskset -pc <pid>`. A host without
/// taskset gives the empty list and no error; any other failure is logged and returned as
/// "Error running Args=[taskset -pc <pid>]" with the run's failure as cause.
Result<CpuList> CpuAffinity(std::int64_t pid, const DvtContext* ctx, CommandRunner& runner = DefaultCommandRunner());

}  // namespace orvo::util
