// Wall time of whole runs of initscripttool on a processor it shares with busy work, as on a
// loaded database host, with the run's CPU time and its voluntary context switches (each a
// wait for another thread or for the kernel). The documents are config_bench's generated
// ones (--document=N) with one process placed on this host. Each size runs pinned to one
// processor: alone, and beside 1 and 3 busy loops pinned to that processor; with k loops a
// fair share of the processor is 1/(k+1), so the fair ratio to the run alone is k+1 and the
// goal is at most 1.3 times that. One more run on every allowed processor, alone, gives the
// idle figure. Conditions take turns within each round, so a change of the machine's own
// load spreads over all. With --previous, another build of the tool (a previous release)
// runs beside this one in every round, and this build's run alone is compared with it (goal:
// no slower).
//
//   command_bench [--sizes=1000,10000] [--runs=N] [--loops=1,3] [--core=C] [--previous=TOOL]
//
// The core defaults to the allowed processor that was idle longest during one second.
// Needs root: the runs take place in the end-to-end tests' sandbox (tests/e2e/sandbox.sh),
// so nothing on this machine changes. Built in CI so it keeps compiling; run by hand.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "command_bench: " << what << "\n";
  std::exit(1);
}

std::vector<int> IntList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

std::string Joined(const std::vector<int>& list) {
  std::string out;
  for (int v : list) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// Runs argv to its end (standard output to `out` when given); its exit status, -1 when it
// ended another way.
int RunToEnd(const std::vector<std::string>& argv, const std::string& out = "") {
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    if (!out.empty()) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

cpu_set_t OneCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

// --- Outside the sandbox ----------------------------------------------------------------------

// The allowed processor with the most idle time during one second, and that idle share.
std::pair<int, double> IdlestCpu() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) Die("sched_getaffinity failed");
  auto idle_times = [] {
    std::map<int, std::pair<long long, long long>> idle_and_total;  // by cpu
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
      if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
      std::istringstream fields(line.substr(3));
      int cpu = 0;
      long long v = 0, idle = 0, total = 0;
      fields >> cpu;
      for (int i = 0; fields >> v; ++i) {
        total += v;
        if (i == 3 || i == 4) idle += v;  // idle, iowait
      }
      idle_and_total[cpu] = {idle, total};
    }
    return idle_and_total;
  };
  const auto before = idle_times();
  ::sleep(1);
  const auto after = idle_times();
  int best = -1;
  double best_share = -1;
  for (const auto& [cpu, now] : after) {
    if (!CPU_ISSET(cpu, &allowed) || !before.count(cpu)) continue;
    const long long total = now.second - before.at(cpu).second;
    const double share = total > 0 ? static_cast<double>(now.first - before.at(cpu).first) / total : 0;
    if (share > best_share) best = cpu, best_share = share;
  }
  if (best < 0) Die("no allowed processor in /proc/stat");
  return {best, best_share};
}

// config_bench's document of `processes` processes, with its last process (one standing
// alone) on the sandbox's host, in a version whose build the sandbox's download base holds.
void WriteDocument(int processes, const std::string& path) {
  const std::string raw = path + ".generated";
  if (RunToEnd({ORVO_CONFIG_BENCH, "--document=" + std::to_string(processes)}, raw) != 0) {
    Die("config_bench --document failed");
  }
  std::ifstream in(raw);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  fs::remove(raw);
  if (doc.is_discarded() || !doc["processes"].is_array() || doc["processes"].empty()) {
    Die("config_bench gave no document");
  }
  nlohmann::json& local = doc["processes"].back();
  local["hostname"] = "db1.test.example";
  local["version"] = "3.2.8";
  // The fake build's version (tests/e2e/scenarios/initscripttool/setup.sh).
  for (nlohmann::json& version : doc["orvoDbVersions"]) {
    if (version["name"] == "3.2.8") version["builds"][0]["gitVersion"] = "ed70e33130c977bda0024c125b56d159573dbaf0";
  }
  doc["options"]["downloadBase"] = "/run/sbx/dl";
  std::ofstream(path) << doc.dump();
}

