/*
 * Turns dotted version text into a list of integers, orders such lists, and holds the agent's own
 * version for the process. New does the parsing; InitAgentVersion runs it once on the built-in
 * text and keeps either the version or the error in one shared record. DrovantVersion goes through
 * that same step, so it also works before start-up has run, and calls Panicf if the text did not
 * parse.
 */
#include "agentversion/agent_ver.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "util/base/format.h"
#include "util/convert.h"
#include "util/dvt_context.h"

namespace orvo::agentversion {
namespace {

constexpr char kDrovantVersionText[] = "3.8.0.2108";

struct OwnVersion {
  AgentVer version;
  util::Error err;
};

// Immortal; filled once under the once flag, read-only afterwards.
OwnVersion& Own() {
  static OwnVersion& own = *new OwnVersion;
  return own;
}

}  // namespace

bool AgentVer::Equal(const AgentVer& other) const { return components == other.components; }

bool AgentVer::Less(const AgentVer& other) const {
  // 3.10 against 3.9 is settled at the second place, 10 over 9, as numbers and not as text; 3.8
  // against 3.8.0 finds no difference and falls to the lengths, 2 < 3.
  const std::size_t n = std::min(components.size(), other.components.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (components[i] != other.components[i]) return components[i] < other.components[i];
  }
  return components.size() < other.components.size();
}

bool AgentVer::Greater(const AgentVer& other) const { return !Equal(other) && other.Less(*this); }

std::string AgentVer::String() const {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(components[i]);
  }
  return out;
}

util::Result<AgentVer> New(const std::string& text) {
  AgentVer v;
  std::string_view rest = text;
  while (true) {
    const std::size_t dot = rest.find('.');
    // At the last piece dot is npos and substr takes the whole rest. A trailing dot leaves an
    // empty rest, so "3.8." goes round once more and fails on an empty piece.
    const std::string_view piece = rest.substr(0, dot);
    auto [n, err] = util::ParseInt10(piece);
    if (err) {
      return {ZeroAgentVer(),
              util::NewError(util::Sprintf("Failed to parse version component \"%v\" as an integer: %v", piece, err))};
    }
    v.components.push_back(n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {std::move(v), nullptr};
}

const AgentVer& ZeroAgentVer() {
  static const AgentVer& zero = *new AgentVer;
  return zero;
}

util::Error InitAgentVersion() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto [v, err] = New(kDrovantVersionText);
    if (err) {
      Own().err = util::NewError(util::Sprintf("Not a valid Drovant Version: %s  ; %v", kDrovantVersionText, err));
      return;
    }
    Own().version = std::move(v);
  });
  return Own().err;
}

const AgentVer& DrovantVersion() {
  if (util::Error err = InitAgentVersion()) util::Panicf(nullptr, err, "agentversion start-up failed");
  return Own().version;
}

}  // namespace orvo::agentversion
