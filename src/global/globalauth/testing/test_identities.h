// Test support for the identity store: the fixed test identities, the function that adds
// them to KnownIdentities, and the resetter "clearauthreg". Header-only on purpose: only
// tests and test harnesses include it, so the fixed test key and password never reach
// the command's binary. Call from a test's own thread.
#pragma once

#include <string>

#include "config/authconfig/auth_config.h"
#include "global/globalauth/identity_knowledge.h"
#include "global/globalauth/keyfile_auth_info.h"
#include "reset/reset.h"
#include "util/dvt_context.h"

namespace orvo::global::globalauth {

inline const std::string TestDrovantUser = "testuser";
inline const std::string TestDrovantPwd = "testpwd";
inline const std::string kTestKeyfileContents = "testkeyfilecontents";

/// Adds to KnownIdentities, in order: the null identity, the internal system identity of
/// the test keyfile contents, and TestDrovantUser on "admin" with TestDrovantPwd. A failure
/// to make the system identity fails the running test with "Error with making keyfile
/// contents into identity".
inline void TellDrovantAboutKeyfileForTesting(reset::TestHandle* test) {
  std::shared_ptr<IdentityKnowledge> known = KnownIdentities();
  known->AddIdentity(config::authconfig::DoNotAuthorize);
  auto [system, err] = KeyfileContentsAuthInfo(kTestKeyfileContents, nullptr);
  if (err) {
    test->Fatal("Error with making keyfile contents into identity: " + err.Text());
    return;
  }
  known->AddIdentity(system);
  known->AddIdentity(config::authconfig::NewAuthInfo(TestDrovantUser, TestDrovantPwd, "admin", "", ""));
}

/// The resetter "clearauthreg": a new empty KnownIdentities (the old store is dropped, not
/// cleared), then the test identities. Reports no error.
inline util::Error clearAuthRegistryReset(reset::TestHandle* test, util::DvtContext*) {
  ReplaceKnownIdentities(NewIdentityKnowledge());
  TellDrovantAboutKeyfileForTesting(test);
  return nullptr;
}

/// Registers "clearauthreg" for a test harness.
inline void RegisterIdentityResetter() { reset::Register("clearauthreg", clearAuthRegistryReset); }

}  // namespace orvo::global::globalauth
