// CPU core assignment: tables over a fake probe, and one run against loopback test servers
// whose pids are real children pinned with taskset.
#include "config/cpu_assignment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "config/fixture_test.h"
#include "connectionpool/connection_pool.h"
#include "connectionpool/testing/pool_testing.h"
#include "global/globalauth/identity_knowledge.h"
#include "global/settings.h"
#include "kesh/testserver/server.h"
#include "util/base/format.h"
#include "util/testing/log_capture.h"

namespace orvo::config {
namespace cpu_assignment_test {

using Cores = std::vector<std::int64_t>;
using ::testing::Contains;
using ::testing::HasSubstr;

// What one server (by port) does when probed.
struct FakeServer {
  // A port missing from a case's server table gets this default through the map lookup, so an
  // unlisted server counts as stopped.
  bool up = false;
  Cores cores;          // its current affinity
  util::Error pid_err;  // GetPid fails with this when set
};

// Leaves pid_err empty, so such a server gets through both the ping and the pid request and its
// cores are read.
FakeServer Up(Cores cores) {
  FakeServer s;
  s.up = true;
  s.cores = std::move(cores);
  return s;
}
// The server is up on purpose: the failure has to come from GetPid, after the ping has succeeded.
FakeServer PidFails(util::Error err) {
  FakeServer s;
  s.up = true;
  s.pid_err = std::move(err);
  return s;
}
/// serverStatus refused by the server, as its record says.
FakeServer LoginNeeded() {
  // The error is a DriverError rather than plain text. The table expects a run that meets it to
  // end with success and a warning, while a util::NewError from the same call fails the run.
  return PidFails(util::Error(std::make_shared<util::DriverError>(13, "command serverStatus requires authentication")));
}

class FakeProbe : public CoreProbe {
 public:
  explicit FakeProbe(std::map<int, FakeServer> servers) : servers_(std::move(servers)) {}
  util::Result<bool> ProcessUp(const core::ConnParams& target, const util::DvtContext*) override {
    ++pings;
    return {Server(target).up, nullptr};
  }
  util::Result<std::int64_t> GetPid(const core::ConnParams& target, core::SessionType stype,
                                    const util::DvtContext*) override {
    sessions.push_back(stype);
    const FakeServer& s = Server(target);
    // The pid beside an error is a filler; the run is expected to stop on the error and not read
    // an affinity for it.
    if (s.pid_err) return {0, s.pid_err};
    return {PortOf(target), nullptr};  // the pid is the port, so the affinity read finds it
  }
  util::Result<util::CpuList> CpuAffinity(std::int64_t pid, const util::DvtContext*) override {
    // Works only with a pid that GetPid handed out, because that number is the port and thus the
    // key of the map.
    return {servers_[static_cast<int>(pid)].cores, nullptr};
  }
  // Counts the ProcessUp calls. Zero proves that the run ended, or had nothing to do, before it
  // asked a server.
  int pings = 0;
  // Session types in the order of the GetPid calls, recorded even when the call then fails.
  std::vector<core::SessionType> sessions;