int Outside(const std::vector<int>& sizes, int runs, const std::vector<int>& loops, int core,
            const std::string& previous) {
  if (::geteuid() != 0) Die("needs root: the runs take place in a namespace sandbox");
  double idle = -1;
  if (core < 0) std::tie(core, idle) = IdlestCpu();
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &allowed)) {
    Die("core " + std::to_string(core) + " is not one this process may run on");
  }
  std::string work = (fs::temp_directory_path() / "command_bench_XXXXXX").string();
  if (!::mkdtemp(work.data())) Die("mkdtemp failed");
  // The sandbox runs this program again, inside, with the documents.
  std::vector<std::string> inner = {"unshare",
                                    "--mount",
                                    "--uts",
                                    "--net",
                                    "--pid",
                                    "--fork",
                                    "--mount-proc",
                                    "--propagation",
                                    "private",
                                    "/bin/bash",
                                    ORVO_E2E_SOURCE_DIR "/sandbox.sh",
                                    ORVO_E2E_BIN_DIR,
                                    work,
                                    ORVO_E2E_SOURCE_DIR "/scenarios/bench/command.sh",
                                    ORVO_E2E_TOOL,
                                    ORVO_E2E_EXAMPLES_DIR,
                                    fs::read_symlink("/proc/self/exe").string(),
                                    "--inside",
                                    "--runs=" + std::to_string(runs),
                                    "--loops=" + Joined(loops),
                                    "--core=" + std::to_string(core)};
  if (!previous.empty()) inner.push_back("--previous=" + fs::absolute(previous).string());
  for (int size : sizes) {
    const std::string doc = work + "/document_" + std::to_string(size) + ".json";
    WriteDocument(size, doc);
    inner.push_back(doc);
  }
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  std::printf("core %d", core);
  if (idle >= 0) std::printf(" (idle %.0f%% of the last second)", idle * 100);
  std::printf("; load average %.1f on %ld processors at the start\n", load, ::sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);
  const int status = RunToEnd(inner);
  fs::remove_all(work);
  return status;
}

// --- Inside the sandbox -----------------------------------------------------------------------

struct Timing {
  double wall = 0, cpu = 0;  // seconds
  double switches = 0;       // voluntary context switches
};

// One run of the tool on the document, pinned to `core` unless it is negative.
Timing RunTool(const std::string& tool, const std::string& doc, int core) {
  const std::string log = "/run/sbx/command_bench.log";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    const cpu_set_t set = OneCpu(core);
    if (core >= 0 && ::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    ::execl(tool.c_str(), tool.c_str(), "-d", "debian", "-cluster", doc.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  t.switches = static_cast<double>(usage.ru_nvcsw);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Die(tool + " failed on " + doc + "; the end of its output:\n" +
        text.substr(text.size() - std::min<std::size_t>(text.size(), 2000)));
  }
  return t;
}

// `count` processes that spin on `core` until killed.
std::vector<pid_t> StartBusyLoops(int count, int core) {
  std::vector<pid_t> loops;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) Die("fork failed");
    if (pid == 0) {
      const cpu_set_t set = OneCpu(core);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
      volatile unsigned long spins = 0;
      for (;;) {
        spins = spins + 1;
      }
    }
    loops.push_back(pid);
  }
  return loops;
}

