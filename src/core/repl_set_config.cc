/*
 * Answers questions about a replica set by scanning its member documents in order, wrapping each
 * in a Member handle so that missing keys read as defaults. Lookups by host ignore case, whereas
 * the primary and "only node" checks also compare host:ports exactly. ToMap renders normalised
 * copies of the members, so producing the server's document does not alter the stored ones. The
 * free functions at the end take a pointer and settle the null case before forwarding to the
 * method of the same purpose.
 */
#include "core/repl_set_config.h"

#include <algorithm>
#include <cctype>

#include "util/base/format.h"

namespace orvo::core {

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which a signed char above 127 would produce.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameIgnoringCase(const hosts::HostPort& a, const hosts::HostPort& b) { return Lower(a.text()) == Lower(b.text()); }

bool Disabled(const DisabledMembers& disabled, const hosts::HostPort& hp) {
  auto it = disabled.find(hp);
  // An entry that maps to false counts the same as no entry.
  return it != disabled.end() && it->second;
}

}  // namespace

std::vector<hosts::HostPort> ReplSetConfig::MemberHostPorts() const {
  std::vector<hosts::HostPort> out;
  out.reserve(Members.size());
  // The core:: prefix is needed because inside this struct the plain name Member means the lookup
  // method.
  for (const auto& m : Members) out.push_back(core::Member(m).HostPort());
  return out;
}

std::vector<hosts::HostPort> ReplSetConfig::VotingMembers() const {
  std::vector<hosts::HostPort> out;
  for (const auto& doc : Members) {
    core::Member m(doc);
    // A member without "votes" reads as 1 and is therefore included.
    if (m.Votes() > 0) out.push_back(m.HostPort());
  }
  return out;
}

bool ReplSetConfig::HasMember(const hosts::HostPort& hostport) const {
  return std::any_of(Members.begin(), Members.end(),
                     [&](const auto& doc) { return SameIgnoringCase(core::Member(doc).HostPort(), hostport); });
}

core::Member ReplSetConfig::Member(const hosts::HostPort& hostport) const {
  for (const auto& doc : Members) {
    core::Member m(doc);
    if (SameIgnoringCase(m.HostPort(), hostport)) return m;
  }
  return core::Member();
}

std::pair<core::Member, bool> ReplSetConfig::MemberFromId(std::int64_t id) const {
  for (const auto& doc : Members) {
    core::Member m(doc);
    // A member without "_id" reads as 0, so it matches a search for id 0.
    if (m.Id() == id) return {m, true};
  }
  return {core::Member(), false};
}

bool ReplSetConfig::IsArbiter(const hosts::HostPort& hostport) const {
  return HasMember(hostport) && Member(hostport).IsArbiter();
}

bool ReplSetConfig::IsDelayed(const hosts::HostPort& hostport) const {
  return HasMember(hostport) && Member(hostport).IsDelayed();
}

void ReplSetConfig::RemoveHostOn(const hosts::HostPort& hostport) {
  // Handles taken earlier keep a removed document alive, but changes through them no longer reach
  // this replica set.
  std::erase_if(Members, [&](const auto& doc) { return SameIgnoringCase(core::Member(doc).HostPort(), hostport); });
}

// With members a:1 (priority 0), b:1 and c:1 and target c:1, the answer is true while b:1 is
// disabled: a:1 cannot become primary and b:1 is skipped. Once b:1 is enabled it sorts lower and
// is eligible, so the answer is false.
bool ReplSetConfig::IsLowestThatCanBecomePrimary(const DisabledMembers& disabled_members,
                                                 const ConnParams& conn_params_from_config) const {
  const hosts::HostPort& target = conn_params_from_config.HostPort;
  for (const auto& doc : Members) {
    core::Member m(doc);
    const hosts::HostPort hp = m.HostPort();
    // A listed target that is hidden, an arbiter or of priority 0 is ruled out whatever the others
    // are.
    if (hp == target && !m.CanBecomePrimary()) return false;
    if (hp.LessThan(target) && !Disabled(disabled_members, hp) && m.CanBecomePrimary()) return false;
  }
  // Reached when no lower member qualifies; the target's own disabled entry then decides.
  return !Disabled(disabled_members, target);
}

bool ReplSetConfig::IsOnlyNonArbiter(const ConnParams& conn_params) const {
  // Stays false for an empty set or one made of arbiters alone, so neither counts as having a sole
  // data member.
  bool seen = false;
  for (const auto& doc : Members) {
    core::Member m(doc);
    if (m.IsArbiter()) continue;
    if (m.HostPort() != conn_params.HostPort) return false;
    seen = true;
  }
  return seen;
}