 private:
  static int PortOf(const core::ConnParams& target) {
    const std::string& hp = target.HostPort.text();
    return std::stoi(hp.substr(hp.rfind(':') + 1));
  }
  // The lookup inserts a stopped server for an unknown port, which is why neither this method nor
  // the map is const. References handed out stay valid, since std::map does not move its elements
  // on insertion.
  const FakeServer& Server(const core::ConnParams& target) { return servers_[PortOf(target)]; }
  std::map<int, FakeServer> servers_;
};

// One process of a test document: on this machine unless `host` is given; reached at
// 127.0.0.1:<port>. Port 0: no port, and the data path "/data/auth".
struct Proc {
  std::string name;
  int port = 0;
  std::int64_t numCores = 0;
  Cores doc;  // the document's cpuAffinity
  std::string host;
  std::string type = "orvod";
};

Proc L(std::string name, int port, std::int64_t numCores, Cores doc) {
  Proc p;
  p.name = std::move(name);
  p.port = port;
  p.numCores = numCores;
  p.doc = std::move(doc);
  return p;
}
Proc Far(std::string name, int port, std::int64_t numCores, Cores doc) {
  Proc p = L(std::move(name), port, numCores, std::move(doc));
  p.host = "far.example.com";
  return p;
}
// A process whose host name is exactly this machine's: the tool writes its files here.
Proc Here(std::string name, int port, std::int64_t numCores, Cores doc) {
  // The host has to stay equal to local_host in Seams; the check of document cores depends on that
  // exact match.
  Proc p = L(std::move(name), port, numCores, std::move(doc));
  p.host = "db1.example.com";
  return p;
}
// Another name of this machine: probed and given cores, but its files are not written here.
Proc Alias(std::string name, int port, std::int64_t numCores, Cores doc) {
  Proc p = L(std::move(name), port, numCores, std::move(doc));
  p.host = "db1-alias.example.com";
  return p;
}
// Takes no document cores. The differing process type is what makes the assignment ask for the pid
// over another kind of session.
Proc Router(std::string name, int port, std::int64_t numCores) {
  Proc p = L(std::move(name), port, numCores, {});
  p.type = "orvos";
  return p;
}

// Builds the document as JSON text and decodes it, so tests start from decoded records rather than
// hand-filled ones. Returns null when decoding fails, hence the ASSERT_TRUE(doc) in the table
// loops.
std::shared_ptr<ClusterConfig> Document(const std::vector<Proc>& procs) {
  std::string list;
  for (const Proc& p : procs) {
    if (!list.empty()) list += ",";
    std::string cores;
    // Joins the cores with commas, in the given order: {0, 2} becomes "0,2", and an empty list
    // leaves the JSON array empty.
    for (std::int64_t c : p.doc) cores += (cores.empty() ? "" : ",") + std::to_string(c);
    // Names and hosts are put into the JSON as they are, so they must not contain quotes or
    // backslashes. The alias is filled only when the host is empty.
    list += util::Sprintf(
        R"({"name": "%v", "processType": "%v", "version": "3.4.0", "hostname": "%v", "alias": "%v",
            "numCores": %v, "cpuAffinity": [%v], "args2_6": %v})",
        p.name, p.type, p.host, p.host.empty() ? "127.0.0.1" : "", p.numCores, cores,
        p.port == 0 ? std::string(R"({"storage": {"dbPath": "/data/auth"}})")
                    : util::Sprintf(R"({"net": {"port": %v}, "storage": {"dbPath": "/nonexistent-orvo-test/%v"}})",
                                    p.port, p.name));
  }
  auto doc = test_support::DecodeText(R"({"processes": [)" + list + "]}");
  if (doc) test_support::Derive(*doc);
  return doc;
}

// Answers from a fixed table, so the outcome does not depend on the name service of the machine
// running the tests. Other names fail to resolve.
class FarResolver : public hosts::Resolver {
 public:
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    if (host == "far.example.com") return {{"10.9.9.9"}, nullptr};
    if (host == "db1.example.com" || host == "db1-alias.example.com") return {{"10.0.0.1"}, nullptr};
    return {{}, util::NewError("no such host " + host)};
  }
};

// The seams hold plain pointers. The resolver is static so that it outlives the returned struct;
// the caller's probe must live until the run is over.
CoreAssignmentSeams Seams(CoreProbe& probe) {
  static FarResolver resolver;
  CoreAssignmentSeams seams;
  seams.probe = &probe;
  seams.resolver = &resolver;
  seams.local_host = "db1.example.com";
  return seams;
}

// Keyed by process name, so names within one document must differ or a later process would replace
// an earlier one. The order of cores within each list is kept and compared.
std::map<std::string, Cores> Lists(const ClusterConfig& doc) {
  std::map<std::string, Cores> out;
  for (const auto& p : doc.Processes) out[p->Name] = p->CpuAffinity;
  return out;
}

struct Case {
  std::string what;
  Cores available;
  std::vector<Proc> procs;
  std::map<int, FakeServer> servers;
  std::map<std::string, Cores> want;
  std::string log;  // a message the run must log ("" for none checked)
};

