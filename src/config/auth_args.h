// Authentication of a document for the rest of the system: the key-file and authorisation
// options of a process's option tree, the identities the system may log in with (registered
// in an identity store), the shared keyfile on disk and the drovant user as a database user.
// Authentication is on when the document has an "auth" section that is not disabled; the
// document has a keyfile when that section's key is not empty. No text built here shows the
// key or a password. The document is only read; the store is locked by itself; the option
// tree given to EnsureAuthArgs belongs to the caller's task.
#pragma once

#include <memory>
#include <string>

#include "config/authconfig/auth_config.h"
#include "config/authconfig/auth_role.h"
#include "config/authconfig/auth_user.h"
#include "config/cluster_config.h"
#include "global/globalauth/identity_knowledge.h"
#include "state/process_config.h"
#include "state/processargs/proc_args.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// A document (null allowed) with an "auth" section that is not disabled.
bool IsAuthEnabled(const ClusterConfig* cc);
/// A document (null allowed) with an "auth" section whose key is not empty.
bool HasKeyfile(const ClusterConfig* cc);

/// With authentication on: KEY_FILE from "keyfile" ("keyfileWindows" when `windows`) when
/// the document has a keyfile, and AUTH "enabled" for a data server. With it off: both
/// removed. Options are named for p's FullVersion; `args` is changed in place and is
/// usually p's own tree. Stops at the first failure; options already changed stay.
[[nodiscard]] util::Error EnsureAuthArgs(const ClusterConfig& cc, state::processargs::ProcArgs args,
                                         const state::ProcessConfig& p, bool windows, const util::DvtContext* ctx);

/// Writes the key to the "keyfile" path when the document has a keyfile; else nothing.
[[nodiscard]] util::Error EnsureKeyfileIsCurrent(const ClusterConfig* cc, const util::DvtContext* ctx);
/// Writes "key", exactly, to the "keyfile" path: parents made with mode 0755, the file
/// replaced in one step and left with mode 0600 whatever stood there before.
[[nodiscard]] util::Error createKeyFile(const ClusterConfig* cc, const util::DvtContext* ctx);

/// Adds to `store`, in this order: the internal system identity of the key (authentication
/// on and a keyfile), the drovant user (authentication on), then the null identity.
/// Stops at the first failure; identities already added stay.
[[nodiscard]] util::Error RegisterAuth(const ClusterConfig& cc, const util::DvtContext* ctx,
                                       global::globalauth::IdentityKnowledge& store);
/// RegisterAuth into the process-wide store.
[[nodiscard]] util::Error RegisterAuth(const ClusterConfig& cc, const util::DvtContext* ctx);

/// The internal system identity of "key"; NoAuthInfo without a section.
util::Result<std::shared_ptr<const authconfig::AuthInfo>> authInfoSystem(const ClusterConfig& cc,
                                                                         const util::DvtContext* ctx);
/// The drovant user's identity; NoAuthInfo without a section.
util::Result<std::shared_ptr<const authconfig::AuthInfo>> authInfoDrovantUser(const ClusterConfig& cc,
                                                                              const util::DvtContext* ctx);

/// The drovant user as a database user with the five drovant grants merged with
/// `additional_roles` (null: none); null and no error without a section.
util::Result<std::shared_ptr<authconfig::AuthUser>> AutoUser(const ClusterConfig& cc,
                                                             const authconfig::AuthRoles* additional_roles,
                                                             const util::DvtContext* ctx);

}  // namespace orvo::config
