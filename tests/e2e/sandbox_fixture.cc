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

// The host trees that a scenario changes only through its overlays. Of /var/lib only the
// directory of the tool's default document: the rest is large and not the tool's.
const char* const kWatchedTrees[] = {"/etc", "/usr/bin", "/usr/local/bin", "/usr/local/sbin",
                                     "/var/lib/orvodb-vkq-drovant"};

// One line per entry: type, mode, size, modification time and link target. Enough to see
// any write; contents are not hashed to keep the check fast.
std::map<std::string, std::string> SnapshotHost() {
  std::map<std::string, std::string> entries;
  for (const char* root : kWatchedTrees) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      const std::string path = it->path().string();
      if (lstat(path.c_str(), &st) != 0) continue;
      std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(path, ec).string();
      entries[path] = line;
    }
  }
  return entries;
}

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
  host_before_ = sandbox_fixture::SnapshotHost();
}

void SandboxTest::TearDown() {
  if (work_dir_.empty()) return;
  const auto host_after = sandbox_fixture::SnapshotHost();
  for (const auto& [path, line] : host_before_) {
    const auto it = host_after.find(path);
    if (it == host_after.end()) {
      ADD_FAILURE() << "host path vanished: " << path;
    } else if (it->second != line) {
      ADD_FAILURE() << "host path changed: " << path << " [" << line << "] -> [" << it->second << "]";
    }
  }
  for (const auto& [path, line] : host_after) {
    if (!host_before_.count(path)) ADD_FAILURE() << "host path appeared: " << path;
  }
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
