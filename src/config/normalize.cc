/*
 * Turns one process record of the cluster configuration into a completed copy, and derives the
 * download and workspace directories from the cluster's options. The copy gets its full version
 * first, because reading and writing options depends on it; then come the role flags, the
 * certificate and authentication options, the server configuration and, last, the default
 * arguments. The workspace directory is the download base plus a fixed name, and it feeds the
 * configuration step. The first failure ends the work and is returned with no record. Messages
 * that print options go through masking.
 */
#include "config/normalize.h"

#include "config/auth_args.h"
#include "config/build_choice.h"
#include "state/processargs/arg_index.h"
#include "util/base/secret_keys.h"
#include "util/base/struct_string.h"
#include "util/files.h"
#include "util/nested.h"
#include "winpath/winpath.h"

namespace orvo::config {

namespace processargs = state::processargs;

namespace {

constexpr char kDisabledSsl[] = "disabled";
constexpr char kWorkspace[] = "workspace";

/// The options section as messages show it.
util::Value ShownOptions(const ClusterConfig& cc) { return util::MaskSecrets(util::Value(cc.Options)); }

/// The stored value of an options entry as messages show it.
util::Value ShownEntry(const ClusterConfig& cc, const std::string& key) {
  auto it = cc.Options.find(key);
  // An absent key is shown as an empty value rather than treated as a failure, since this only
  // serves messages.
  return it == cc.Options.end() ? util::Value() : util::MaskedUnder(key, it->second);
}

/// Step 4: the certificate authority of the document's TLS section, for a process whose
/// TLS mode is set and not "disabled".
util::Error EnsureCaFile(const ClusterConfig& cc, state::ProcessConfig& p, bool windows, const util::DvtContext* ctx) {
  if (!cc.SSL) return nullptr;
  // The caller must have set FullVersion; NormalizedProcessConfig does so before it comes here.
  const orvoversion::OrvoVersion& version = *p.FullVersion;
  // Nothing is copied back into p afterwards, so the SetField call below relies on ProcArgs()
  // writing through to the record's own options.
  processargs::ProcArgs args = p.ProcArgs();
  auto [mode, missing, err] = args.StringArg(processargs::SSL_MODE, version, ctx);
  if (err) return util::Errorf(ctx, err, "Error getting sslMode arg from pc=%v", p.Name);
  if (missing || mode == kDisabledSsl) return nullptr;
  std::string ca;
  // On Windows the Windows path is preferred and the general path is the fallback: with
  // CAFilePathWindows empty and CAFilePath "/etc/ca.pem", the result is "/etc/ca.pem". Elsewhere
  // the Windows path is ignored. If no usable path is left, the process keeps the options it has.
  if (windows && !cc.SSL->CAFilePathWindows.empty()) {
    ca = cc.SSL->CAFilePathWindows;
  } else if (!cc.SSL->CAFilePath.empty()) {
    ca = cc.SSL->CAFilePath;
  } else {
    return nullptr;
  }
  if (util::Error set_err = args.SetField(processargs::SSL_CA_FILE, util::Value(ca), version, ctx)) {
    return util::Errorf(ctx, set_err, "Error setting sslCAFile argument on process %v", p.Name);
  }
  return nullptr;
}

/// With authentication on and a shared key, the key-file option names the file the server
/// reads its key from at start; an empty path names none, and the server would not start.
util::Error CheckKeyFilePath(const ClusterConfig& cc, const state::ProcessConfig& p, bool windows,
                             const util::DvtContext* ctx) {
  // These checks must come first, because the next line dereferences cc.Auth.
  if (!IsAuthEnabled(&cc) || !HasKeyfile(&cc)) return nullptr;
  // Only the path for the target platform counts. A filled keyfile does not stand in for an empty
  // keyfileWindows, unlike the fallback for the certificate path.
  if (!(windows ? cc.Auth->KeyfileWindows : cc.Auth->Keyfile).empty()) return nullptr;
  return util::Errorf(ctx, nullptr,
                      "Refusing to write the files of process %v: authentication is on with a shared key, but the "
                      "key file path (\"%v\" of the auth section) is empty",
                      p.Name, windows ? "keyfileWindows" : "keyfile");
}

}  // namespace

// Works on a copy and returns it, so p stays as it was, also when a step fails. The windows flag
// describes the target of the files and selects the certificate, key file and workspace paths
// together; mixing its value between steps would give one process paths for two platforms.
util::Result<std::shared_ptr<state::ProcessConfig>> NormalizedProcessConfig(const ClusterConfig& cc,
                                                                            const state::ProcessConfig& p, bool windows,
                                                                            const util::DvtContext* ctx) {
  std::shared_ptr<state::ProcessConfig> copy = p.DeepCopy(ctx);

  auto [full_version, version_err] = FullVersionForVersionKey(cc, copy->Version, ctx);
  if (version_err) {
    return {nullptr, util::Errorf(ctx, version_err, "Error finding full version for versionKey=%v", copy->Version)};
  }
  // Must stay ahead of the steps below: EnsureCaFile and SetDefaultArgs dereference this pointer,
  // and ReplSetArg refuses a process without it.
  copy->FullVersion = full_version;

  {
    auto [is_config_server, err] = copy->ComputeIsConfigServer(ctx);
    if (err) return {nullptr, util::Errorf(ctx, err, "Error determining if %v is a config server", *copy)};
    // The three role flags are worked out again from the copy, so values that p carried are
    // overwritten and cannot be stale.
    copy->IsConfigServer = is_config_server;
  }
  {
    auto [is_in_repl_set, err] = copy->ComputeIsInReplSet(ctx);
    if (err) return {nullptr, util::Errorf(ctx, err, "Error determining if %v is in a repl set", *copy)};
    copy->IsInReplSet = is_in_repl_set;
  }
  {
    auto [is_standalone, err] = copy->ComputeIsStandalone(ctx);
    if (err) return {nullptr, util::Errorf(ctx, err, "Error determining if %v is a standalone", *copy)};
    copy->IsStandalone = is_standalone;
  }

  if (util::Error err = EnsureCaFile(cc, *copy, windows, ctx)) return {nullptr, err};

  // Runs before EnsureAuthArgs so that an empty key file path is refused with a message naming the
  // setting to fill in.
  if (util::Error err = CheckKeyFilePath(cc, *copy, windows, ctx)) return {nullptr, err};
  if (util::Error err = EnsureAuthArgs(cc, copy->ProcArgs(), *copy, windows, ctx)) {
    return {nullptr, util::Errorf(ctx, err, "Error ensuring auth args")};
  }

  auto [workspace, workspace_err] = windows ? WorkspacePathWindows(cc, ctx) : WorkspacePath(cc, ctx);
  if (workspace_err) return {nullptr, util::Errorf(ctx, workspace_err, "Error getting workspacePath")};

  if (util::Error err = copy->AssignOrvoConfig(workspace, windows, ctx)) {
    return {nullptr, util::Errorf(ctx, err, "Error setting config for %v", copy->Name)};
  }

  // Defaults come last, when the certificate, authentication and workspace settings are already in
  // place.
  if (util::Error err = copy->ProcArgs().SetDefaultArgs(copy->ProcessType, *copy->FullVersion, ctx)) {
    return {nullptr, util::Errorf(ctx, err, "Error setting default arguments")};
  }
  return {copy, nullptr};
}

// Fails on three grounds, tested in this order: the option is not a string, it is absent, or it is
// not an absolute path. Only a path that passes all three is cleaned and returned.
util::Result<std::string> DownloadBase(const ClusterConfig& cc, const util::DvtContext* ctx) {
  auto [base, missing, err] = util::StringField(cc.Options, "downloadBase", ctx);
  if (err) {
    return {"", util::Errorf(ctx, err, "DownloadBase field in options must be a string, not %v",
                             ShownEntry(cc, "downloadBase"))};
  }
  if (missing) {
    return {"", util::Errorf(ctx, nullptr, "Options field=%v in config=%v does not have an entry for downloadBase",
                             ShownOptions(cc), util::ShortStructString(&cc))};
  }
  // Programs under the base are run as root and named in boot scripts: a relative base
  // would depend on the working directory of whoever runs them.
  if (base.empty() || base.front() != '/') {
    // The test for an empty string comes first because front() needs at least one character. A
    // base such as "data/orvo" also ends here, since it starts with 'd'.
    return {"", util::Errorf(ctx, nullptr, "downloadBase %v in options is not an absolute path", base)};
  }
  return {util::CleanPath(base), nullptr};
}

util::Result<std::string> DownloadBaseWindows(const ClusterConfig& cc, const util::DvtContext* ctx) {
  auto [base, missing, err] = util::StringField(cc.Options, "downloadBaseWindows", ctx);
  if (err) {
    return {"", util::Errorf(ctx, err, "DownloadBaseWindows field in options must be a string, not %v",
                             ShownEntry(cc, "downloadBaseWindows"))};
  }
  if (missing) {
    return {"",
            util::Errorf(ctx, nullptr, "Options field=%v in config=%v does not have an entry for downloadBaseWindows",
                         ShownOptions(cc), util::ShortStructString(&cc))};
  }
  // Expansion comes before cleaning, so Clean works on the final text and not on a path that is
  // still to be expanded.
  auto [expanded, expand_err] = util::ExpandPathOrFakeIt(base);
  (void)expand_err;  // never set
  return {winpath::Clean(expanded), nullptr};
}

// Reads the downloadBase option; downloadBaseWindows is not consulted on this route.
util::Result<std::string> DownloadBaseCurrentOS(const ClusterConfig& cc, const util::DvtContext* ctx) {
  return DownloadBase(cc, ctx);
}

util::Result<std::string> WorkspacePath(const ClusterConfig& cc, const util::DvtContext* ctx) {
  auto [base, err] = DownloadBase(cc, ctx);
  if (err) return {"", util::Errorf(ctx, err, "Failed to get downloadBase")};
  // A base of "/opt/orvo" gives "/opt/orvo/workspace". The base is known to be absolute here, so
  // the workspace is too.
  return {util::JoinPath({base, kWorkspace}), nullptr};
}

util::Result<std::string> WorkspacePathWindows(const ClusterConfig& cc, const util::DvtContext* ctx) {
  auto [base, err] = DownloadBaseWindows(cc, ctx);
  if (err) return {"", util::Errorf(ctx, err, "Failed to get downloadBaseWindows")};
  // Uses the Windows join, since the base has already been cleaned by the Windows rules.
  return {winpath::Join({base, kWorkspace}), nullptr};
}

util::Result<std::string> WorkspacePathCurrentOS(const ClusterConfig& cc, const util::DvtContext* ctx) {
  return WorkspacePath(cc, ctx);
}

}  // namespace orvo::config
