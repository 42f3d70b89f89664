// ReplSetConfig: one replica set as the cluster configuration document gives it, with the
// questions asked about it (membership, voting, primary eligibility) and its rendering as
// the replica-set document a server expects. Members are shared maps (see member.h): a
// member handed out by a lookup is this replica set's member. The operations that accept an
// absent replica set are also free functions over a pointer. Not synchronised: one task
// uses a replica set at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/conn_params.h"
#include "core/member.h"
#include "hosts/host_port.h"
#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::core {

struct ReplSetForceConfig {
  std::int64_t CurrentVersion = 0;
};
DVT_RECORD(ReplSetForceConfig, "core.ReplSetForceConfig", DVT_FIELD(CurrentVersion, "currentVersion", 0))

/// Member -> disabled; a missing entry counts as not disabled.
using DisabledMembers = std::map<hosts::HostPort, bool>;

struct ReplSetConfig {
  std::string Id;
  /// The members' documents, in document order; never null entries.
  std::vector<std::shared_ptr<util::TextMap>> Members;
  std::int64_t Version = 0;
  std::shared_ptr<ReplSetForceConfig> Force;
  bool Configsvr = false;
  std::int64_t ProtocolVersion = 0;
  bool ForceProtocolVersion = false;
  /// "true", "false" or empty: a text, not a boolean.
  std::string WriteConcernMajorityJournalDefault;
  std::shared_ptr<util::TextMap> Settings;

  /// Every member's host:port in member order (empty for a member without "host").
  std::vector<hosts::HostPort> MemberHostPorts() const;
  /// The host:port of every member with votes above 0, in member order.
  std::vector<hosts::HostPort> VotingMembers() const;
  /// Whether some member's host:port equals hostport ignoring case.
  bool HasMember(const hosts::HostPort& hostport) const;
  bool InvolvesHostOn(const hosts::HostPort& hostport) const { return HasMember(hostport); }
  /// The first member whose host:port equals hostport ignoring case; else a new empty
  /// member that belongs to no replica set.
  core::Member Member(const hosts::HostPort& hostport) const;
  /// The first member with that id and true; else a new empty member and false.
  std::pair<core::Member, bool> MemberFromId(std::int64_t id) const;
  bool IsArbiter(const hosts::HostPort& hostport) const;
  bool IsDelayed(const hosts::HostPort& hostport) const;
  /// Removes every member whose host:port equals hostport ignoring case.
  void RemoveHostOn(const hosts::HostPort& hostport);
  /// Whether the target is the lowest-sorting member that may become primary and is not
  /// disabled (exact host:port comparisons; a target that is no member may qualify).
  bool IsLowestThatCanBecomePrimary(const DisabledMembers& disabled_members,
                                    const ConnParams& conn_params_from_config) const;
  /// Whether the target names a non-arbiter member and every other member is an arbiter.
  bool IsOnlyNonArbiter(const ConnParams& conn_params) const;
  bool IsOnlyPriorityNode(const hosts::HostPort& hp) const;
  bool IsOnlyDataBearingNode(const hosts::HostPort& hp) const;
  /// The replica-set document: a new map sharing the settings map.
  util::TextMap ToMap() const;
  std::string String() const;
};
// clang-format off
DVT_RECORD(ReplSetConfig, "core.ReplSetConfig",
           DVT_FIELD(Id, "_id", 0),
           DVT_FIELD(Members, "members", 0),
           DVT_FIELD(Version, "version", 0),
           DVT_FIELD(Force, "force", util::kOmitEmpty),
           DVT_FIELD(Configsvr, "configsvr", util::kOmitEmpty),
           DVT_FIELD(ProtocolVersion, "protocolVersion", util::kOmitEmpty),
           DVT_FIELD(ForceProtocolVersion, "forceProtocolVersion", util::kOmitEmpty),
           DVT_FIELD(WriteConcernMajorityJournalDefault, "writeConcernMajorityJournalDefault", 0),
           DVT_FIELD(Settings, "settings", util::kOmitEmpty))
// clang-format on

// The operations defined for an absent replica set (rs null), with their answers for it.
bool HasMember(const ReplSetConfig* rs, const hosts::HostPort& hostport);        // false
Member MemberOf(const ReplSetConfig* rs, const hosts::HostPort& hostport);       // new member
std::pair<Member, bool> MemberFromId(const ReplSetConfig* rs, std::int64_t id);  // new, false
bool IsArbiter(const ReplSetConfig* rs, const hosts::HostPort& hostport);        // false
bool IsDelayed(const ReplSetConfig* rs, const hosts::HostPort& hostport);        // false
bool IsLowestThatCanBecomePrimary(const ReplSetConfig* rs, const DisabledMembers& disabled_members,
                                  const ConnParams& conn_params_from_config);    // true
bool IsOnlyNonArbiter(const ReplSetConfig* rs, const ConnParams& conn_params);   // false
bool IsOnlyPriorityNode(const ReplSetConfig* rs, const hosts::HostPort& hp);     // false
bool IsOnlyDataBearingNode(const ReplSetConfig* rs, const hosts::HostPort& hp);  // false

}  // namespace orvo::core
