// Cost of reading a cluster-configuration document, step by step, on generated documents
// of realistic shape: replica sets of three, sharded clusters (one per hundred processes)
// with config-server replica sets and routers, users, TLS and Kerberos sections.
//
//   config_bench                  time and peak memory of each step at 1,000 and 10,000
//                                 processes, and the growth of the whole read per 10x
//   config_bench --runs=N         median of N runs per size (default 5)
//   config_bench --document=N     writes a generated document of N processes to stdout
//
// The whole read is ReadClusterConfig from a file, up to its return (the document it gives
// back is dropped afterwards, untimed); its first step, the file read, is also timed alone,
// with the page faults it costs. Peak memory is the high-water mark of bytes live on
// the C++ heap during the whole read, above what was live before it. Log lines go to
// standard error; send them elsewhere. Nothing here runs in CI; it is built there so it keeps
// compiling.
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/expansion.h"
#include "config/read_cluster_config.h"
#include "config/validation.h"
#include "retriever/retriever.h"
#include "util/base/json.h"
#include "util/bounded_read.h"
#include "util/distros/linux_flavor.h"
#include "validator/schema/schema_assets.h"
#include "validator/schema/schema_store.h"
#include "validator/schema/validate_syntax.h"

// --- Heap accounting ------------------------------------------------------------------------

namespace {
// Both counters are constant-initialised, so they are valid for allocations made while other
// globals are still being constructed. Sizes are the allocator's usable sizes, which can exceed
// what was asked for, and memory taken directly with malloc is not counted.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void Account(void* p) {
  if (!p) return;
  // The atomic add returns this thread's own new total, so no rise is lost between adding and
  // comparing when several threads allocate.
  const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the current value, so the loop ends either when this total
  // is stored or when another thread has recorded one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
void* Allocate(std::size_t n) {
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
  // null, so at least one byte is requested.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  Account(p);
  return p;
}
void Release(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the free, as the block may not be inspected afterwards. It is
  // the same measure that Account added, so the total returns to where it was.
  live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// These replacements apply to the whole program, so the allocations of the libraries linked in
// count too. New and delete must be replaced together: a block released here without having been
// accounted would push the total down.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
// Reports failure by returning null instead of throwing, which is why it does not go through
// Allocate; Account ignores the null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  Account(p);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace orvo::config {
namespace {

// --- The generated document -----------------------------------------------------------------

std::string Host(int i) {
  char buf[64];
  // Four consecutive processes share a host, and Port gives each of the four its own port. Process
  // 6, for example, is on db00001 at port 27019, so no host and port pair occurs twice.
  std::snprintf(buf, sizeof buf, "db%05d.cluster.example.net", i / 4);
  return buf;
}

int Port(int i) { return 27017 + i % 4; }

// One process; `rs` empty for a router.
void AppendProcess(std::string& out, int i, const std::string& name, const std::string& rs, const char* role,
                   const std::string& cluster) {
  // The empty set name alone decides the shape: process type, the cluster reference, and whether
  // storage, replication and sharding sections are written.
  const bool router = rs.empty();
  const std::string dir = "/data/orvodb/" + name;
  out += R"({"name": ")" + name + R"(", "processType": ")" + (router ? "orvos" : "orvod") +
         R"(", "version": "3.4.2", "hostname": ")" + Host(i) + R"(", "authSchemaVersion": 5,)" +
         R"( "featureCompatibilityVersion": "3.4", "manual": false, "disabled": false,)" +
         R"( "logRotate": {"sizeThresholdMB": 1000, "timeThresholdHrs": 24, "numUncompressed": 5,)" +
         R"( "percentOfDiskspace": 0.02},)" + R"( "kerberos": {"keytab": "/etc/orvodb/)" + name + R"(.keytab"},)";
  if (router) out += R"( "cluster": ")" + cluster + R"(",)";
  out += R"( "args2_6": {"net": {"port": )" + std::to_string(Port(i)) +
         R"(, "bindIp": "0.0.0.0", "ssl": {"mode": "requireSSL", "PEMKeyFile": "/etc/orvodb/tls/server.pem"}},)" +
         R"( "systemLog": {"destination": "file", "path": ")" + dir + R"(/server.log", "logAppend": true},)";
  if (!router) {
    out += R"( "storage": {"dbPath": ")" + dir + R"(", "engine": "tinderVole", "directoryPerDB": true},)" +
           R"( "replication": {"replSetName": ")" + rs + R"(", "oplogSizeMB": 10240},)" +
           R"( "sharding": {"clusterRole": ")" + role + R"("},)";
  }
  // Comes last because it is written for both kinds of process and has no trailing comma; its
  // three closing braces end the parameters, the arguments and the process.
  out += R"( "setParameter": {"cursorTimeoutMillis": 600000, "ttlMonitorEnabled": true}}})";
}

void AppendReplicaSet(std::string& out, const std::string& id, const std::vector<std::string>& members) {
  out += R"({"_id": ")" + id + R"(", "protocolVersion": 1, "members": [)";
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m) out += ", ";
    // Members refer to processes by name, not by address. The first has priority 2 and the others
    // 1, and each member's id is its position in the list.
    out += R"({"_id": )" + std::to_string(m) + R"(, "host": ")" + members[m] + R"(", "priority": )" +
           (m == 0 ? "2" : "1") + R"(, "votes": 1, "tags": {"dc": "east"}})";
  }
  out += "]}";
}

