// Cost of probing a build once per local process: one unprivileged run of a tiny checked
// program, by descriptor, within the probe's limits. The caller holds some memory and
// writes one byte of each of its pages between probes, as the tool works on its document
// between two processes: a child started as a copy of the caller makes each of those
// writes a fault. Counters: the caller's and the child's page faults per probe. The same
// run as a helper root starts itself (posix_spawn) is the mark the probe should meet.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

#include "util/checked_program.h"
#include "util/command_runner.h"

namespace orvo::util {
namespace {

long Faults(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void RunProbes(benchmark::State& state, bool unprivileged) {
  auto [program, err] = CheckProgram("/bin/true");
  if (err) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  constexpr std::size_t kPage = 4096;
  std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20, 1);
  Command command{{program.path()}, Capture::kStdoutAndStderr, std::chrono::milliseconds(30000)};
  command.exec_fd = program.fd();
  command.unprivileged = unprivileged;
  command.output_limit = 64 * 1024;

  const long own_before = Faults(RUSAGE_SELF);
  const long children_before = Faults(RUSAGE_CHILDREN);
  for (auto _ : state) {
    for (std::size_t at = 0; at < held.size(); at += kPage) held[at] = static_cast<char>(held[at] + 1);
    auto [out, run_err] = DefaultCommandRunner().Run(command);
    if (run_err) {
      state.SkipWithError(run_err.Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  const double probes = static_cast<double>(state.iterations());
  state.counters["caller_faults"] = static_cast<double>(Faults(RUSAGE_SELF) - own_before) / probes;
  state.counters["child_faults"] = static_cast<double>(Faults(RUSAGE_CHILDREN) - children_before) / probes;
}
void BM_UnprivilegedProbe(benchmark::State& state) { RunProbes(state, true); }
void BM_SpawnedHelper(benchmark::State& state) { RunProbes(state, false); }
// The caller's memory in MiB: none, and about what the tool holds with a large document.
BENCHMARK(BM_UnprivilegedProbe)->Arg(0)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnedHelper)->Arg(0)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvo::util