// Each case runs both passes over a new document and compares every process's list. The cases
// differ in which servers run, what the document already holds and which cores are available.
TEST(CpuAssignmentTest, AssignsCores) {
  const Cores k2{0, 1}, k4{0, 1, 2, 3};
  // In the case running on 0-3, core 3 has three holders and is shed first; 0, 1 and 2 then tie at
  // one holder, the earliest goes, and [1 2] remains. In the -1 case the document's 2 comes first,
  // then the current 3, then the missing 0 and 1. With numCores 0, a's current core 0 keeps its
  // one holder, so b takes core 1.
  const std::vector<Case> kCases = {
      {"no process on this machine: nothing changes, nobody asked", k2, {Far("a", 1001, 1, {5})}, {}, {{"a", {5}}}, ""},
      {"two processes of one core, none running, take one core each",
       k2,
       {L("a", 1001, 1, {}), L("b", 1002, 1, {})},
       {},
       {{"a", {0}}, {"b", {1}}},
       ""},
      {"running on 0-3, asks 2, two others on core 3: keeps 1 and 2",
       k4,
       {L("a", 1001, 2, {}), L("b", 1002, 0, {}), L("c", 1003, 0, {})},
       {{1001, Up({0, 1, 2, 3})}, {1002, Up({3})}, {1003, Up({3})}},
       {{"a", {1, 2}}, {"b", {}}, {"c", {}}},
       "Process a has tasket=2 cores. Core assignment=[1 2]"},
      {"-1 keeps the document's and the current cores in front and adds the rest ascending",
       k4,
       {L("a", 1001, -1, {2})},
       {{1001, Up({3})}},
       {{"a", {2, 3, 0, 1}}},
       ""},
      {"0 empties the list, but its current cores still count for later processes",
       k2,
       {L("a", 1001, 0, {1}), L("b", 1002, 1, {})},
       {{1001, Up({0})}},
       {{"a", {}}, {"b", {1}}},
       ""},
      {"more than available: every available core",
       k2,
       {L("a", 1001, 5, {})},
       {},
       {{"a", {0, 1}}},
       "Desired number of cores for a (5) is greater than total number of cores (2). Assigning to 2 cores."},
      {"-2 removes every core and succeeds",
       k4,
       {L("a", 1001, -2, {0, 1})},
       {},
       {{"a", {}}},
       "Process a has tasket=-2 cores. Core assignment=[]"},
      {"a running server's core outside the available ones stays and counts",
       k2,
       {L("a", 1001, 1, {}), L("b", 1002, 1, {})},
       {{1001, Up({7})}},
       {{"a", {7}}, {"b", {0}}},
       ""},
      {"a document core of a stopped process is not taken twice", k4, {L("a", 1001, 2, {0})}, {}, {{"a", {0, 1}}}, ""},
      {"the tool may use only 4-7: those are the candidates",
       {4, 5, 6, 7},
       {L("a", 1001, 2, {}), L("b", 1002, -1, {})},
       {},
       {{"a", {4, 5}}, {"b", {4, 5, 6, 7}}},
       ""},
      {"the third server refuses the login: earlier ones keep what was read, no pass 2",
       k4,
       {L("a", 1001, 0, {1}), L("b", 1002, 0, {}), L("c", 1003, 2, {3})},
       {{1001, Up({0})}, {1002, Up({2})}, {1003, LoginNeeded()}},
       {{"a", {1, 0}}, {"b", {2}}, {"c", {3}}},
       "Holding off assigning cores to processes until we can authenticate to the process"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    util::test_support::LogCapture logs;
    // A new probe for each case, because its counters and its server map change during a run.
    FakeProbe probe(c.servers);
    auto doc = Document(c.procs);
    ASSERT_TRUE(doc);
    util::Error err = AssignCoresToProcesses(*doc, c.available, nullptr, Seams(probe));
    // Success is expected in the refused login case too; only its lists and its log message show
    // that pass 2 was left out.
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Lists(*doc), c.want);
    if (!c.log.empty()) {
      // Matches a whole logged message, not a part of it.
      EXPECT_THAT(logs.Messages(), Contains(c.log));
    }
    // Only the first process is looked at, which suffices because the one case that starts with a
    // far host has no other process.
    if (c.procs[0].host == "far.example.com") {
      EXPECT_EQ(probe.pings, 0);
    }
  }
}