// A document of `processes` processes (at least 5): one sharded cluster per hundred, each
// with a config-server replica set of three and two routers; the rest in shard replica sets
// of three (a remainder stands alone).
std::string GeneratedDocument(int processes) {
  // Whole hundreds count, with at least one cluster: 250 processes give two, and 5 give one. Each
  // cluster uses up five processes, three config servers and two routers, hence the lower limit of
  // five.
  const int clusters = std::max(1, processes / 100);
  std::string procs, sets, sharding;
  // A rough size per process, reserved up front so the text is not copied again and again as it
  // grows; a wrong guess costs time, not correctness.
  procs.reserve(static_cast<std::size_t>(processes) * 1100);
  int next = 0;
  // next is both the number of processes written so far and the index that fixes host and port, so
  // each process must advance it exactly once.
  auto add = [&](const std::string& name, const std::string& rs, const char* role, const std::string& cluster) {
    if (next) procs += ",\n";
    AppendProcess(procs, next++, name, rs, role, cluster);
  };
  std::vector<std::vector<std::string>> shards_of(static_cast<std::size_t>(clusters));
  for (int c = 0; c < clusters; ++c) {
    const std::string cluster = "cluster" + std::to_string(c);
    std::vector<std::string> members;
    for (int m = 0; m < 3; ++m) {
      members.push_back(cluster + "_cfg" + std::to_string(m));
      add(members.back(), cluster + "_csrs", "configsvr", "");
    }
    if (!sets.empty()) sets += ",\n";
    AppendReplicaSet(sets, cluster + "_csrs", members);
    for (int r = 0; r < 2; ++r) add(cluster + "_router" + std::to_string(r), "", "", cluster);
  }
  // For 1,000 processes, ten clusters take 50; the remaining 950 make 316 sets of three, and two
  // processes are left to stand alone.
  const int shard_sets = (processes - next) / 3;
  for (int s = 0; s < shard_sets; ++s) {
    const std::string rs = "shard" + std::to_string(s);
    std::vector<std::string> members;
    for (int m = 0; m < 3; ++m) {
      members.push_back(rs + "_" + static_cast<char>('a' + m));
      add(members.back(), rs, "shardsvr", "");
    }
    // No check for a first entry is needed: at least one config-server set has been written by
    // now.
    sets += ",\n";
    AppendReplicaSet(sets, rs, members);
    // Deals the sets out in turn, so with ten clusters, sets 0, 10 and 20 go to cluster 0 and the
    // clusters differ by at most one shard.
    shards_of[static_cast<std::size_t>(s % clusters)].push_back(rs);
  }
  // Mops up the one or two processes that do not fill a set. They have no replication or sharding
  // section, and the comma is unconditional because the clusters' processes come before them.
  while (next < processes) {
    procs += ",\n";
    const std::string name = "single" + std::to_string(next);
    const std::string dir = "/data/orvodb/" + name;
    procs += R"({"name": ")" + name + R"(", "processType": "orvod", "version": "3.4.2", "hostname": ")" + Host(next) +
             R"(", "authSchemaVersion": 5, "featureCompatibilityVersion": "3.4", "args2_6": {"net": {"port": )" +
             std::to_string(Port(next)) + R"(}, "storage": {"dbPath": ")" + dir + R"("}}})";
    ++next;
  }
  for (int c = 0; c < clusters; ++c) {
    const std::string cluster = "cluster" + std::to_string(c);
    if (c) sharding += ",\n";
    sharding +=
        R"({"name": ")" + cluster + R"(", "configServerReplica": ")" + cluster +
        R"(_csrs", "managedSharding": false, "collections": [{"_id": "shop.orders", "key": [["customerId", 1]]},)" +
        R"( {"_id": "shop.events", "key": [["_id", "hashed"]]}], "shards": [)";
    // Empty when there were too few processes for a shard set, as with five; the cluster is then
    // written with an empty shard list.
    const auto& shards = shards_of[static_cast<std::size_t>(c)];
    for (std::size_t s = 0; s < shards.size(); ++s) {
      if (s) sharding += ", ";
      sharding += R"({"_id": ")" + shards[s] + R"(", "rs": ")" + shards[s] + R"(", "tags": ["east"]})";
    }
    sharding += "]}";
  }
  std::string users;
  for (int u = 0; u < 20; ++u) {
    if (u) users += ", ";
    users += R"({"user": "app)" + std::to_string(u) +
             R"(", "db": "admin", "initPwd": "not-a-real-password", "roles": [{"role": "readWrite", "db": "shop"}]})";
  }
  // The large lists are built first and spliced into this frame. Every generated process runs
  // 3.4.2, so that entry has to stay in the version list; 3.2.8 is listed without being used.
  std::string doc = R"({"version": 42,
 "uiBaseUrl": "https://ops.example.com",
 "options": {"downloadBase": "/var/lib/orvodb-vkq-drovant"},
 "monitoringVersions": [], "backupVersions": [],
 "orvoDbVersions": [
  {"name": "3.2.8", "builds": [{"platform": "linux", "architecture": "amd64", "flavor": "", "gitVersion": "g328",
    "url": "https://downloads.example.com/orvodb-linux-x86_64-3.2.8.tgz", "modules": []}]},
  {"name": "3.4.2", "builds": [
    {"platform": "linux", "architecture": "amd64", "flavor": "rhel", "minOsVersion": "7.0", "maxOsVersion": "8.0",
     "gitVersion": "g342", "url": "https://downloads.example.com/orvodb-linux-x86_64-enterprise-rhel70-3.4.2.tgz",
     "modules": ["enterprise"]},
    {"platform": "linux", "architecture": "amd64", "flavor": "ubuntu", "minOsVersion": "16.04", "maxOsVersion": "17.04",
     "gitVersion": "g342", "url": "https://downloads.example.com/orvodb-linux-x86_64-enterprise-ubuntu1604-3.4.2.tgz",
     "modules": ["enterprise"]},
    {"platform": "linux", "architecture": "amd64", "flavor": "", "gitVersion": "g342",
     "url": "https://downloads.example.com/orvodb-linux-x86_64-enterprise-3.4.2.tgz", "modules": ["enterprise"]}]}],
 "processes": [
)" + procs + R"(],
 "replicaSets": [
)" + sets + R"(],
 "sharding": [
)" + sharding + R"(],
 "auth": {"autoUser": "vkq-drovant", "autoPwd": "not-a-real-password", "autoAuthMechanism": "ORVODB-CR",
   "deploymentAuthMechanisms": ["ORVODB-CR", "GSSAPI"], "disabled": false, "key": "bm90LWEtcmVhbC1zaGFyZWQta2V5LTAxMjM0NTY3",
   "keyfile": "/var/lib/orvodb-vkq-drovant/keyfile", "usersDeleted": [], "usersWanted": [)" +
                    users + R"(]},
 "ssl": {"CAFilePath": "/etc/orvodb/tls/ca.pem", "clientCertificateMode": "OPTIONAL"},
 "kerberos": {"serviceName": "orvodb"},
 "indexConfigs": [], "roles": []}
)";
  return doc;
}

