// IdentityKnowledge: the identities with which the system may log in to database servers,
// in the order they were added, and per connection target the identity that last worked
// there (its preference). Identities are held by reference and never copied: a null
// reference is DoNotAuthorize (connect without logging in), a removed identity leaves a
// null entry, and "the same identity" means the same reference.
// Threads: every operation may be called from any thread; a reader-writer lock guards the
// store, and no operation holds it while it calls out of the store.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "core/conn_params.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::global::globalauth {

/// An identity held by reference; null means connecting without logging in.
using Identity = std::shared_ptr<const config::authconfig::AuthInfo>;

class IdentityKnowledge {
 public:
  /// Appends the identity unless a matching one is known: both non-null and equal in all
  /// five fields, or the same reference (two nulls included).
  void AddIdentity(Identity identity);
  /// Empties every matching entry (the list keeps its length) and forgets every
  /// preference that matches.
  void RemoveIdentity(const Identity& identity);
  /// Records the identity as the target's preference, replacing any.
  void SetPreference(const core::ConnParams& target, Identity identity);
  /// Makes the identity the preference of every target that has one; adds no targets.
  void SetEveryPreference(const Identity& identity);
  /// The target's preference; null when it has none or when its preference is null.
  Identity GetPreference(const core::ConnParams& target);
  /// Forgets every identity and every preference.
  void Clear();

  /// The identities to try on the target, in order: every "__system" entry; the target's
  /// preference unless it is null or equals NoAuthInfo; every other non-null entry that
  /// does not equal NoAuthInfo, is not "__system" and is not the preference itself (by
  /// reference); last one null entry. A new list the caller may keep.
  std::vector<Identity> IdentitiesFor(const core::ConnParams& target) const;

  /// Reads the keyfile and adds its internal system identity unless a "__system" entry
  /// with that key is known. Errors (logged): "Failed to read in keyfile at <path>",
  /// "Failed to squish contents of keyfile at <path> to base64", "Error constructing
  /// keyfile AuthInfo for keyfile at <path>"; the store is unchanged then.
  [[nodiscard]] util::Error EnsureKeyfileLoaded(const std::string& path, const util::DvtContext* ctx);

  /// "[<n> id's: <texts joined by ",">]" over the list entries, a null entry as "".
  std::string String() const;

  struct Internals {
    std::map<core::ConnParams, Identity> preferredIdentity;
    std::vector<Identity> knownIdentities;
  };
  /// A copy of the preferences and of the list, for tests.
  Internals UnsafeViewOfInternalsForTesting() const;

 private:
  // Shared side: IdentitiesFor, String and EnsureKeyfileLoaded's scan; the rest takes the
  // exclusive side.
  mutable std::shared_mutex identitiesMutex_;
  std::map<core::ConnParams, Identity> preferredIdentity_;
  std::vector<Identity> knownIdentities_;
};

/// An empty store.
std::shared_ptr<IdentityKnowledge> NewIdentityKnowledge();

/// The process-wide store; empty until the first identities are added. The reference is
/// taken afresh on every call, so a replacement (ReplaceKnownIdentities) is seen at once
/// while holders of the old store keep using it.
std::shared_ptr<IdentityKnowledge> KnownIdentities();
/// Puts a new store in place of the process-wide one, for test harnesses.
void ReplaceKnownIdentities(std::shared_ptr<IdentityKnowledge> store);

}  // namespace orvo::global::globalauth