TEST(CpuAssignmentTest, RoutersAreAskedOverAStrongSession) {
  util::test_support::LogCapture logs;
  FakeProbe probe({{1001, Up({0})}, {1002, Up({1})}});
  auto doc = Document({L("d", 1001, 1, {}), Router("r", 1002, 1)});
  // This overload takes a count, so the candidates are cores 0 and 1. Both processes already hold
  // the one core they ask for, and pass 2 leaves them alone.
  ASSERT_FALSE(AssignCoresToProcesses(*doc, std::int64_t{2}, nullptr, Seams(probe)));
  EXPECT_EQ(probe.sessions, (std::vector<core::SessionType>{core::DirectSession, core::StrongSession}));
  EXPECT_EQ(Lists(*doc), (std::map<std::string, Cores>{{"d", {0}}, {"r", {1}}}));
}

TEST(CpuAssignmentTest, FailuresEndTheRunWithTheirChain) {
  struct Failure {
    std::string what;
    std::vector<Proc> procs;
    std::map<int, FakeServer> servers;
    // A part of the expected text; the target failure goes on after this prefix with its own
    // cause.
    std::string want;
  };
  // In the last entry core 0 is accepted and core 2 is the one reported, since the candidates are
  // 0 and 1. Asking for all cores (-1) does not exempt a process from the check.
  const std::vector<Failure> kFailures = {
      {"a failure other than authentication",
       {L("a", 1001, 1, {})},
       {{1001, PidFails(util::NewError("connection reset by peer"))}},
       "Error computing the current CPU assignment for process = a : Error getting pid : connection reset by peer"},
      // "auth" in the text of a target failure (here the data path) is no server refusing us.
      {"a target failure whose text holds \"auth\"",
       {L("a", 0, 1, {})},
       {},
       "Error computing the current CPU assignment for process = a : Error getting conn params : "},
      {"a document core below zero",
       {Here("a", 1001, 1, {-1})},
       {},
       "Invalid CPU core -1 in the 'cpuAffinity' of process = a (the cores this tool may use are [0 1])"},
      {"a document core the tool may not use",
       {Here("a", 1001, -1, {0, 2})},
       {},
       "Invalid CPU core 2 in the 'cpuAffinity' of process = a (the cores this tool may use are [0 1])"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.what);
    util::test_support::LogCapture logs;
    FakeProbe probe(f.servers);
    auto doc = Document(f.procs);
    ASSERT_TRUE(doc);
    util::Error err = AssignCoresToProcesses(*doc, std::int64_t{2}, nullptr, Seams(probe));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(f.want));
    // The warning belongs to the exit for refused logins, which returns success. Its absence shows
    // that the failure was not mistaken for one.
    EXPECT_THAT(logs.Messages(), ::testing::Not(Contains(HasSubstr("Holding off"))));
  }
}

// Covers both sides of the rule: a core outside the candidates fails the run only for a process
// with exactly this machine's host name and a NumCores other than 0.
TEST(CpuAssignmentTest, DocumentCoresAreCheckedWhereTheyReachAnInitScript) {
  struct Check {
    std::string what;
    Cores available;
    Proc proc;
    std::string error;  // "" when the run succeeds
  };
  // The accepted entries use cores such as -3 and 5 that would be refused under db1.example.com
  // with one core wanted. The last entry shows that core 0 has no special standing: it is refused
  // when the candidates are 4 to 7.
  const std::vector<Check> kChecks = {
      {"a process elsewhere", {0, 1}, Far("a", 1001, 1, {-3}), ""},
      {"an empty host name: on this machine, but no files", {0, 1}, L("a", 1001, 1, {5}), ""},
      {"a name sharing this machine's address: no files", {0, 1}, Alias("a", 1001, 1, {5}), ""},
      {"numCores 0 empties the list anyway", {0, 1}, Here("a", 1001, 0, {5}), ""},
      {"a core among those the tool may use", {4, 5, 6, 7}, Here("a", 1001, 1, {6}), ""},
      {"core 0 when the tool may use only 4-7",
       {4, 5, 6, 7},
       Here("a", 1001, 1, {0}),
       "Invalid CPU core 0 in the 'cpuAffinity' of process = a (the cores this tool may use are [4 5 6 7])"},
  };
  for (const Check& c : kChecks) {
    SCOPED_TRACE(c.what);
    util::test_support::LogCapture logs;
    FakeProbe probe({});
    auto doc = Document({c.proc});
    ASSERT_TRUE(doc);
    util::Error err = AssignCoresToProcesses(*doc, c.available, nullptr, Seams(probe));
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      // The whole text is compared, so this failure carries no prefix from an outer step.
      EXPECT_EQ(err.Text(), c.error);
      EXPECT_EQ(probe.pings, 0);  // before any server is asked
    }
  }
}