bool ReplSetConfig::IsOnlyPriorityNode(const hosts::HostPort& hp) const {
  // A host that is no member reads as an empty member with priority 1.0, so it passes this test
  // and the answer rests on the others.
  if (!Member(hp).IsPriorityNode()) return false;
  return std::none_of(Members.begin(), Members.end(), [&](const auto& doc) {
    core::Member m(doc);
    return m.HostPort() != hp && m.IsPriorityNode();
  });
}

bool ReplSetConfig::IsOnlyDataBearingNode(const hosts::HostPort& hp) const {
  if (Member(hp).IsArbiter()) return false;
  return std::none_of(Members.begin(), Members.end(), [&](const auto& doc) {
    core::Member m(doc);
    return m.HostPort() != hp && !m.IsArbiter();
  });
}

util::TextMap ReplSetConfig::ToMap() const {
  util::TextMap out;
  out["_id"] = Id;
  // Version 0 means unset and is left out of the document.
  if (Version != 0) out["version"] = util::I64{Version};
  util::List members;
  members.reserve(Members.size());
  // Each member is written with all nine known keys, defaults included, from a copy.
  for (const auto& doc : Members) members.emplace_back(core::Member(doc).NormalizedCopy().doc());
  out["members"] = std::move(members);
  out["settings"] = util::Value(Settings);
  if (Configsvr) out["configsvr"] = true;
  // A protocol version of 0 is normally left out; the force flag is what lets an explicit 0 be
  // written.
  if (ProtocolVersion != 0 || ForceProtocolVersion) out["protocolVersion"] = util::I64{ProtocolVersion};
  // The text has three outcomes: "true" and "false" write a boolean, and anything else leaves the
  // key out, which differs from writing false.
  if (WriteConcernMajorityJournalDefault == "true") out["writeConcernMajorityJournalDefault"] = true;
  if (WriteConcernMajorityJournalDefault == "false") out["writeConcernMajorityJournalDefault"] = false;
  return out;
}

std::string ReplSetConfig::String() const {
  std::string members;
  for (const auto& doc : Members) {
    core::Member m(doc);
    // Each rendered member is non-empty, so an empty string here means the first one and needs no
    // comma.
    if (!members.empty()) members += ',';
    // Tags may return a temporary map; it lives until this statement ends, after the text has been
    // built.
    members += util::Sprintf("{id:%v,HostPort:%v,ArbiterOnly:%vPriority:%v,Hidden:%v,SlaveDelay:%v,Votes:%v,Tags:%v}",
                             m.Id(), m.HostPort(), m.ArbiterOnly(), m.Priority(), m.Hidden(), m.SlaveDelay(), m.Votes(),
                             *m.Tags());
  }
  const util::TextMap no_settings;
  return util::Sprintf(
      "ReplSetConfig{id=%v,version=%v,configsvr=%v,protocolVersion=%v,forceProtocolVersion=%v,"
      "writeConcernMajorityJournalDefault=%v,members=%v,settings=%v}",
      Id, Version, Configsvr, ProtocolVersion, ForceProtocolVersion, WriteConcernMajorityJournalDefault, members,
      Settings ? *Settings : no_settings);
}

bool HasMember(const ReplSetConfig* rs, const hosts::HostPort& hostport) {
  return rs != nullptr && rs->HasMember(hostport);
}

Member MemberOf(const ReplSetConfig* rs, const hosts::HostPort& hostport) {
  return rs != nullptr ? rs->Member(hostport) : Member();
}

std::pair<Member, bool> MemberFromId(const ReplSetConfig* rs, std::int64_t id) {
  return rs != nullptr ? rs->MemberFromId(id) : std::pair<Member, bool>{Member(), false};
}

bool IsArbiter(const ReplSetConfig* rs, const hosts::HostPort& hostport) {
  return rs != nullptr && rs->IsArbiter(hostport);
}

bool IsDelayed(const ReplSetConfig* rs, const hosts::HostPort& hostport) {
  return rs != nullptr && rs->IsDelayed(hostport);
}

bool IsLowestThatCanBecomePrimary(const ReplSetConfig* rs, const DisabledMembers& disabled_members,
                                  const ConnParams& conn_params_from_config) {
  // Unlike the other yes-or-no wrappers, an absent replica set answers true here; the || stops
  // before the null pointer is used.
  return rs == nullptr || rs->IsLowestThatCanBecomePrimary(disabled_members, conn_params_from_config);
}

bool IsOnlyNonArbiter(const ReplSetConfig* rs, const ConnParams& conn_params) {
  return rs != nullptr && rs->IsOnlyNonArbiter(conn_params);
}

bool IsOnlyPriorityNode(const ReplSetConfig* rs, const hosts::HostPort& hp) {
  return rs != nullptr && rs->IsOnlyPriorityNode(hp);
}

bool IsOnlyDataBearingNode(const ReplSetConfig* rs, const hosts::HostPort& hp) {
  return rs != nullptr && rs->IsOnlyDataBearingNode(hp);
}

}  // namespace orvo::core
