/*
 * Derives facts about one process from its option tree: its role, storage engine, authentication
 * and SSL modes, and the host it is reached by. Option look-ups go through ProcArgs() under the
 * names of FullVersion, so a record needs a full version before they can answer. SetProcArgs
 * replaces the tree and recomputes the stored flags with the Compute methods, which keeps both in
 * step; writing Args directly leaves the flags as they were. The comparisons of two processes
 * share ModesEqual, which reads each side under its own version.
 */
#include "state/process_config.h"

#include "hosts/local_host.h"
#include "state/processargs/arg_index.h"
#include "state/processargs/modes.h"
#include "util/base/readable_json.h"
#include "util/base/struct_string.h"
#include "util/deep_copy.h"

namespace orvo::state {

using orvoversion::OrvoVersion;
using processargs::ModeCategory;
using util::DvtContext;
using util::Error;
using util::Errorf;
using util::Result;

namespace {

// The tree as messages show it: JSON with the secrets masked.
std::string ArgsText(const processargs::ProcArgs& tree) { return util::ReadableJson(tree.Masked()); }

// Compares plain ASCII ranges, so the answer does not depend on the locale and the bytes of a
// non-ASCII letter in UTF-8 are turned down.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One side's mode and the comparison of both, with the messages of one mode category.
struct ModeMessages {
  // Takes one value, the name of the side whose mode could not be read.
  util::Fmt failure;
  // Takes four values in this order: first name, first mode, second name, second mode.
  util::Fmt debug;
};

// Each side's options are read under its own version and turned into a mode, so processes of
// different versions compare by meaning and not by option spelling. The first failure ends the
// comparison; false means "different" only when the error is null.
Result<bool> ModesEqual(const ProcessConfig& a, const ProcessConfig& b, const ModeCategory& category,
                        const ModeMessages& messages, const DvtContext* ctx) {
  processargs::Mode modes[2];
  const ProcessConfig* sides[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const ProcessConfig& side = *sides[i];
    if (!side.FullVersion) {
      return {false, util::LoggedErrMsgf(ctx, util::Level::kError, util::kNoErrorCode,
                                         util::NewError(util::Sprintf("Process %v has no full version", side.Name)),
                                         messages.failure, side.Name)};
    }
    auto [mode, err] = category.GetMode(side.IsOrvos(), side.ProcArgs(), *side.FullVersion, ctx);
    if (err)
      return {false,
              util::LoggedErrMsgf(ctx, util::Level::kError, util::kNoErrorCode, err, messages.failure, side.Name)};
    modes[i] = mode;
  }
  util::Debugf(ctx, messages.debug, a.Name, modes[0], b.Name, modes[1]);
  return {modes[0] == modes[1], nullptr};
}

}  // namespace

// The first character must be a letter or digit, which keeps out "..", ".x" and "-x"; without "/"
// or "\" in the set, a name cannot add a path component. "r1" and "a..b" pass, "../x" fails. The
// empty name is turned down before name[0] is read.
bool IsSafeProcessName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name) {
    if (!IsNameStart(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

ProcessConfig& ProcessConfig::SetName(const std::string& v) {
  Name = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetProcessType(const std::string& v) {
  ProcessType = v;
  return *this;
}
// The pointer is moved in, not the object copied: the record shares it with whoever else holds it.
ProcessConfig& ProcessConfig::SetProcessAuthInfo(std::shared_ptr<config::authconfig::ProcessAuthInfo> v) {
  ProcessAuthInfo = std::move(v);
  return *this;
}
// Stored as given, without a comparison with Args, and overwritten by the next successful
// SetProcArgs. The same holds for IsInReplSet, IsStandalone and StorageEngine.
ProcessConfig& ProcessConfig::SetIsConfigServer(bool v) {
  IsConfigServer = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetIsInReplSet(bool v) {
  IsInReplSet = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetIsStandalone(bool v) {
  IsStandalone = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetDisabled(bool v) {
  Disabled = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetStorageEngine(const std::string& v) {
  StorageEngine = v;
  return *this;
}
ProcessConfig& ProcessConfig::SetRepair(std::shared_ptr<RepairMap> v) {
  Repair = std::move(v);
  return *this;
}

// The first name that is set wins, so the result is empty only if the local host's name is.
// IsOnHost goes by Hostname alone and does not see the alias.
hosts::Host ProcessConfig::PreferredHostname() const {
  if (!Alias.empty()) return Alias;
  if (!Hostname.empty()) return Hostname;
  return hosts::LocalHost();
}

// An unset tree and an empty one both become Empty(), so callers need not test Args for null.
processargs::ProcArgs ProcessConfig::ProcArgs() const {
  if (Args && !Args->empty()) return processargs::ProcArgs(Args);
  return processargs::ProcArgs::Empty();
}

// The pointer leads into the record's own FullVersion and lasts only as long as the record holds
// that version. It is null only together with an error, so callers check the error and then
// dereference.
Result<const OrvoVersion*> ProcessConfig::OptionsVersion(const DvtContext* ctx) const {
  // Before the first expansion a record has no full version; reading options under some
  // other version's names would answer silently wrong.
  if (!FullVersion) return {nullptr, Errorf(ctx, nullptr, "Process %v has no full version", Name)};
  return {FullVersion.get(), nullptr};
}

Error ProcessConfig::SetProcArgs(const processargs::ProcArgs& tree, const DvtContext* ctx) {
  // Has to come first, because the Compute methods read Args through ProcArgs() and would
  // otherwise describe the old tree. A failure further down returns with the new tree and the
  // flags computed up to then in place, the later flags still being the old ones.
  Args = tree.ToMap();
  auto [config_server, config_err] = ComputeIsConfigServer(ctx);
  if (config_err) return Errorf(ctx, config_err, "Error computing IsConfigServer. args=%v", ArgsText(tree));
  IsConfigServer = config_server;
  auto [in_repl_set, repl_err] = ComputeIsInReplSet(ctx);
  if (repl_err) return Errorf(ctx, repl_err, "Error computing IsInReplSet. args=%v", ArgsText(tree));
  IsInReplSet = in_repl_set;
  auto [standalone, standalone_err] = ComputeIsStandalone(ctx);
  if (standalone_err) return Errorf(ctx, standalone_err, "Error computing IsStandalone. args=%v", ArgsText(tree));
  IsStandalone = standalone;
  auto [engine, engine_err] = ComputeStorageEngine(ctx);
  if (engine_err) return Errorf(ctx, engine_err, "Error computing StorageEngine. args=%v", ArgsText(tree));
  StorageEngine = engine;
  return nullptr;
}

Result<bool> ProcessConfig::ComputeIsConfigServer(const DvtContext* ctx) const {
  auto [version, err] = OptionsVersion(ctx);
  if (err) return {false, err};
  return ProcArgs().IsConfigServer(*version, ctx);
}

// The presence of the option decides; its value is not looked at.
Result<bool> ProcessConfig::ComputeIsInReplSet(const DvtContext* ctx) const {
  auto [version, version_err] = OptionsVersion(ctx);
  if (version_err) return {false, version_err};
  auto [repl_set, missing, err] = ProcArgs().StringArg(processargs::REPL_SET, *version, ctx);
  if (err) return {false, Errorf(ctx, err, "Error getting %v argument", processargs::REPL_SET)};
  return {!missing, nullptr};
}

// True for a data server with neither a replica set name nor a cluster role. Other types get false
// before the version is asked for, so they need none.
Result<bool> ProcessConfig::ComputeIsStandalone(const DvtContext* ctx) const {
  if (!IsOrvod()) return {false, nullptr};
  auto [version, version_err] = OptionsVersion(ctx);
  if (version_err) return {false, version_err};
  const processargs::ProcArgs args = ProcArgs();
  auto [repl_set, repl_missing, repl_err] = args.StringArg(processargs::REPL_SET, *version, ctx);
  if (repl_err) return {false, Errorf(ctx, repl_err, "Failed to find %v argument to %v", processargs::REPL_SET, Name)};
  if (!repl_missing) return {false, nullptr};
  // From 2.6 on the config-server and shard-server options share one key, so any cluster
  // role makes a data server non-standalone.
  auto [role, role_missing, role_err] = args.StringArg(processargs::CONFIGSVR, *version, ctx);
  if (role_err) return {false, Errorf(ctx, role_err, "Failed to find %v argument to %v", processargs::CONFIGSVR, Name)};
  // No replica set name was found above, so the absence of a role is the whole answer.
  return {role_missing, nullptr};
}

// Other types than a data server have no engine and get an empty string, even without a full
// version.
Result<std::string> ProcessConfig::ComputeStorageEngine(const DvtContext* ctx) const {
  if (!IsOrvod()) return {"", nullptr};
  auto [version, err] = OptionsVersion(ctx);
  if (err) return {"", err};
  return ProcArgs().StorageEngine(*version, ctx);
}

// Here an absent option is an error, where ComputeIsInReplSet answers false; a caller unsure of
// membership asks that one first.
Result<std::string> ProcessConfig::ReplSetId(const DvtContext* ctx) const {
  auto [version, version_err] = OptionsVersion(ctx);
  if (version_err) return {"", version_err};
  auto [id, missing, err] = ProcArgs().StringArg(processargs::REPL_SET, *version, ctx);
  if (err) return {"", Errorf(ctx, err, "Failed to find %v argument to %v", processargs::REPL_SET, Name)};
  if (missing) return {"", Errorf(ctx, nullptr, "No replSetId found")};
  return {id, nullptr};
}

// Three options are tried in turn and the first that settles it ends the search. A key file or a
// cluster auth mode counts by its presence, whatever its value; the auth option counts only as
// "enabled", so any other value gives false.
Result<bool> ProcessConfig::IsAuthEnabled(const DvtContext* ctx) const {
  auto [version, version_err] = OptionsVersion(ctx);
  if (version_err) return {false, version_err};
  const processargs::ProcArgs args = ProcArgs();
  auto [keyfile, keyfile_missing, keyfile_err] = args.StringArg(processargs::KEY_FILE, *version, ctx);
  if (keyfile_err) return {false, Errorf(ctx, keyfile_err, "Error getting keyfile argument from args")};
  if (!keyfile_missing) return {true, nullptr};
  auto [mode, mode_missing, mode_err] = args.StringArg(processargs::CLUSTER_AUTH_MODE, *version, ctx);
  if (mode_err) return {false, Errorf(ctx, mode_err, "Error getting clusterAuthMode argument from args")};
  if (!mode_missing) return {true, nullptr};
  auto [auth, auth_missing, auth_err] = args.StringArg(processargs::AUTH, *version, ctx);
  if (auth_err) return {false, Errorf(ctx, auth_err, "Error getting auth argument from args")};
  return {!auth_missing && auth == "enabled", nullptr};
}

// Only a router's answer depends on the version; a data server gets true even without one, and any
// other type is an error.
Result<bool> ProcessConfig::DoesOrvoUpgradeExit(const DvtContext* ctx) const {
  if (IsOrvod()) return {true, nullptr};
  if (IsOrvos()) {
    auto [version, err] = OptionsVersion(ctx);
    if (err) return {false, err};
    return {version->DoesOrvosUpgradeExit(), nullptr};
  }
  return {false, Errorf(ctx, nullptr, "Unknown process type: %v", ProcessType)};
}

Result<bool> ProcessConfig::IsOnHost(const hosts::Host& host, const hosts::HostEquivs& host_equivs_for_testing,
                                     const DvtContext* ctx, hosts::Resolver& resolver) const {
  // A record without a hostname counts as being on whatever host is asked about, and no name is
  // resolved for it.
  if (Hostname.empty()) return {true, nullptr};
  return hosts::AreTheseHostsTheSameMachine(Hostname, host, host_equivs_for_testing, ctx, resolver);
}

Result<bool> ProcessConfig::AuthModeEqual(const ProcessConfig& other, const DvtContext* ctx) const {
  // A local static is built once, on the first call, even with several threads; later calls share
  // it as a constant.
  static const processargs::AuthModeCategory category;
  return ModesEqual(*this, other, category,
                    {"Error getting auth mode for %v", "Auth mode for %v = %v, auth mode for %v = %v."}, ctx);
}

Result<bool> ProcessConfig::ClusterAuthModeEqual(const ProcessConfig& other, const DvtContext* ctx) const {
  static const processargs::ClusterAuthModeCategory category;
  return ModesEqual(
      *this, other, category,
      {"Error getting cluster auth mode for %v", "Cluster auth mode for %v = %v, cluster auth mode for %v = %v."}, ctx);
}

Result<bool> ProcessConfig::SslModeEqual(const ProcessConfig& other, const DvtContext* ctx) const {
  static const processargs::SslModeCategory category;
  return ModesEqual(*this, other, category,
                    {"Error getting ssl mode for %v", "Ssl mode for %v = %v, ssl mode for %v = %v."}, ctx);
}

// Null means that both the type and the name passed. The type is tested first, so a record with
// both wrong reports the type. The error is unlogged, which leaves logging to the caller.
Error ProcessConfig::CheckSafeForFileNames(const DvtContext* ctx) const {
  if (!IsOrvod() && !IsOrvos()) {
    return util::UnLoggedErrorf(ctx, nullptr, "Process %#v has the type %#v; only \"orvod\" and \"orvos\" are known",
                                Name, ProcessType);
  }
  if (!IsSafeProcessName(Name)) {
    return util::UnLoggedErrorf(
        ctx, nullptr, "Process name %#v cannot form a file name: it must match [A-Za-z0-9][A-Za-z0-9._-]*", Name);
  }
  return nullptr;
}

std::shared_ptr<ProcessConfig> ProcessConfig::DeepCopy(const DvtContext* ctx) const {
  return std::make_shared<ProcessConfig>(util::DeepCopy(*this, ctx));
}

// Gives text such as "state.ProcessConfig(Name=d, ", which ArgsPort puts into its message for a
// missing port.
std::string ProcessConfig::String() const { return util::StructString(this); }

}  // namespace orvo::state