// --- The read, step by step -----------------------------------------------------------------

// Every name is unknown, as on a machine whose resolver knows none of the document's hosts.
class NoNames : public hosts::Resolver {
 public:
  // Fails at once without touching the network, so the timings do not depend on the machine's
  // resolver.
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    return {{}, util::NewError("no such host " + host)};
  }
};

// Matches none of the generated host names, so no process of the document belongs to the machine
// doing the read.
constexpr const char* kLocalHost = "bench-local.example.invalid";

using Clock = std::chrono::steady_clock;

struct Step {
  std::string name;
  std::vector<double> ms;  // one per run
};

class Steps {
 public:
  // Times fn as the step `name`; steps keep the order of their first run.
  template <typename Fn>
  void Time(const std::string& name, Fn&& fn) {
    const auto start = Clock::now();
    fn();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The lookup happens after the clock has stopped, so keeping the books does not add to the
    // step's time. A name seen before collects another run in the same entry.
    auto it = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.name == name; });
    if (it == steps_.end()) it = steps_.insert(steps_.end(), Step{name, {}});
    it->ms.push_back(ms);
  }
  const std::vector<Step>& all() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// Takes its argument by value so that sorting leaves the caller's order of runs alone. An even
// count gives the upper middle value: 1, 2, 3, 4 yields 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void Fail(const std::string& what, const util::Error& err) {
  // Some failures come without an error, such as a read that returns no document, and those print
  // "failed".
  std::cerr << what << ": " << (err ? err.Text() : std::string("failed")) << "\n";
  std::exit(1);
}

