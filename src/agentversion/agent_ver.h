// AgentVer: the agent's own version, a dotted list of integers such as 3.8.0.2108, most
// significant first. Missing components are not zeros: 3.8 and 3.8.0 differ. Values are
// plain and immutable in use; DrovantVersion() and ZeroAgentVer() are fixed before any task
// starts and may then be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::agentversion {

struct AgentVer {
  std::vector<std::int64_t> components;

  /// The same number of components, equal in every place.
  bool Equal(const AgentVer& other) const;
  /// Place by place over the shorter length; the first difference decides, else the
  /// version with fewer components is the lesser.
  bool Less(const AgentVer& other) const;
  /// Not Equal, and other is Less than this one.
  bool Greater(const AgentVer& other) const;
  /// The components in decimal joined by "."; empty for the empty version.
  std::string String() const;
};

/// Splits at every "." and parses each piece as a decimal integer (optional sign, digits
/// only, 64 bits). The first piece that does not parse gives the empty version and
/// `Failed to parse version component "<piece>" as an integer: <parser's message>`.
/// Logs nothing; an empty text is one empty piece and fails.
[[nodiscard]] util::Result<AgentVer> New(const std::string& text);

/// The empty version (no components).
const AgentVer& ZeroAgentVer();

/// The running agent's version, 3.8.0.2108. Set by InitAgentVersion; a caller that runs
/// before it (a test) has it set on first use.
const AgentVer& DrovantVersion();

/// Start-up step of the package: parses the agent's own version text. A failure, which
/// stops start-up, reads "Not a valid Drovant Version: <text>  ; <cause>". Later calls
/// return the first outcome.
[[nodiscard]] util::Error InitAgentVersion();

}  // namespace orvo::agentversion