TEST(CpuAssignmentTest, TooFewFreeCoresIsAFailure) {
  util::test_support::LogCapture logs;
  auto doc = Document({L("a", 1001, 1, {})});
  auto& p = *doc->Processes[0];
  FarResolver resolver;
  auto [target, err] = p.ConnParams(nullptr, resolver);
  ASSERT_FALSE(err) << err.Text();
  // Both cores already list the process's own target while its CpuAffinity is empty. No core is
  // left that it lacks, so it stays at 0 of the 1 wanted and the call must fail.
  CoresToConnParams map{{0, {*target}}, {1, {*target}}};
  util::Error fail = ComputeAndAssignDesiredCores(p, {0, 1}, map, nullptr, resolver);
  EXPECT_EQ(fail.Text(), "Could not find enough cores for process (desired # cores = 1, assigned cores = []");
}

TEST(CpuAssignmentTest, MostPopulatedCoreTiesGoToTheEarliest) {
  state::ProcessConfig p;
  // The order matters: cores 2 and 0 both have two holders, and 2 goes because it stands first in
  // this list, although 0 is the lower number.
  p.CpuAffinity = {2, 0, 1};
  const core::ConnParams me{hosts::HostPort("127.0.0.1:1"), false}, other{hosts::HostPort("127.0.0.1:2"), false};
  CoresToConnParams map{{0, {me, other}}, {1, {me}}, {2, {me, other}}};
  EXPECT_FALSE(UnassignMostPopulatedCore(p, me, map, nullptr));
  EXPECT_EQ(p.CpuAffinity, (Cores{0, 1}));
  // Only the process's own entry leaves the core's list; the other holder still counts towards its
  // population.
  EXPECT_EQ(map[2], (std::vector<core::ConnParams>{other}));
  state::ProcessConfig empty;
  EXPECT_FALSE(UnassignMostPopulatedCore(empty, me, map, nullptr));
}

// ExpandStage2 takes its candidates from the real machine, so the document has only a far process.
// That keeps the result the same whatever processors are present.
TEST(CpuAssignmentTest, ExpandStage2WithoutLocalProcessesChangesNothing) {
  FakeProbe probe({});
  auto doc = Document({Far("far", 1001, 2, {1})});
  EXPECT_FALSE(ExpandStage2(*doc, nullptr, Seams(probe)));
  EXPECT_EQ(doc->Processes[0]->CpuAffinity, (Cores{1}));
}

// --- Real servers: test servers over loopback whose serverStatus reports pinned children.

bool HaveTaskset() { return access("/usr/bin/taskset", X_OK) == 0 || access("/bin/taskset", X_OK) == 0; }