// The read's steps, one after the other as the read runs them, on the document's bytes.
void RunSteps(const std::string& bytes, Steps& steps) {
  ValidationSeams validation;
  // Both seams keep a bare pointer to this resolver, so it has to live until the last step is
  // done.
  NoNames resolver;
  validation.local_host = kLocalHost;
  validation.resolver = &resolver;
  ExpansionHost expansion{kLocalHost, &resolver};

  // Handed from step to step: parsing fills it, the gate and the schema check read it, and
  // decoding turns it into the document and then empties it. The steps therefore cannot be
  // reordered or run singly.
  util::Value tree;
  steps.Time("parse", [&] {
    auto [t, err] = util::ParseJson(bytes);
    if (err) Fail("parse", err);
    tree = std::move(t);
  });
  steps.Time("gate", [&] {
    DrovantVersionFound found = extractDrovantVersionAndDirectoryUrl(tree, nullptr);
    if (found.err) Fail("gate", found.err);
  });
  steps.Time("schema check", [&] {
    if (util::Error err = validator::schema::ValidateSyntax(tree)) Fail("schema check", err);
  });
  std::shared_ptr<ClusterConfig> cc;
  steps.Time("decode", [&] {  // and dropping the generic tree, as the read does
    auto [decoded, err] = ClusterConfigFromValue(tree);
    if (err) Fail("decode", err);
    cc = std::move(decoded);
    tree = util::Value();
  });
  steps.Time("checks before", [&] {
    CheckOutcome out = PreExpansionValidateSemantics(*cc, nullptr, validation);
    if (!out.passed) Fail("checks before: " + out.message, out.err);
  });
  using Stage = util::Error (*)(ClusterConfig&, const util::DvtContext*);
  // Each stage changes the one document in place and meets what the earlier ones left, so the
  // order here must follow that of the real read. All share one signature; stage 17 also needs the
  // host and resolver and is called separately.
  const std::pair<const char*, Stage> stages[] = {
      {"stage 1", ExpandStage1_1_fullVersion},
      {"stage 2", expandStage1_2_hostNames},
      {"stage 3", expandStage1_3_sharding},
      {"stage 4", expandStage1_4_configDb},
      {"stage 5", expandStage1_5_auth},
      {"stage 6", expandStage1_6_keyfileHash},
      {"stage 7", ExpandStage1_7_fillInAuthConfigForEachProcess},
      {"stage 8", expandStage1_8_fillInProcessConfigInvariants},
      {"stage 9", expandStage1_9_removeSuperfluousArgs},
      {"stage 10", expandStage1_10_normalizeSetParameters},
      {"stage 11", expandStage1_11_fillInSslConfigForEachProcess},
      {"stage 12", expandStage1_12_fillInGssapiServiceNameForEachProcess},
      {"stage 13", expandStage1_13_fillInAuthMechanismsForEachProcess},
      {"stage 14", expandStage1_14_csrsReplSets},
      {"stage 15", expandStage1_15_fillInLdapConfigForEachProcess},
      {"stage 16", expandStage1_16_addArgs},
  };
  for (const auto& [name, stage] : stages) {
    // The init-captures copy the structured bindings into the lambda, since not every language
    // version and compiler lets a lambda capture such names by reference.
    steps.Time(name, [&, stage = stage, name = name] {
      if (util::Error err = stage(*cc, nullptr)) Fail(name, err);
    });
  }
  steps.Time("stage 17", [&] {
    if (util::Error err = expandStage1_17_redactPasswordsForRemoteProcesses(*cc, nullptr, expansion)) {
      Fail("stage 17", err);
    }
  });
  steps.Time("checks after", [&] {
    CheckOutcome out = PostExpansionValidateSemantics(*cc, nullptr);
    if (!out.passed) Fail("checks after: " + out.message, out.err);
  });
}

