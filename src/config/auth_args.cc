/*
 * Applies the auth section of a cluster configuration to its users: process options, the keyfile
 * on disk, the identity store and the drovant database user. IsAuthEnabled and HasKeyfile make the
 * two decisions that the other functions branch on, and they are independent of each other.
 * RegisterAuth collects identities from authInfoSystem and authInfoDrovantUser and puts them into
 * a store in a fixed order. Failures are wrapped with the step that failed and end the function at
 * once, without undoing earlier steps.
 */
#include "config/auth_args.h"

#include "global/globalauth/keyfile_auth_info.h"
#include "state/processargs/arg_index.h"
#include "util/files.h"

namespace orvo::config {

namespace processargs = state::processargs;
using authconfig::AuthInfo;

namespace {
constexpr char kAuthEnabled[] = "enabled";
}  // namespace

bool IsAuthEnabled(const ClusterConfig* cc) { return cc != nullptr && cc->Auth != nullptr && !cc->Auth->Disabled; }

// Disabled is not looked at: a disabled section with a key still has a keyfile. A caller that
// needs authentication to be on as well must also ask IsAuthEnabled.
bool HasKeyfile(const ClusterConfig* cc) { return cc != nullptr && cc->Auth != nullptr && !cc->Auth->Key.empty(); }

util::Error EnsureAuthArgs(const ClusterConfig& cc, processargs::ProcArgs args, const state::ProcessConfig& p,
                           bool windows, const util::DvtContext* ctx) {
  // The version is dereferenced just below and decides how each option is named, so a process
  // without one is turned away before args is touched.
  if (!p.FullVersion) {
    return util::Errorf(ctx, nullptr, "Process %v has no full version to name its auth options", p.Name);
  }
  const orvoversion::OrvoVersion& version = *p.FullVersion;
  if (IsAuthEnabled(&cc)) {
    // With authentication on but no key, KEY_FILE is left as it stands and not deleted; an earlier
    // "/old" survives.
    if (HasKeyfile(&cc)) {
      const std::string& path = windows ? cc.Auth->KeyfileWindows : cc.Auth->Keyfile;
      if (util::Error err = args.SetField(processargs::KEY_FILE, util::Value(path), version, ctx)) {
        return util::Errorf(ctx, err, "Error setting %v in args=%v", processargs::KEY_FILE, args.String());
      }
    }
    // Other process types get the key file but no AUTH option, and an AUTH value they already have
    // is not removed here.
    if (p.IsOrvod()) {
      if (util::Error err = args.SetField(processargs::AUTH, util::Value(kAuthEnabled), version, ctx)) {
        return util::Errorf(ctx, err, "Error setting %v to %v in args", processargs::AUTH, kAuthEnabled);
      }
    }
    return nullptr;
  }
  // Reached only with authentication off, for each process type, so options left from a time when
  // it was on do not linger.
  for (processargs::ArgIndex index : {processargs::KEY_FILE, processargs::AUTH}) {
    if (util::Error err = args.DeleteField(index, version, ctx)) {
      return util::Errorf(ctx, err, "Error deleting %v from args", index);
    }
  }
  return nullptr;
}

util::Error EnsureKeyfileIsCurrent(const ClusterConfig* cc, const util::DvtContext* ctx) {
  util::Debugf(ctx, "Ensuring keyfile current");
  // HasKeyfile also covers a null document, which createKeyFile would report as an error. Since it
  // ignores Disabled, the file is written even while authentication is off.
  if (HasKeyfile(cc)) return createKeyFile(cc, ctx);
  return nullptr;
}

util::Error createKeyFile(const ClusterConfig* cc, const util::DvtContext* ctx) {
  if (cc == nullptr) return util::Errorf(ctx, nullptr, "Cannot run createKeyFile on nil cluster config");
  if (cc->Auth == nullptr) {
    return util::Errorf(ctx, nullptr, "Cannot run createKeyFile on cluster config with nil auth config");
  }
  const std::string& path = cc->Auth->Keyfile;
  util::Infof(ctx, "Creating key file '%v'...", path);
  // Replaced in one step with exactly 0600: a failed write keeps the old key, and a file
  // that stood there with a wider mode never ends up holding the key.
  const std::string dir = util::CleanPath(path + "/..");
  // The path plus "/.." cleans to the parent, so "/a/b/keyfile" gives "/a/b". It has to exist
  // before the file can be written there.
  if (util::Error err = util::EnsureDirExistsPath(util::FileMode{0755}, ctx, dir)) {
    return util::Errorf(ctx, err, "Error trying to open keyfile %v", path);
  }
  if (util::Error err = util::WriteFileAtomic(path, cc->Auth->Key, util::FileMode{0600}, util::ModeRule::kExact, ctx)) {
    return util::Errorf(ctx, err, "Error writing to keyfile %v", path);
  }
  util::Debugf(ctx, "...key file %v created", path);
  return nullptr;
}

util::Result<std::shared_ptr<const AuthInfo>> authInfoSystem(const ClusterConfig& cc, const util::DvtContext* ctx) {
  if (cc.Auth == nullptr) return {authconfig::NoAuthInfo(), nullptr};
  return global::globalauth::KeyfileContentsAuthInfo(cc.Auth->Key, ctx);
}

util::Result<std::shared_ptr<const AuthInfo>> authInfoDrovantUser(const ClusterConfig& cc,
                                                                  const util::DvtContext* ctx) {
  if (cc.Auth == nullptr) return {authconfig::NoAuthInfo(), nullptr};
  auto [identity, err] = cc.Auth->AutoUserAuthInfo(ctx);
  if (err) return {nullptr, util::Errorf(ctx, err, "Error getting drovant user info")};
  return {identity, nullptr};
}

util::Error RegisterAuth(const ClusterConfig& cc, const util::DvtContext* ctx,
                         global::globalauth::IdentityKnowledge& store) {
  if (IsAuthEnabled(&cc)) {
    // Without a key there is no system identity to build, but the drovant user is still
    // registered.
    if (HasKeyfile(&cc)) {
      auto [system, err] = authInfoSystem(cc, ctx);
      if (err) return util::Errorf(ctx, err, "Error getting auth info for __system");
      store.AddIdentity(system);
    }
    auto [drovant, err] = authInfoDrovantUser(cc, ctx);
    if (err) return util::Errorf(ctx, err, "Error getting auth info for Drovant user");
    store.AddIdentity(drovant);
  }
  // Added whether authentication is on or off, and after the others, so the null identity comes
  // last in a fresh store. A failure above returns before this point.
  store.AddIdentity(authconfig::DoNotAuthorize);
  // The section may be null here, as authentication can be off for lack of one. The section's own
  // text leaves out the key and the password.
  const std::string section = cc.Auth ? cc.Auth->String() : "<nil>";
  util::Debugf(ctx, "Registered auth info from %v.  KnownIdentities is now %v.", section, store.String());
  return nullptr;
}

util::Error RegisterAuth(const ClusterConfig& cc, const util::DvtContext* ctx) {
  return RegisterAuth(cc, ctx, *global::globalauth::KnownIdentities());
}

// Disabled is not checked: a disabled section still yields a user. The identity picks the database
// and the kind of credentials; the roles are settled here.
util::Result<std::shared_ptr<authconfig::AuthUser>> AutoUser(const ClusterConfig& cc,
                                                             const authconfig::AuthRoles* additional_roles,
                                                             const util::DvtContext* ctx) {
  if (cc.Auth == nullptr) return {nullptr, nullptr};
  auto [identity, err] = cc.Auth->AutoUserAuthInfo(ctx);
  if (err) return {nullptr, err};
  authconfig::AuthRoles roles = authconfig::AutoUserRoles();
  if (additional_roles != nullptr) roles = authconfig::MergeAuthRoles(roles, *additional_roles);
  return identity->AuthUser(std::move(roles), ctx);
}

}  // namespace orvo::config
