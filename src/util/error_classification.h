// Error classification: fixed tests on an error that decide retries, whether a server is
// up, and permission failures. Each takes an error that may be null (giving false). A dial's
// typed outcome (DialOutcomeError anywhere in the chain) is told apart by its kind before
// any text is read: it is no login failure and no server that is down. Pure functions over
// immutable errors; thread-safe.
#pragma once

#include <array>

#include "util/base/error.h"

namespace orvo::util {

/// Database server error codes that mean an authentication failure.
inline constexpr std::array<int, 9> AuthErrorCodes = {12598, 14833, 15847, 16538, 15930, 15931, 15932, 12514, 9997};

/// The process-wide error "Session is nil.".
const Error& NilSessionErr();

/// The text contains "Session is nil."; never for a dial's typed outcome.
bool IsNilSessionErr(const Error& err);
/// A network operation failure with system error ECONNRESET or whose text contains
/// "connection reset by peer"; no other kind of error.
bool IsConnectionResetErr(const Error& err);
/// A network operation failure that reports a time-out; no other kind of error.
bool IsTimeoutErr(const Error& err);
/// The end-of-file error itself (identity). When that and the text test ("EOF") disagree,
/// the disagreement is logged at error level.
bool IsEofErr(const Error& err);
/// The text contains "no reachable servers"; never for a dial's typed outcome.
bool IsNoReachableServersErr(const Error& err);
/// The text contains "permission denied".
bool IsPermissionsError(const Error& err);
/// A driver last-error record in the chain, what a server sent, with a code in
/// AuthErrorCodes or a text of its own that contains "auth" or "Authentication failed";
/// never for a dial's typed outcome. The text of our own errors (which names users and
/// hosts) is not read.
bool IsAuthError(const Error& err);
/// The text contains "Closed explicitly"; never for a dial's typed outcome.
bool IsClosedExplicitlyErr(const Error& err);

}  // namespace orvo::util