void StopBusyLoops(const std::vector<pid_t>& loops) {
  for (pid_t pid : loops) ::kill(pid, SIGKILL);
  for (pid_t pid : loops) ::waitpid(pid, nullptr, 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Inside(const std::vector<std::string>& docs, int runs, const std::vector<int>& loops, int core,
           const std::string& previous) {
  constexpr int kAllCores = -1;
  // This build first, then the previous one when given.
  std::vector<std::string> tools = {ORVO_E2E_TOOL};
  if (!previous.empty()) tools.push_back(previous);
  for (const std::string& doc : docs) {
    for (const std::string& tool : tools) RunTool(tool, doc, core);  // warms the caches, shows that runs succeed
    // Condition: kAllCores, or the number of busy loops beside the pinned run.
    std::vector<int> conditions = {kAllCores, 0};
    conditions.insert(conditions.end(), loops.begin(), loops.end());
    std::map<std::pair<std::size_t, int>, std::vector<Timing>> timings;  // by tool and condition
    for (int r = 0; r < runs; ++r) {
      for (int k : conditions) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
          const std::vector<pid_t> busy = StartBusyLoops(std::max(k, 0), core);
          timings[{t, k}].push_back(RunTool(tools[t], doc, k == kAllCores ? -1 : core));
          StopBusyLoops(busy);
        }
      }
    }
    struct Summary {
      double wall, lo, hi, cpu, switches;
    };
    auto summary = [&](std::size_t t, int k) {
      std::vector<double> wall, cpu, switches;
      for (const Timing& timing : timings[{t, k}]) {
        wall.push_back(timing.wall), cpu.push_back(timing.cpu), switches.push_back(timing.switches);
      }
      return Summary{Median(wall), *std::min_element(wall.begin(), wall.end()),
                     *std::max_element(wall.begin(), wall.end()), Median(cpu), Median(switches)};
    };
    const std::string name = fs::path(doc).stem().string();
    std::printf(
        "\n%s, %d run(s) per line: wall time median (min-max); the tool's CPU time and voluntary context "
        "switches, medians\n",
        name.c_str(), runs);
    for (std::size_t t = 0; t < tools.size(); ++t) {
      std::printf(" %s\n", t == 0 ? "this build" : ("previous: " + tools[t]).c_str());
      const double alone = summary(t, 0).wall;
      for (int k : conditions) {
        const Summary m = summary(t, k);
        char what[64];
        if (k == kAllCores) {
          std::snprintf(what, sizeof what, "every allowed processor");
        } else if (k == 0) {
          std::snprintf(what, sizeof what, "core %d alone", core);
        } else {
          std::snprintf(what, sizeof what, "core %d beside %d busy loop%s", core, k, k == 1 ? "" : "s");
        }
        std::printf("  %-28s %7.2f s (%.2f-%.2f)  cpu %6.2f s  switches %7.0f", what, m.wall, m.lo, m.hi, m.cpu,
                    m.switches);
        if (k > 0) {
          const double ratio = m.wall / alone, goal = 1.3 * (k + 1);
          std::printf("  ratio %5.2fx  fair %dx  goal <= %.1fx  %s", ratio, k + 1, goal,
                      ratio <= goal ? "met" : "MISSED");
        }
        std::printf("\n");
      }
    }
    if (tools.size() > 1) {
      const double ratio = summary(0, 0).wall / summary(1, 0).wall;
      std::printf(" this build alone against the previous alone: %.2fx  goal <= 1.00x  %s\n", ratio,
                  ratio <= 1.0 ? "met" : "MISSED");
    }
    std::fflush(stdout);
  }
  return 0;
}

// Whether arg is the option `name` ("--runs="); its value then in `value`.
bool Option(const std::string& arg, const char* name, std::string& value) {
  if (arg.rfind(name, 0) != 0) return false;
  value = arg.substr(std::strlen(name));
  return true;
}

int Main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000}, loops = {1, 3};
  int runs = 3, core = -1;
  std::string previous;
  bool inside = false;
  std::vector<std::string> docs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string v;
    if (arg == "--inside") {
      inside = true;
    } else if (Option(arg, "--sizes=", v)) {
      sizes = IntList(v);
    } else if (Option(arg, "--runs=", v)) {
      runs = std::max(1, std::atoi(v.c_str()));
    } else if (Option(arg, "--loops=", v)) {
      loops = IntList(v);
    } else if (Option(arg, "--core=", v)) {
      core = std::atoi(v.c_str());
    } else if (Option(arg, "--previous=", v)) {
      previous = v;
    } else if (inside && arg[0] != '-') {
      docs.push_back(arg);
    } else {
      std::cerr << "usage: command_bench [--sizes=1000,10000] [--runs=N] [--loops=1,3] [--core=C] [--previous=TOOL]\n";
      return 2;
    }
  }
  for (int& k : loops) k = std::max(k, 1);
  return inside ? Inside(docs, runs, loops, core, previous) : Outside(sizes, runs, loops, core, previous);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
