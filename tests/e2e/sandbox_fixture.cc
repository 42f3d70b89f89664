#include "sandbox_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/command_runner.h"

namespace orvo::e2e {
namespace sandbox_fixture {

namespace fs = std::filesystem;

// What the tool and its scripts alone write: watched whole. Its configuration files, the
// default document and its copies, the example's data and log directories, the Red Hat
// script's pid directory, the Kerberos ticket cache.
const char* const kToolTrees[] = {"/etc/orvodb",     "/var/lib/orvodb-vkq-drovant",
                                  "/var/lib/orvodb", "/var/log/orvodb",
                                  "/run/orvodb",     "/run/drovant-krb5"};
// Directories that other programs write to as well (a package's init script and its rc
// links, say): only their entries of the tool's names are watched, with what lies below
// them. /etc/rc?.d and /etc/rc.d/rc?.d are added as found. /run holds the Debian script's
// pid files and the run's lock, /run/lock the run's lock (where it used to be), and
// /run/lock/subsys the Red Hat script's. Not walked whole: /run changes all the time.
const char* const kSharedDirs[] = {"/etc/init.d",      "/etc/default", "/etc/sysconfig", "/etc/rc.d",
                                   "/etc/rc.d/init.d", "/run",         "/run/lock",      "/run/lock/subsys"};
// The backup of a document fetched from a URL, in the temporary directory. Not the whole
// directory: other tests make and remove their own "orvo..." entries there all the time.
const char* const kTempNames[] = {"orvodb-vkq-drovant-cluster-backup.json",
                                  "orvodb-vkq-drovant-cluster-backup.json.new"};

// A name of the tool's: its files and links name a process type (orvod, orvos) or orvodb;
// its half-written files start ".tmp-".
bool ToolName(const std::string& name) { return name.find("orvo") != std::string::npos || name.starts_with(".tmp-"); }

// One line per entry: type, mode, size, modification time and link target. Enough to see
// any write; contents are not hashed to keep the check fast.
void Note(const std::string& path, std::map<std::string, std::string>& entries) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(path, ec).string();
  entries[path] = line;
}

// dir and everything below it.
void Walk(const std::string& dir, std::map<std::string, std::string>& entries) {
  Note(dir, entries);
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) Note(it->path().string(), entries);
}

// The entries of dir that have the tool's names, each with what lies below it.
void WalkToolEntries(const std::string& dir, std::map<std::string, std::string>& entries) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (ToolName(it->path().filename().string())) Walk(it->path().string(), entries);
  }
}

// The rc?.d directories in dir.
std::vector<std::string> RcDirs(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 5 && name.starts_with("rc") && name.ends_with(".d")) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace sandbox_fixture

std::map<std::string, std::string> SnapshotToolPaths(const std::string& root) {
  using namespace sandbox_fixture;
  std::map<std::string, std::string> entries;
  for (const char* tree : kToolTrees) Walk(root + tree, entries);
  std::vector<std::string> shared;
  for (const char* dir : kSharedDirs) shared.push_back(root + dir);
  for (const char* dir : {"/etc", "/etc/rc.d"}) {
    for (const std::string& rc : RcDirs(root + dir)) shared.push_back(rc);
  }
  for (const std::string& dir : shared) WalkToolEntries(dir, entries);
  std::vector<std::string> temp_dirs = {"/tmp"};
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/' && root.empty()) temp_dirs.push_back(tmp);
  for (const std::string& dir : temp_dirs) {
    for (const char* name : kTempNames) Note(root + dir + "/" + name, entries);
  }
  return entries;
}

std::vector<std::string> HostChanges(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, line] : before) {
    const auto it = after.find(path);
    if (it == after.end()) {
      changes.push_back("host path vanished: " + path);
    } else if (it->second != line) {
      changes.push_back("host path changed: " + path + " [" + line + "] -> [" + it->second + "]");
    }
  }
  for (const auto& [path, line] : after) {
    if (!before.count(path)) changes.push_back("host path appeared: " + path);
  }
  return changes;
}

namespace sandbox_fixture {

util::Result<std::string> RunSandbox(const std::string& work, const std::string& scenario_file,
                                     const std::vector<std::string>& args) {
  util::Command command{
      {"unshare", "--mount", "--uts", "--net", "--pid", "--fork", "--mount-proc", "--propagation", "private",
       "/bin/bash", ORVO_E2E_SOURCE_DIR "/sandbox.sh", ORVO_E2E_BIN_DIR, work, scenario_file},
      util::Capture::kStdoutAndStderr,
      std::chrono::seconds(120)};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  // The sanitizer settings of a test run reach the tool run inside.
  command.pass_env = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  return util::DefaultCommandRunner().Run(command);
}

int StatusOf(const util::Error& err) {
  if (!err) return 0;
  const auto* exit = err.As<util::ExitError>();
  return exit && exit->signal() == 0 ? exit->status() : -1;
}

// Why the sandbox cannot be made on this machine, or empty when it can. Probed once.
const std::string& SandboxUnavailable() {
  static const std::string& reason = *new std::string([] {
    if (geteuid() != 0) return std::string("the sandbox needs root");
    char dir_template[] = "/tmp/orvo-e2e-probe-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return std::string("cannot make a temporary directory");
    const std::string dir = dir_template;
    std::ofstream(dir + "/probe.sh") << "true\n";
    auto [out, err] = RunSandbox(dir, dir + "/probe.sh", {});
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (err.ok()) return std::string();
    return "cannot make the namespace sandbox: " + err.Text() + ": " + out;
  }());
  return reason;
}

}  // namespace sandbox_fixture

void SandboxTest::SetUp() {
  if (const std::string& reason = sandbox_fixture::SandboxUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  work_dir_ = dir_template;
  // The service accounts write nothing here, but must be able to reach $WORK if asked to.
  chmod(work_dir_.c_str(), 0755);
  host_before_ = SnapshotToolPaths();
}

void SandboxTest::TearDown() {
  if (work_dir_.empty()) return;
  for (const std::string& change : HostChanges(host_before_, SnapshotToolPaths())) ADD_FAILURE() << change;
  if (!HasFailure()) {
    std::error_code ec;
    std::filesystem::remove_all(work_dir_, ec);
  } else {
    std::printf("kept the work directory %s\n", work_dir_.c_str());
  }
}

SandboxTest::Outcome SandboxTest::RunScenario(const std::string& name, const std::vector<std::string>& args) {
  auto [out, err] = sandbox_fixture::RunSandbox(work_dir_, ORVO_E2E_SOURCE_DIR "/scenarios/" + name, args);
  std::ifstream log(work_dir_ + "/commands.log");
  std::string commands((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (!commands.empty()) out += "\n--- commands.log ---\n" + commands;
  return {sandbox_fixture::StatusOf(err), out};
}

}  // namespace orvo::e2e
