// initscripttool: writes the server configuration file and the init script of every
// database process that the cluster configuration places on this host, for the Debian or
// the Red Hat family, and on request registers the scripts to start at boot.
// Exit status: 0 on success and for -h, 1 after any failure of the run (its message on
// standard error), 2 when the command line is rejected or start-up fails.
// The process ends through _exit: the connection pool's threads still run, and static
// destructors must not run under them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "agentversion/agent_ver.h"
#include "config/auth_args.h"
#include "config/build_choice.h"
#include "config/cluster_config.h"
#include "config/cpu_assignment.h"
#include "config/normalize.h"
#include "config/read_cluster_config.h"
#include "config/validation_this_host.h"
#include "connectionpool/connection_pool.h"
#include "dvttesting/test_options.h"
#include "global/settings.h"
#include "hosts/local_host.h"
#include "hosts/memo_resolver.h"
#include "initscripttool/boot_registration.h"
#include "initscripttool/command_line.h"
#include "initscripttool/host_processes.h"
#include "initscripttool/init_script.h"
#include "initscripttool/read_failure.h"
#include "initscripttool/run_lock.h"
#include "orvoctl/config_file_writer.h"
#include "orvoctl/server_group.h"
#include "orvoversion/bin_for_version.h"
#include "orvoversion/orvo_version.h"
#include "retriever/document_source.h"
#include "retriever/url_retriever.h"
#include "state/processargs/arg_index.h"
#include "util/base/escape_controls.h"
#include "util/base/format.h"
#include "util/base/panic.h"
#include "util/checked_program.h"
#include "util/command_runner.h"
#include "util/distros/linux_flavor.h"
#include "util/files.h"
#include "util/flag_set.h"
#include "util/foundation.h"
#include "util/list_helpers.h"
#include "util/system.h"
#include "validator/schema/schema_assets.h"
#include "validator/schema/schema_store.h"

