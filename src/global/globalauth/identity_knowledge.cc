/*
 * Keeps a list of known identities and one preferred identity per connection target, and derives
 * from both the order in which identities are offered for a target. A single mutex guards the list
 * and the preferences together. Keyfiles feed the list: the contents are read with a size limit,
 * squished, compared with what is known, and turned into an identity only when new. The
 * process-wide store sits in a slot with its own mutex and is handed out as a shared pointer.
 */
#include "global/globalauth/identity_knowledge.h"

#include <mutex>
#include <utility>

#include "global/globalauth/keyfile_auth_info.h"
#include "util/bounded_read.h"

namespace orvo::global::globalauth {
namespace {

using config::authconfig::AuthInfo;
using config::authconfig::NoAuthInfo;

constexpr const char* kSystemUser = "__system";
// A keyfile holds at most a few KiB of key text.
constexpr std::size_t kMaxKeyfileBytes = std::size_t{1} << 20;

// Pointer equality comes first and also covers two nulls; after it, a null never matches an
// identity, and two objects match by value.
bool Matches(const Identity& a, const Identity& b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && *a == *b;
}

bool IsNoAuthInfo(const Identity& id) { return id != nullptr && *id == *NoAuthInfo(); }

}  // namespace

// The search and the insertion happen under one exclusive lock, so two threads adding equal
// identities leave a single entry.
void IdentityKnowledge::AddIdentity(Identity identity) {
  std::unique_lock lock(identitiesMutex_);
  for (const Identity& known : knownIdentities_) {
    if (Matches(known, identity)) return;
  }
  knownIdentities_.push_back(std::move(identity));
}

// A known identity is replaced by null instead of being erased, so the other entries keep their
// positions; readers have to skip nulls. Adding it again appends a new entry, as a null does not
// match it. Preferences for it are erased outright.
void IdentityKnowledge::RemoveIdentity(const Identity& identity) {
  std::unique_lock lock(identitiesMutex_);
  for (Identity& known : knownIdentities_) {
    if (Matches(known, identity)) known = nullptr;
  }
  std::erase_if(preferredIdentity_, [&](const auto& entry) { return Matches(entry.second, identity); });
}

void IdentityKnowledge::SetPreference(const core::ConnParams& target, Identity identity) {
  std::unique_lock lock(identitiesMutex_);
  preferredIdentity_[target] = std::move(identity);
}

// Changes only targets that already have a preference; with none set it does nothing.
void IdentityKnowledge::SetEveryPreference(const Identity& identity) {
  std::unique_lock lock(identitiesMutex_);
  for (auto& [target, preferred] : preferredIdentity_) preferred = identity;
}

// Null can mean that no preference is set or that null was set as the preference.
Identity IdentityKnowledge::GetPreference(const core::ConnParams& target) {
  std::unique_lock lock(identitiesMutex_);
  auto it = preferredIdentity_.find(target);
  return it == preferredIdentity_.end() ? nullptr : it->second;
}

void IdentityKnowledge::Clear() {
  std::unique_lock lock(identitiesMutex_);
  preferredIdentity_.clear();
  knownIdentities_.clear();
}

// System users come first, then the preference, then the rest in the order they were added. With
// A, S (a system user) and B known and the object B preferred, the result is S, B, A, null.
std::vector<Identity> IdentityKnowledge::IdentitiesFor(const core::ConnParams& target) const {
  std::shared_lock lock(identitiesMutex_);
  auto it = preferredIdentity_.find(target);
  const bool has_preference = it != preferredIdentity_.end();
  const Identity preferred = has_preference ? it->second : nullptr;

  std::vector<Identity> order;
  for (const Identity& id : knownIdentities_) {
    if (id != nullptr && id->User == kSystemUser) order.push_back(id);
  }
  if (preferred != nullptr && !IsNoAuthInfo(preferred)) order.push_back(preferred);
  for (const Identity& id : knownIdentities_) {
    if (id == nullptr || IsNoAuthInfo(id) || id->User == kSystemUser) continue;
    if (has_preference && id == preferred) continue;
    order.push_back(id);
  }
  // Added in every case, so the list has an entry even when nothing is known; NoAuthInfo itself is
  // left out above.
  order.push_back(nullptr);
  return order;
}

util::Error IdentityKnowledge::EnsureKeyfileLoaded(const std::string& path, const util::DvtContext* ctx) {
  auto [contents, read_err] = util::ReadBoundedFile(path, kMaxKeyfileBytes, util::FinalLink::kFollow, ctx);
  if (read_err) return util::Errorf(ctx, read_err, "Failed to read in keyfile at %v", path);
  auto [squished, squish_err] = squishToBase64(contents, ctx);
  if (squish_err) return util::Errorf(ctx, squish_err, "Failed to squish contents of keyfile at %v to base64", path);
  {
    // The inner block ends this lock before AddIdentity takes the same mutex exclusively; holding
    // it until then would block the thread on itself. AddIdentity searches again, which covers an
    // equal identity added in between.
    std::shared_lock lock(identitiesMutex_);
    for (const Identity& id : knownIdentities_) {
      if (id != nullptr && id->User == kSystemUser && id->Pwd == squished) return nullptr;
    }
  }
  util::Debugf(ctx, "Loading keyfile at %v into KnownIdentities", path);
  auto [identity, err] = KeyfileContentsAuthInfo(squished, ctx);
  if (err) return util::Errorf(ctx, err, "Error constructing keyfile AuthInfo for keyfile at %v", path);
  AddIdentity(std::move(identity));
  return nullptr;
}

// Removed identities still count here: their null entries are part of the size and of the joined
// texts.
std::string IdentityKnowledge::String() const {
  std::shared_lock lock(identitiesMutex_);
  std::string texts;
  for (std::size_t i = 0; i < knownIdentities_.size(); ++i) {
    if (i > 0) texts += ",";
    texts += config::authconfig::AuthInfoString(knownIdentities_[i].get());
  }
  return util::Sprintf("[%v id's: %v]", knownIdentities_.size(), texts);
}

IdentityKnowledge::Internals IdentityKnowledge::UnsafeViewOfInternalsForTesting() const {
  std::shared_lock lock(identitiesMutex_);
  return Internals{preferredIdentity_, knownIdentities_};
}

std::shared_ptr<IdentityKnowledge> NewIdentityKnowledge() { return std::make_shared<IdentityKnowledge>(); }

namespace {

struct KnownIdentitiesSlot {
  std::mutex mu;
  std::shared_ptr<IdentityKnowledge> store = NewIdentityKnowledge();
};

// Created on first use and never destroyed, so the store can still be reached while other static
// objects are torn down.
KnownIdentitiesSlot& Slot() {
  static KnownIdentitiesSlot& slot = *new KnownIdentitiesSlot;
  return slot;
}

}  // namespace

// The caller shares ownership, so a store it already holds stays alive after a replacement; only
// later calls see the new one.
std::shared_ptr<IdentityKnowledge> KnownIdentities() {
  KnownIdentitiesSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  return slot.store;
}

void ReplaceKnownIdentities(std::shared_ptr<IdentityKnowledge> store) {
  KnownIdentitiesSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  slot.store = std::move(store);
}

}  // namespace orvo::global::globalauth
