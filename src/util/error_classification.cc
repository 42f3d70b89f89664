/*
 * Sorts errors by their text, by a typed record or by identity. A text search also sees the
 * wording of wrapped causes, so the tests for session and server state rule out a dial's typed
 * outcome as well, and IsAuthError reads only the driver record it finds. IsEofErr alone may write
 * a log line.
 */
#include "util/error_classification.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "util/dvt_context.h"

namespace orvo::util {

namespace {
bool TextHas(const Error& err, std::string_view part) { return err && err.Text().find(part) != std::string::npos; }
bool TextHas(const ErrorNode& node, std::string_view part) { return node.Text().find(part) != std::string::npos; }
bool IsDialOutcome(const Error& err) { return err.Find<DialOutcomeError>() != nullptr; }
}  // namespace

const Error& NilSessionErr() {
  // Allocated once and not destroyed, so the reference stays valid even during program exit.
  static const Error& err = *new Error(NewError("Session is nil."));
  return err;
}

bool IsNilSessionErr(const Error& err) { return TextHas(err, "Session is nil.") && !IsDialOutcome(err); }

bool IsConnectionResetErr(const Error& err) {
  const NetOpError* op = err.As<NetOpError>();
  return op != nullptr && (op->sys_errno() == ECONNRESET || TextHas(err, "connection reset by peer"));
}

bool IsTimeoutErr(const Error& err) {
  const NetOpError* op = err.As<NetOpError>();
  return op != nullptr && op->Timeout();
}

bool IsEofErr(const Error& err) {
  if (!err) return false;
  const bool test1 = TextHas(err, "EOF");
  const bool test2 = err.SameAs(Eof());
  if (test1 != test2) {
    // Called for its log line. "unexpected EOF" comes here: the text matches, the identity does
    // not, and the answer is false.
    Errorf(nullptr, err, "Disagreement in two forms of IsEofErr.  test1=%v, test2=%v.  Using test2's value", test1,
           test2);
  }
  return test2;
}

bool IsNoReachableServersErr(const Error& err) { return TextHas(err, "no reachable servers") && !IsDialOutcome(err); }

bool IsPermissionsError(const Error& err) { return TextHas(err, "permission denied"); }

bool IsAuthError(const Error& err) {
  // An outcome can hold a driver record as its cause, so it must be ruled out before the search.
  if (!err || IsDialOutcome(err)) return false;
  const DriverError* sent = err.Find<DriverError>();
  if (sent == nullptr) return false;
  // Matching is case-sensitive: "auth" alone would miss "Authentication failed".
  return std::find(AuthErrorCodes.begin(), AuthErrorCodes.end(), sent->code()) != AuthErrorCodes.end() ||
         TextHas(*sent, "auth") || TextHas(*sent, "Authentication failed");
}

bool IsClosedExplicitlyErr(const Error& err) { return TextHas(err, "Closed explicitly") && !IsDialOutcome(err); }

}  // namespace orvo::util