namespace orvo::initscripttool {
namespace {

constexpr char kConfDir[] = "/etc/orvodb";
constexpr char kInitDir[] = "/etc/init.d";

[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void PrintErr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

/// A message as one line on standard error. Messages quote the document, files and helper
/// programs: their control characters are escaped as in a log line.
void PrintMessage(const std::string& message) { PrintErr(util::OneLine(message) + "\n"); }

/// The command's `abort`: the message and a newline on standard error, status 1.
[[noreturn]] void Die(const std::string& message) {
  PrintMessage(message);
  Exit(1);
}

/// A failed start-up step: its message on standard error, status 2.
void StartUpStep(const util::Error& err) {
  if (!err) return;
  PrintMessage(err.Text());
  Exit(2);
}

/// Start-up, each part after the parts it uses; returns the usage text. The host name comes
/// after the command line (HostNameStep): nothing that can wait runs before -h is answered.
std::string StartUp() {
  StartUpStep(util::CheckProcMounted());
  StartUpStep(util::InitFoundation());
  StartUpStep(orvoversion::InitOrvoVersion());
  StartUpStep(agentversion::InitAgentVersion());
  StartUpStep(util::distros::InitDistros());
  global::InitGlobal();
  StartUpStep(dvttesting::InitDvttesting());
  retriever::InitUrlRetrieverHttpClient();
  auto [schema, err] = validator::schema::PrepareClusterConfigSchema(validator::schema::NewSchemaAssets(),
                                                                     validator::schema::SystemTempDir());
  StartUpStep(err);
  validator::schema::InstallClusterConfigSchema(std::move(schema));
  return FlagsUsageMsg();
}

/// Start-up step: this host's full name, retried for about a minute when `hostname -f` fails.
void HostNameStep() { StartUpStep(hosts::InitHostname()); }

/// What one run asks of this machine more than once, asked once: its Linux flavour (for the
/// distribution and the build choice) and the resolution of each host name.
struct RunHost {
  config::BuildHost build = config::DetectOnce(config::ThisBuildHost());
  hosts::MemoResolver resolver{hosts::SystemResolver()};
};

/// `parseFlags`: returns the family, "debian" or "redhat"; every other outcome ends the process.
std::string ParseFlags(Options& options, const std::string& usage, int argc, char** argv, RunHost& host) {
  util::FlagSet& set = util::CommandLine();
  if (util::Error err = DefineOptions(set, options)) StartUpStep(err);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const util::ParsedFlags parsed = util::ParseFlags(set, arguments);
  if (parsed.err) {
    PrintMessage(parsed.err.Text());
    PrintErr("Usage of initscripttool:\n" + util::OptionList(set));
    Exit(2);
  }
  std::vector<std::string> ignored;
  for (const std::string& arg : parsed.rest) ignored.push_back(ShownArgument(arg));
  if (const std::string warning = IgnoredArgumentsWarning(ignored); !warning.empty()) PrintMessage(warning);
  if (options.help) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    Exit(0);
  }
  auto [family, err] = SettleDistribution(options.distribution, [&] { return host.build.detect_flavor(nullptr); });
  if (err) Die(err.Text());
  return family;
}

void CheckRoot(int argc, char** argv) {
  auto [user, err] = util::LookupCurrentUser();
  if (err) Die(util::Sprintf("Error determining current user: %v", err));
  if (user.username == "root") return;
  // The command line is shown whole, except a password inside a URL (of -cluster).
  Die(util::Sprintf("Must be run as root.  Try running: sudo %v",
                    SuggestedCommandLine(std::vector<std::string>(argv, argv + argc))));
}

/// Holds the run lock in `dir` until the process ends; a run that holds it already is waited for.
void TakeTheRunLock(const std::string& dir) {
  auto [fd, err] = TakeRunLock(dir, [](pid_t holder, const std::string& path) {
    PrintMessage(util::Sprintf(
        "Another run of initscripttool (%v) holds %v; waiting for it to end before reading the cluster configuration",
        holder > 0 ? util::Sprintf("pid %v", std::int64_t{holder}) : std::string("pid unknown"), path));
  });
  if (err) Die(err.Text());
  (void)fd.release();  // held until the process ends, which releases it
}

std::shared_ptr<config::ClusterConfig> ReadDocument(const retriever::DocumentSource& source, RunHost& host) {
  config::ReadSeams seams;
  seams.validation.resolver = &host.resolver;
  seams.validation.build_for_version_key = [&host](const config::ClusterConfig& doc, const std::string& key,
                                                   const util::DvtContext* ctx) {
    return config::BuildConfigForVersionKey(doc, key, ctx, host.build);
  };
  seams.expansion.resolver = &host.resolver;
  auto [values, err] = config::ReadClusterConfig(nullptr, source, nullptr, seams);
  if (err) Die(ReadFailureMessage(source, err));
  if (values.DrovantUpgradeRequested) {
    Die(
        util::Sprintf("Drovant agent version = %v is less than desired drovant agent version = %v. "
                      "Cannot continue reading in new cluster config. Please upgrade the drovant "
                      "agent package to proceed.",
                      agentversion::DrovantVersion().String(), values.DesiredDrovantVersion.String()));
  }
  // Only a URL that answers the very first request with "not modified" gives no document.
  if (!values.NewClusterConfig) {
    Die(util::Sprintf("Error reading cluster configuration: %v reported no change and gave no document",
                      source.Shown()));
  }
  return values.NewClusterConfig;
}

/// The directory, or where it is missing the nearest directory above it that exists.
std::string ExistingSelfOrParent(std::string dir) {
  for (;;) {
    auto [exists, err] = util::FileExists(dir, nullptr);
    if (err) Die(err.Text());
    if (exists || dir == "/") return dir;
    dir = dir.substr(0, std::max<std::size_t>(dir.rfind('/'), 1));
  }
}

/// Checks the two target directories, or where one is missing the directory it will be
/// made in, from / down: a directory on the way that someone else owns or may write into
/// lets them swap in a script root runs.
void CheckTargetDirectories() {
  for (const char* dir : {kConfDir, kInitDir}) {
    if (util::Error unsafe = util::CheckSafeDirectory(ExistingSelfOrParent(dir), nullptr)) Die(unsafe.Text());
  }
}

/// Makes the two target directories where they are missing (0755, whatever the umask), and
/// checks them again from / down (CheckTargetDirectories ran before anything was planned).
void MakeTargetDirectories() {
  for (const char* dir : {kConfDir, kInitDir}) {
    if (util::Error err = util::EnsureDirExists(util::FileMode{0755}, nullptr, dir)) Die(err.Text());
    if (util::Error unsafe = util::CheckSafeDirectory(dir, nullptr)) Die(unsafe.Text());
  }
}

/// What one process of this host gets written, made and checked before any file is.
struct ProcessFiles {
  std::string name;
  std::string process_type;
  std::string config_path;
  orvoctl::ConfigFileText config;
  std::string script_path;
  std::string script;
};

/// The message when no build matches: what was looked for, where, and what is there.
std::string NoBuildMessage(const std::string& process, const orvoversion::OrvoVersion& version,
                           const std::string& download_base, const orvoversion::BinDir& bin) {
  std::string message = util::Sprintf(
      "Unable to find directory with executable for process %v; looked in %v for the build of version %v with git "
      "version %v and modules %v",
      process, download_base, version.TrueName, version.GitVersion, orvoversion::ModulesText(version));
  if (bin.base_missing) {
    message += ", but that directory does not exist";
  } else if (bin.seen.empty()) {
    message += ", but that directory is empty";
  } else {
    message += util::Sprintf(", and found there: %v", util::JoinSlice(bin.seen, ", "));
  }
  // A build passed over for the ownership rule may be the one wanted: say which and why.
  bool unsafe = false;
  for (const util::Error& refused : bin.refused) {
    message += util::Sprintf("; not run: %v", refused);
    unsafe = unsafe || !refused.As<orvoversion::ProbeDeniedError>();  // that one names its own fix
  }
  if (unsafe) message += util::Sprintf("; to use such a build, %v", orvoversion::kUnsafeBuildFix);
  return message;
}

/// Everything one process of this host needs, made and checked; every failure ends the run
/// before any file is written.
/// The builds found so far, by git version and modules: processes of one version share one
/// search of the download base (each search probes every build it meets).
using FoundBuilds = std::map<std::string, orvoversion::BinDir>;

ProcessFiles PlanProcessFiles(const config::ClusterConfig& cc, const state::ProcessConfig& process,
                              const std::string& family, const std::string& download_base, FoundBuilds& builds) {
  auto [copy, err] = config::NormalizedProcessConfig(cc, process, false, nullptr);
  if (err) Die(util::Sprintf("Error normalizing configuration for process %v : %v", process.Name, err));
  if (!copy || !copy->FullVersion) {
    Die(util::Sprintf("Error normalizing configuration for process %v : no full server version", process.Name));
  }
  const orvoversion::OrvoVersion& version = *copy->FullVersion;
  const std::string file_name = FileNameOf(*copy);
  ProcessFiles files;
  files.name = copy->Name;
  files.process_type = copy->ProcessType;

  // The tree is taken once so that the pid-file option set here is the one written.
  state::processargs::ProcArgs args = copy->ProcArgs();
  bool fork = false;
  if (family == "redhat") {
    const std::string pid_file = util::Sprintf("/var/run/orvodb/%v.pid", file_name);
    if (util::Error set_err = args.SetField(state::processargs::PIDFILEPATH, util::Value(pid_file), version, nullptr)) {
      Die(util::Sprintf("Error setting pidfilepath: %v", set_err));
    }
    fork = true;
  } else if (family != "debian") {
    Die(util::Sprintf("Internal error.  Unrecognized Linux distribution: %v", family));
  }

  files.config_path = util::Sprintf("%v/%v.conf", kConfDir, file_name);
  auto [config, render_err] = orvoctl::RenderConfigFile(args, version, fork, nullptr);
  if (render_err) {
    Die(util::Sprintf("Error writing configuration file for process %v at %v : %v", copy->Name, files.config_path,
                      render_err));
  }
  files.config = std::move(config);

  std::vector<std::string> modules = version.Modules;
  std::sort(modules.begin(), modules.end());  // matched as a multiset
  const std::string build_key = version.GitVersion + "\n" + util::JoinSlice(modules, "\n");
  auto cached = builds.find(build_key);
  if (cached == builds.end()) {
    cached = builds.emplace(build_key, orvoversion::BinForVersion(version, download_base, nullptr)).first;
  }
  const orvoversion::BinDir& bin = cached->second;
  if (bin.err) Die(util::Sprintf("Error finding directory with exectuable for process %v: %v", copy->Name, bin.err));
  if (!bin.found) Die(NoBuildMessage(copy->Name, version, download_base, bin));
  const std::string program = bin.path + "/" + copy->ProcessType;
  // The script starts this program as root at every boot: it passes the rule of the probe.
  if (auto [checked, check_err] = util::CheckProgram(program); check_err) {
    Die(util::Sprintf("Refusing to write the init script of process %v: %v; %v", copy->Name, check_err,
                      orvoversion::kUnsafeBuildFix));
  }

  const std::vector<int> cores(copy->CpuAffinity.begin(), copy->CpuAffinity.end());
  auto [script, gen_err] = GenerateInitScript(family, copy->Name, copy->ProcessType, program, files.config_path, cores);
  if (gen_err) Die(gen_err.Text());
  files.script = std::move(script);
  files.script_path = util::Sprintf("%v/%v", kInitDir, file_name);
  return files;
}

/// Writes the configuration file and the init script of one process of this host, and
/// registers the script for boot when asked.
void WriteProcessFiles(const ProcessFiles& files, const orvoctl::ServerGroup& group, const std::string& family,
                       bool boot) {
  if (util::Error write_err = orvoctl::WriteConfigFile(files.config_path, files.config, group, nullptr)) {
    Die(util::Sprintf("Error writing configuration file for process %v at %v : %v", files.name, files.config_path,
                      write_err));
  }
  if (util::Error write_err = util::WriteFileAtomic(files.script_path, files.script, util::FileMode{0755},
                                                    util::ModeRule::kKeepExisting, nullptr)) {
    Die(util::Sprintf("Error writing init script at %v : %v", files.script_path, write_err));
  }
  if (!boot) return;
  auto [out, boot_err] = RegisterForBoot(util::DefaultCommandRunner(), family, files.process_type, files.name);
  if (boot_err) Die(boot_err.Text());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void Run(int argc, char** argv) {
  const std::string usage = StartUp();
  Options& options = *new Options;  // the option set keeps pointers into it for good
  RunHost& host = *new RunHost;     // immortal, like everything the run's tasks may still use
  const std::string family = ParseFlags(options, usage, argc, argv, host);
  CheckRoot(argc, argv);
  HostNameStep();
  // Two runs at once would mix two documents' files.
  TakeTheRunLock(kRunLockDir);

  // The -cluster text is read once; every later step takes this value.
  const retriever::DocumentSource source = retriever::DocumentSource::Of(options.cluster_config);
  std::shared_ptr<config::ClusterConfig> cc = ReadDocument(source, host);
  // Every file name comes from the document: refuse the lot before anything is written.
  if (util::Error err = config::CheckSafeForThisHost(*cc, hosts::LocalHost(), nullptr)) {
    Die(util::Sprintf("Refusing to write the files of this host's processes: %v", err));
  }

  CheckTargetDirectories();
  auto [download_base, base_err] = config::DownloadBaseCurrentOS(*cc, nullptr);
  if (base_err) Die(base_err.Text());

  if (util::Error err = config::RegisterAuth(*cc, nullptr)) {
    Die(util::Sprintf("Error registering authentication part of cluster configuration: %v", err));
  }
  // A server of this host gets a login only from a socket of root or of the account its
  // init script runs it as.
  global::ConnectionPool = connectionpool::ConnectionPool::NewConnectionPool(ServerUser(family));
  config::CoreAssignmentSeams core_seams;
  core_seams.resolver = &host.resolver;
  if (util::Error err = config::ExpandStage2(*cc, nullptr, core_seams)) {
    Die(util::Sprintf("Error performing second-stage expansion of the cluster configuration: %v", err));
  }

  const std::vector<ProcessPtr> mine = ProcessesOfHost(cc->Processes, hosts::LocalHost());
  // A warning on standard output as well: the quiet form (standard error dropped) must still
  // tell a run that wrote nothing from one that wrote every file.
  if (mine.empty()) util::Warnf2(nullptr, nullptr, "%v", NoProcessOfHostMessage(cc->Processes, hosts::LocalHost()));
  // Nothing is written until every process of this host has passed every check: a run
  // that stops leaves the files of the last good run, not half of a new document.
  if (options.start_on_boot && !mine.empty()) {
    if (util::Error err = CheckBootTool(family)) {
      Die(util::Sprintf("Refusing to write the files of this host's processes: %v", err));
    }
  }
  std::vector<ProcessFiles> planned;
  FoundBuilds builds;
  for (const ProcessPtr& process : mine) {
    planned.push_back(PlanProcessFiles(*cc, *process, family, download_base, builds));
  }
  orvoctl::ServerGroup group{ServerUser(family)};
  const auto with_password = std::find_if(planned.begin(), planned.end(),
                                          [](const ProcessFiles& files) { return files.config.holds_password; });
  if (with_password != planned.end()) {
    auto [found, group_err] = orvoctl::PasswordFileGroup(ServerUser(family), orvoctl::SystemAccounts(), nullptr);
    if (group_err) {
      Die(util::Sprintf("Refusing to write the configuration file of process %v at %v, which holds a password: %v",
                        with_password->name, with_password->config_path, group_err));
    }
    group = found;
  }
  MakeTargetDirectories();
  for (const ProcessFiles& files : planned) WriteProcessFiles(files, group, family, options.start_on_boot);
  Exit(0);
}

}  // namespace
}  // namespace orvo::initscripttool

int main(int argc, char** argv) {
  // First of all: a standard descriptor left closed would be taken by the next file opened
  // (the run lock), and the run's output would land in it.
  if (orvo::util::Error err = orvo::util::OpenClosedStandardDescriptors()) {
    std::fprintf(stderr, "%s\n", orvo::util::OneLine(err.Text()).c_str());
    orvo::initscripttool::Exit(2);
  }
  signal(SIGPIPE, SIG_IGN);
  // Echoed lines and the boot tool's output reach standard output as they are made.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  try {
    orvo::initscripttool::Run(argc, argv);
  } catch (const orvo::util::Panic& panic) {
    std::fprintf(stderr, "panic: %s\n\n%s\n", orvo::util::OneLine(panic.message()).c_str(), panic.stack().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panic: %s\n", orvo::util::OneLine(e.what()).c_str());
  }
  orvo::initscripttool::Exit(2);
}