struct Measured {
  double whole_ms = 0;
  // The highest of all runs, whereas the whole time is their median.
  double peak_mib = 0;
  double first_read_ms = 0;  // the first file read, on a heap that has not held the document
  long first_read_faults = 0;
  Steps steps;
};

// Counts page faults served without disk access since the process began, so one reading means
// little; callers subtract two.
long MinorFaults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The document's file read as the file retriever does it. Only the first read meets a heap
// that has not yet held the document, as the tool's one read does; later ones reuse its pages.
void TimeFileRead(const std::string& path, Measured& out, bool first) {
  const long before = MinorFaults();
  out.steps.Time("file read", [&] {
    auto [bytes, err] = util::ReadBoundedFile(path, retriever::kMaxDocumentBytes, util::FinalLink::kFollow, nullptr);
    if (err) Fail("file read", err);
  });
  if (!first) return;
  // The front entry is the file read only because nothing else has been timed into this object
  // yet; timing another step earlier would make this report the wrong one.
  out.first_read_ms = out.steps.all().front().ms.back();
  out.first_read_faults = MinorFaults() - before;
}

// The whole read through ReadClusterConfig from a file, then the steps on their own.
Measured Measure(int processes, int runs) {
  const std::string bytes = GeneratedDocument(processes);
  // The process id in the name keeps benchmarks running side by side from overwriting each other's
  // file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("config_bench_" + std::to_string(::getpid()) + ".json")).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(path, std::ios::binary) << bytes;

  ReadSeams seams;
  NoNames resolver;
  seams.validation.local_host = kLocalHost;
  seams.validation.resolver = &resolver;
  seams.expansion = {kLocalHost, &resolver};

  Measured out;
  // The plain file reads come first, because the whole read below would leave heap pages behind
  // for them to reuse.
  for (int r = 0; r < runs; ++r) TimeFileRead(path, out, r == 0);
  std::vector<double> whole;
  for (int r = 0; r < runs; ++r) {
    const long long before = live_bytes.load();
    // Starting the peak at the current total makes the later difference count just what this run
    // adds; the generated text and the earlier results are live already and drop out.
    peak_bytes.store(before);
    const auto start = Clock::now();
    // The returned document lives until the end of the loop body, after the clock and the peak
    // have been read, and is gone before the next run takes its starting total.
    auto [read, err] = ReadClusterConfig(nullptr, retriever::DocumentSource::Of(path), nullptr, seams);
    whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (err || !read.NewClusterConfig) Fail("read", err);
    out.peak_mib = std::max(out.peak_mib, static_cast<double>(peak_bytes.load() - before) / (1024.0 * 1024.0));
  }
  std::filesystem::remove(path);
  out.whole_ms = Median(whole);
  // Works from the bytes in memory, so the file may already be deleted and no disk time enters the
  // single steps.
  for (int r = 0; r < runs; ++r) RunSteps(bytes, out.steps);
  return out;
}

