// Member: one replica-set member, a loosely typed key-value document read through typed
// getters with defaults. A Member is a handle: it shares its map with the replica set it
// came from, so changes through it change that replica set. Keys other than the nine known
// ones are kept untouched. Not synchronised: one task uses a member at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "hosts/host_port.h"
#include "util/base/value.h"

namespace orvo::core {

class Member {
 public:
  /// A new empty member that belongs to no replica set.
  Member();
  /// A handle over the given document (a null document reads as an empty one).
  explicit Member(std::shared_ptr<util::TextMap> doc);

  /// The shared document itself.
  const std::shared_ptr<util::TextMap>& doc() const { return doc_; }

  // Getters: the stored value when its kind is one of the accepted ones, else the default.
  std::int64_t Id() const;           // "_id", default 0
  hosts::HostPort HostPort() const;  // "host", default empty
  bool ArbiterOnly() const;          // "arbiterOnly", default false
  bool BuildIndexes() const;         // "buildIndexes", default true
  bool Hidden() const;               // "hidden", default false
  double Priority() const;           // "priority", default 1.0
  /// "tags": the stored map itself; a new empty map, belonging to nobody, by default.
  std::shared_ptr<util::TextMap> Tags() const;
  std::int64_t SlaveDelay() const;  // "slaveDelay" in seconds, default 0
  std::int64_t Votes() const;       // "votes", default 1

  // Setters store the value and return this same member so that calls chain.
  Member& SetId(std::int64_t id);
  Member& SetHostPort(const std::string& host_port);
  Member& SetArbiterOnly(bool arbiter_only);
  Member& SetPriority(double priority);
  /// Stores the given map itself, not a copy.
  Member& SetTags(std::shared_ptr<util::TextMap> tags);
  Member& SetVotes(std::int64_t votes);

  /// Rewrites the nine known keys with their getters' results in their stored kinds
  /// (native int, host:port, bool, float64, map, int64); other keys stay as they are.
  void NormalizeWithDefaults();
  /// A new member holding every key of this one (values shared), then normalised.
  Member NormalizedCopy() const;

  bool CanBecomePrimary() const;  // not hidden, not an arbiter, priority not 0
  bool IsPriorityNode() const;    // priority above 0 and not an arbiter
  bool IsArbiter() const { return ArbiterOnly(); }
  bool IsHidden() const { return Hidden(); }
  bool IsDelayed() const { return SlaveDelay() > 0; }

 private:
  util::TextMap& Doc();

  std::shared_ptr<util::TextMap> doc_;
};

}  // namespace orvo::core
