/*
 * Turns CPU-list text and the kernel's affinity mask into lists of processor indexes.
 * NormalizeNodeStrings2 is the shared parser: CpuAffinity cuts the list out of what taskset prints
 * and hands it over, and the word "all" leads on to AllCores, which asks the kernel. Malformed
 * text ends in an empty list, so an error result comes only from a failed taskset run.
 */
#include "util/cpus.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "util/convert.h"
#include "util/printable_cmd.h"

namespace orvo::util {
namespace {

// Bounds one range, so that a hostile "0-9999999999" cannot exhaust memory; Linux supports
// at most 8192 processors.
constexpr std::int64_t kMaxRangeLength = 65536;

// CPU_FREE is a macro and cannot itself serve as a deleter, hence this functor.
struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The process's affinity mask; grows the set until the kernel's mask fits.
CpuList AffinityOfThisProcess() {
  // EINVAL means the set is smaller than the kernel's mask, so the size doubles from 1024 up to
  // 4194304; another error goes straight to the fallback.
  for (int ncpus = 1024; ncpus <= (1 << 22); ncpus *= 2) {
    const size_t size = CPU_ALLOC_SIZE(ncpus);
    std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(ncpus));
    if (!set) break;
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(0, size, set.get()) != 0) {
      if (errno == EINVAL) continue;
      break;
    }
    CpuList cores;
    for (int cpu = 0; cpu < ncpus; ++cpu) {
      if (CPU_ISSET_S(cpu, size, set.get())) cores.push_back(cpu);
    }
    return cores;
  }
  // The kernel always answers for the calling process; should it not, this process at
  // least runs on the processor it is on.
  const int current = sched_getcpu();
  return CpuList{current < 0 ? 0 : current};
}

}  // namespace

CpuList AllCores() { return AffinityOfThisProcess(); }

CpuList NormalizeNodeStrings2(std::string_view text, const DvtContext* ctx) {
  if (text.empty()) return {};
  if (text == "all") return AllCores();
  const auto malformed = [&](std::string_view elt, const Error& err) {
    Debugf(ctx,
           "Unexpected input for elt=%v in expand node string(%v) (should be an int). "
           "Returning empty list. : err=%v",
           elt, text, err);
    return CpuList{};
  };
  CpuList out;
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(',', pos);
    // Without a further comma the count is npos, which takes the rest: "0-3,8" gives "0-3" from
    // position 0, then "8" from position 4. A trailing comma leaves an empty, malformed element.
    const std::string_view elt = text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    const size_t hyphen = elt.find('-');
    if (hyphen == std::string_view::npos) {
      auto [index, err] = ParseInt10(elt);
      if (err) return malformed(elt, err);
      out.push_back(index);
    } else {
      const std::string_view start_text = elt.substr(0, hyphen);
      const std::string_view end_text = elt.substr(hyphen + 1);
      auto [start, start_err] = ParseInt10(start_text);
      if (start_err) return malformed(start_text, start_err);
      auto [end, end_err] = ParseInt10(end_text);
      if (end_err) return malformed(end_text, end_err);
      // The text before the first hyphen holds no minus sign, so start is not negative and, once
      // end is at least start, the subtraction below cannot overflow. "0-65535" just passes;
      // "0-65536" is refused.
      if (end < start) return malformed(elt, NewError("range ends below its start"));
      if (end - start >= kMaxRangeLength) return malformed(elt, NewError("range too long"));
      for (std::int64_t i = start; i <= end; ++i) out.push_back(i);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

Result<CpuList> CpuAffinity(std::int64_t pid, const DvtContext* ctx, CommandRunner& runner) {
  Command command{{"taskset", "-pc", std::to_string(pid)}, Capture::kStdoutDropStderr, kTasksetTimeLimit};
  auto [output, err] = runner.Run(command);
  if (err) {
    const OsError* os = err.As<OsError>();
    if ((os && os->sys_errno() == ENOENT) || err.Text().find("command not found") != std::string::npos) {
      return {};
    }
    return {{}, Errorf(ctx, err, "Error running %v", PrintableCmd(command))};
  }
  // "pid 7's current affinity list: 0,2\n" yields "0,2". Output without ": " leaves the list
  // empty, which gives no processors and no error.
  const size_t sep = output.find(": ");
  std::string_view list;
  if (sep != std::string::npos) {
    list = std::string_view(output).substr(sep + 2);
    const size_t next = list.find(": ");
    if (next != std::string_view::npos) list = list.substr(0, next);
  }
  if (list.ends_with('\n')) list.remove_suffix(1);
  return {NormalizeNodeStrings2(list, ctx), nullptr};
}

}  // namespace orvo::util
