// ProcessConfig: the paths of a process's own configuration file, its host:port and its
// connection target.
#include "hosts/local_host.h"
#include "state/orvo_conf_reader.h"
#include "state/process_config.h"
#include "state/processargs/arg_index.h"
#include "util/base/readable_json.h"
#include "util/bounded_read.h"
#include "util/convert.h"
#include "util/files.h"
#include "util/nested.h"
#include "winpath/winpath.h"

namespace orvo::state {

using util::DvtContext;
using util::Error;
using util::Errorf;
using util::Result;

namespace {

// Joined to the dbpath for a data server, and named in the fallback warnings of ConnParamsOf.
constexpr const char* kOrvodConfName = "drovant-orvod.conf";

// The caller's flag picks the separator, not the system the tool runs on. With it "C:\data\db"
// gains a backslash and the file name; without it "/data/db/" gives "/data/db/drovant-orvod.conf",
// the slash not doubled.
std::string JoinFor(bool windows, const std::string& dir, const std::string& file) {
  return windows ? winpath::Join({dir, file}) : util::JoinPath({dir, file});
}

// Workspace "/opt/base/workspace" and name r1 give "/opt/base/workspace/orvos-r1.conf". The name
// goes in as it stands; orvoConfExists tests it with IsSafeProcessName before it looks for the
// file.
std::string orvosConfFilepath(const std::string& workspace, const std::string& name, bool windows) {
  return JoinFor(windows, workspace, util::Sprintf("%v-%v.conf", "orvos", name));
}

// The port that a configuration file gives. No message shows the file's tree or a value of
// it: the server's account writes the file, which may hold what is not the tool's to print.
util::Optional<std::int64_t> FilePort(const OrvoConfArgs& conf) {
  // The key follows the version the tree was read under, not the process's own: the "key = value"
  // form comes back under the 2.4 names and is searched for "port", YAML of a 3.0.7 process for
  // "net.port".
  const std::string key = processargs::VersionSpecificName(processargs::PORT, conf.version);
  const util::Value tree(conf.args.ToMap());
  // An absent key sets the missing flag and is no error. An empty file ends here, and the caller
  // words it as "port missing from conf file".
  if (!util::MapHasNestedKey(tree, key)) return {0, true, nullptr};
  auto [value, err] = util::GetNestedValue(tree, key, nullptr);
  if (err) return {0, true, err};
  auto [port, convert_err] = util::ToInt(value);
  // The converter's error is replaced, not wrapped, because its text may carry the value. For
  // "port: many" the message names only the key, net.port.
  if (convert_err) return {0, true, util::NewError(util::Sprintf("the value under %v is not an integer", key))};
  return {port, false, nullptr};
}

}  // namespace

std::string OrvodConfFilepath(const std::string& dbpath, bool windows) {
  return JoinFor(windows, dbpath, kOrvodConfName);
}

// Stores the path that ExpectedOrvoConfPath then returns ahead of deriving one. Each failure
// returns before ConfigPath is written, so an earlier path stays. The workspace counts only for a
// router; a data server's file lies in its dbpath.
Error ProcessConfig::AssignOrvoConfig(const std::string& workspace_path, bool windows, const DvtContext* ctx) {
  if (IsOrvod()) {
    // The dbpath is looked up under the option names of the full version, so a data server without
    // one fails here whatever its args hold. A router needs no version.
    auto [version, version_err] = OptionsVersion(ctx);
    if (version_err) return version_err;
    const processargs::ProcArgs args = ProcArgs();
    auto [dbpath, missing, err] = args.Dbpath(*version, ctx);
    if (err) return Errorf(ctx, err, "Error getting dbpath from args=%v", args.String());
    if (missing) return Errorf(ctx, nullptr, "Orvod needs a dbpath (args=%v)", args.String());
    ConfigPath = OrvodConfFilepath(dbpath, windows);
    return nullptr;
  }
  if (IsOrvos()) {
    // The process name is part of the file name, so routers that share a workspace keep separate
    // files as long as their names differ.
    ConfigPath = orvosConfFilepath(workspace_path, Name, windows);
    return nullptr;
  }
  return Errorf(ctx, nullptr, "Unknown processType: %v", ProcessType);
}

// Returns the assigned path if there is one, else derives it and stores nothing, so it also works
// before AssignOrvoConfig. It has no windows flag: a derived path is joined with "/", and a
// Windows path can come only from the assignment.
Result<std::string> ProcessConfig::ExpectedOrvoConfPath(const DvtContext* ctx) const {
  if (!ConfigPath.empty()) return {ConfigPath, nullptr};
  if (IsOrvod()) {
    auto [version, version_err] = OptionsVersion(ctx);
    if (version_err) return {"", version_err};
    const processargs::ProcArgs args = ProcArgs();
    auto [dbpath, missing, err] = args.Dbpath(*version, ctx);
    if (err) return {"", Errorf(ctx, err, "Error getting dbpath from args=%v", args.String())};
    if (missing) return {"", Errorf(ctx, nullptr, "Orvod needs a dbpath (args=%v)", args.String())};
    return {util::JoinPath({dbpath, kOrvodConfName}), nullptr};
  }
  if (IsOrvos()) {
    // With an empty DownloadBase this is the relative "workspace/orvos-r1.conf", which both
    // orvoConfExists and ConnParamsFromOrvoConf turn down.
    return {orvosConfFilepath(util::JoinPath({DownloadBase, "workspace"}), Name, false), nullptr};
  }
  return {"", Errorf(ctx, nullptr, "Unknown processType : %v", ProcessType)};
}

// Answers false without an error wherever the file is not to be looked for: another process type,
// a relative path, or a router name that cannot form a file name. ConnParamsOf then uses the args.
Result<bool> ProcessConfig::orvoConfExists(const DvtContext* ctx) const {
  // Other types must leave before ExpectedOrvoConfPath, which fails for them. So a process of type
  // orvox with port 5 in its args still gets a target.
  if (!IsOrvod() && !IsOrvos()) return {false, nullptr};
  auto [path, path_err] = ExpectedOrvoConfPath(ctx);
  if (path_err) return {false, Errorf(ctx, path_err, "Failed to get orvo conf path")};
  // A relative path would be looked up from wherever the tool was started, and a name that
  // cannot form a file name could leave the workspace: neither is this process's file.
  if (path.empty() || path[0] != '/') {
    util::Debugf(ctx, "Not looking for the orvo conf of %v at the relative path %v", Name, path);
    return {false, nullptr};
  }
  // Only a router's file is named after the process; a data server's name is no part of its path
  // and is not tested.
  if (IsOrvos() && !IsSafeProcessName(Name)) {
    util::Debugf(ctx, "Not looking for the orvo conf of %#v: the name cannot form a file name", Name);
    return {false, nullptr};
  }
  auto [exists, err] = util::FileExistsForReading(path, ctx);
  // Passed on unwrapped, so that ConnParamsOf can tell a refusal, which stops the run, from a
  // failure it falls back on.
  if (err.As<util::FileRefusedError>()) return {false, err};
  if (err) return {false, util::UnLoggedErrorf(ctx, err, "Failed to determine if orvo conf exists")};
  return {exists, nullptr};
}

// An absent port is a failure here, not a flag, and its message holds the args and the whole
// record. The errors are built unlogged, which leaves logging to the caller.
Result<std::int64_t> ProcessConfig::ArgsPort(const DvtContext* ctx) const {
  const processargs::ProcArgs args = ProcArgs();
  if (!FullVersion) {
    return {0, util::UnLoggedErrorf(ctx, util::NewError(util::Sprintf("Process %v has no full version", Name)),
                                    "Error getting port from args=%v", args.String())};
  }
  auto [port, missing, err] = args.Port(*FullVersion, ctx);
  if (err) return {0, util::UnLoggedErrorf(ctx, err, "Error getting port from args=%v", args.String())};
  if (missing) {
    return {0, util::UnLoggedErrorf(ctx, nullptr,
                                    "Error getting port from args=%v : field does not exist. (in process config = %v)",
                                    args.String(), String())};
  }
  return {port, nullptr};
}

// The address with the preferred host: alias, else hostname, else the local host's name.
Result<hosts::HostPort> ProcessConfig::HostPort(const DvtContext* ctx) const {
  auto [port, err] = ArgsPort(ctx);
  if (err) return {{}, err};
  hosts::HostPort host_port = hosts::BuildHostPort(PreferredHostname(), port);
  util::DebugfOnce(ctx, "p.HostPort() = %v", host_port);
  return {host_port, nullptr};
}

// Uses Hostname alone, with nothing standing in for it: alias a1 and hostname h1 give "h1:27017"
// where HostPort gives "a1:27017", and an empty hostname gives ":27017".
Result<hosts::HostPort> ProcessConfig::MonitoringHostPort(const DvtContext* ctx) const {
  auto [port, err] = ArgsPort(ctx);
  if (err) return {{}, err};
  return {hosts::BuildHostPort(Hostname, port), nullptr};
}

Result<std::shared_ptr<core::ConnParams>> ProcessConfig::ConnParams(const DvtContext* ctx,
                                                                    hosts::Resolver& resolver) const {
  return ConnParamsOf(this, ctx, resolver);
}

// Chooses between the configuration file and the record's args. A null record gives a null target
// and no error. The file's port wins if the process is on this machine and its file can be read; a
// missing file leads quietly to the args, a failure leads there with a warning, and a refused file
// ends the call with its error.
Result<std::shared_ptr<core::ConnParams>> ProcessConfig::ConnParamsOf(const ProcessConfig* p, const DvtContext* ctx,
                                                                      hosts::Resolver& resolver) {
  if (p == nullptr) return {nullptr, nullptr};
  auto [on_host, host_err] = p->IsOnHost(hosts::LocalHost(), {}, ctx, resolver);
  if (host_err) {
    return {nullptr, Errorf(ctx, host_err, "Error determining if `%v` is on host %v", p->Name, hosts::LocalHost())};
  }
  // Decided before any look at the disk: the path of a process on another host means a file over
  // there, and the same path here could belong to a different process.
  if (!on_host) return p->ConnParamsFromArgs(ctx);
  auto [exists, exists_err] = p->orvoConfExists(ctx);
  // A way to the file that two accounts control, a FIFO, a link or a huge file where the
  // file should be: the run stops rather than carrying on past it.
  if (exists_err.As<util::FileRefusedError>()) return {nullptr, exists_err};
  if (exists_err) {
    util::Warnf(ctx, exists_err, "Defaulting to cluster config ConnParams because I could not obtain them from %s",
                kOrvodConfName);
    return p->ConnParamsFromArgs(ctx);
  }
  if (!exists) return p->ConnParamsFromArgs(ctx);
  auto [from_file, file_err] = p->ConnParamsFromOrvoConf(ctx);
  // Reading is a step of its own after the existence test, so a refusal can arise here even when
  // that test reported none.
  if (file_err.As<util::FileRefusedError>()) return {nullptr, file_err};
  if (file_err) {
    util::Warnf(ctx, file_err, "Defaulting to cluster config ConnParams because I could not obtain them from %s",
                kOrvodConfName);
    return p->ConnParamsFromArgs(ctx);
  }
  return {from_file, nullptr};
}

Result<std::shared_ptr<core::ConnParams>> ProcessConfig::ConnParamsFromArgs(const DvtContext* ctx) const {
  auto [host_port, err] = HostPort(ctx);
  if (err) {
    // HostPort's errors come unlogged, so this debug line records the cause before it is passed
    // on.
    util::Debugf(ctx, "Error computing p.ConnParams() : %v", err.Text());
    return {nullptr, err};
  }
  auto target = std::make_shared<core::ConnParams>();
  target->HostPort = host_port;
  target->Localhost = false;
  util::DebugfOnce(ctx, "p.ConnParams() = %v", util::ReadableJson(*target));
  return {target, nullptr};
}

// Only the port comes from the file; the host is still the record's preferred one. Failures are
// returned, and ConnParamsOf decides whether the args take over.
Result<std::shared_ptr<core::ConnParams>> ProcessConfig::ConnParamsFromOrvoConf(const DvtContext* ctx) const {
  auto [path, path_err] = ExpectedOrvoConfPath(ctx);
  if (path_err) return {nullptr, Errorf(ctx, path_err, "Failed to get orvo conf path")};
  // Tested again although orvoConfExists does so, because this method can be called on its own and
  // would then open a file relative to the current directory.
  if (path.empty() || path[0] != '/') {
    return {nullptr, Errorf(ctx, nullptr, "Not reading the orvo conf at the relative path %v", path)};
  }
  auto [version, version_err] = OptionsVersion(ctx);
  if (version_err) return {nullptr, version_err};
  // The version passed in counts for the YAML form only; conf.version says which names the tree
  // really uses, and FilePort goes by that.
  auto [conf, read_err] = readOrvoConfProcArgs(path, *version, ctx);
  if (read_err) return {nullptr, read_err};
  auto [port, missing, port_err] = FilePort(conf);
  if (port_err) return {nullptr, Errorf(ctx, port_err, "Failed to get port from conf file %v", path)};
  if (missing) return {nullptr, Errorf(ctx, nullptr, "port missing from conf file %v", path)};
  auto target = std::make_shared<core::ConnParams>();
  target->HostPort = hosts::BuildHostPort(PreferredHostname(), port);
  target->Localhost = false;
  return {target, nullptr};
}

}  // namespace orvo::state