// A child `sleep` pinned with taskset -c; killed at the end.
class PinnedChild {
 public:
  explicit PinnedChild(std::int64_t core) {
    std::vector<std::string> argv{"taskset", "-c", std::to_string(core), "sleep", "60"};
    // The pointers refer into the strings of argv, which must therefore stay unchanged until the
    // spawn. The null pointer added at the end marks the end of the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // On failure the pid is set back to -1, since its content is not defined then; the loop and
    // the destructor both test for that.
    if (posix_spawnp(&pid_, "taskset", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // taskset pins itself, then execs sleep in the same process: wait for the exec.
    const std::string exe_link = "/proc/" + std::to_string(pid_) + "/exe";
    // Tries up to 500 times with 10 ms between, about 5 seconds, and is skipped when the spawn
    // failed. Reading the affinity before the exec could still show the cores taskset started
    // with.
    for (int i = 0; pid_ > 0 && i < 500; ++i) {
      char target[256] = "";
      // readlink adds no terminating zero and returns -1 on failure, so the text is built from the
      // returned length and only when that is positive.
      const ssize_t n = readlink(exe_link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PinnedChild() {
    // Needed because kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie until the test program
    // ends.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs the assignment with the default probe, thus with real commands and taskset. The tests skip
// themselves where taskset or a second processor is missing.
class RealServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTaskset()) GTEST_SKIP() << "taskset is not installed";
    // The actual processor numbers need not start at 0, so the tests take their cores from this
    // list instead of naming them.
    available_ = util::AllCores();
    if (available_.size() < 2) GTEST_SKIP() << "needs two available processors";
    global::globalauth::KnownIdentities()->AddIdentity(authconfig::DoNotAuthorize);
    // The default probe sends its commands through this global pool, so it has to be in place
    // before a test starts an assignment.
    global::ConnectionPool = connectionpool::ConnectionPool::NewConnectionPool();
  }
  // Runs after a skipped test as well, and leaves no pool behind for tests that follow in the same
  // program.
  void TearDown() override { global::ConnectionPool = nullptr; }

  // As a member it is constructed before SetUp adds an identity and destroyed after TearDown.
  connectionpool::test_support::FreshIdentities identities_;
  Cores available_;
};

TEST_F(RealServersTest, RunningServersKeepTheirCoresAndAStoppedOneGetsAFreeOne) {
  // The child is pinned to the second core because the first is what an assignment from nothing
  // would pick. Finding the second one kept therefore proves that the current affinity was read.
  const std::int64_t first = available_[0], second = available_[1];
  PinnedChild child(second);
  ASSERT_GT(child.pid(), 0);
  kesh::testserver::Server server;
  ASSERT_FALSE(server.Start());
  // The server reports the child's pid as its own, so taskset reads the pinned child and not this
  // test program.
  server.SetPid(util::Value(static_cast<int>(child.pid())));
  // No server is started on this port, so the ping finds nothing and the process counts as
  // stopped.
  const int stopped = connectionpool::test_support::FreePort();

  auto doc = Document({L("running", server.port(), 1, {}), L("stopped", stopped, 1, {})});
  FarResolver resolver;
  CoreAssignmentSeams seams;
  seams.resolver = &resolver;
  seams.local_host = "db1.example.com";
  util::test_support::LogCapture logs;
  ASSERT_FALSE(AssignCoresToProcesses(*doc, Cores{first, second}, nullptr, seams));
  // After pass 1 the second core has one holder and the first none, so the stopped process gets
  // the first.
  EXPECT_EQ(Lists(*doc), (std::map<std::string, Cores>{{"running", {second}}, {"stopped", {first}}}));
  EXPECT_EQ(server.Commands("serverStatus"), 1);
}

TEST_F(RealServersTest, ARefusedLoginKeepsTheCoresAlreadyRead) {
  const std::int64_t core = available_[1];
  PinnedChild child(core);
  ASSERT_GT(child.pid(), 0);
  kesh::testserver::Server open_server, locked_server;
  ASSERT_FALSE(open_server.Start());
  ASSERT_FALSE(locked_server.Start());
  open_server.SetPid(util::Value(static_cast<int>(child.pid())));
  locked_server.AddUser("admin", "drovant", "right");  // serverStatus needs a login now

  // The order is essential: a is read before b refuses the login, so there is already a core to
  // keep when the run ends.
  auto doc = Document({L("a", open_server.port(), 0, {}), L("b", locked_server.port(), 1, {})});
  FarResolver resolver;
  CoreAssignmentSeams seams;
  seams.resolver = &resolver;
  seams.local_host = "db1.example.com";
  util::test_support::LogCapture logs;
  ASSERT_FALSE(AssignCoresToProcesses(*doc, available_, nullptr, seams));
  // Pass 2 would have emptied a's list (numCores 0) and given b a core.
  EXPECT_EQ(Lists(*doc), (std::map<std::string, Cores>{{"a", {core}}, {"b", {}}}));
  EXPECT_THAT(logs.Messages(),
              Contains("Holding off assigning cores to processes until we can authenticate to the process"));
}

}  // namespace cpu_assignment_test
}  // namespace orvo::config