void InstallSchema() {
  // Done before the schema is prepared. The schema check in the steps is given only the tree, so
  // the installed schema must be in place before anything is measured.
  if (util::Error err = util::distros::InitDistros()) Fail("distros", err);
  std::string root = (std::filesystem::temp_directory_path() / "config_bench_schema_XXXXXX").string();
  // Replaces the X characters in the string itself, so root names the real directory from here on.
  if (!::mkdtemp(root.data())) Fail("schema directory", nullptr);
  auto [schema, err] = validator::schema::PrepareClusterConfigSchema(validator::schema::NewSchemaAssets(), root);
  // Runs before the error is looked at, so the directory goes away whether preparing succeeded or
  // not.
  std::filesystem::remove_all(root);
  if (err) Fail("schema", err);
  validator::schema::InstallClusterConfigSchema(std::move(schema));
}

int Main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--document=", 0) == 0) {
      // The offset 11 is the length of "--document=". Text that is not a number counts as 0 and is
      // raised to 5, the smallest document the generator supports. The document is written at
      // once, so neither the schema nor any measurement is needed.
      std::cout << GeneratedDocument(std::max(5, std::atoi(arg.c_str() + 11)));
      return 0;
    }
    if (arg.rfind("--runs=", 0) == 0) {
      // Zero, negative or unreadable counts become one run, so each median has at least one value
      // to work from.
      runs = std::max(1, std::atoi(arg.c_str() + 7));
      continue;
    }
    std::cerr << "usage: config_bench [--runs=N] [--document=N]\n";
    return 2;
  }
  InstallSchema();
  const Measured small = Measure(1000, runs);
  const Measured large = Measure(10000, runs);
  std::printf("%-16s %14s %14s\n", "step (median)", "1,000 procs", "10,000 procs");
  for (const Step& s : small.steps.all()) {
    // Both sizes go through the same steps under the same names, so the search finds its partner;
    // a step timed for one size alone would break the dereference below.
    auto it = std::find_if(large.steps.all().begin(), large.steps.all().end(),
                           [&](const Step& l) { return l.name == s.name; });
    std::printf("%-16s %11.2f ms %11.2f ms\n", s.name.c_str(), Median(s.ms), Median(it->ms));
  }
  std::printf("%-16s %11.2f ms %11.2f ms\n", "whole read", small.whole_ms, large.whole_ms);
  std::printf("%-16s %10.1f MiB %10.1f MiB\n", "peak memory", small.peak_mib, large.peak_mib);
  std::printf("%-16s %11.2f ms %11.2f ms\n", "first file read", small.first_read_ms, large.first_read_ms);
  std::printf("%-16s %14ld %14ld\n", "  page faults", small.first_read_faults, large.first_read_faults);
  // A read whose cost is proportional to the document gives about 10; 50 ms against 600 ms, for
  // instance, prints 12.0x and points to a step that grows faster.
  std::printf("growth of the whole read per 10x processes: %.1fx\n", large.whole_ms / small.whole_ms);
  return 0;
}

}  // namespace
}  // namespace orvo::config

int main(int argc, char** argv) { return orvo::config::Main(argc, argv); }
