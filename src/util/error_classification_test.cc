/*
 * Runs the error classifiers over tables of built errors, setting matches beside near misses such
 * as the right text in the wrong kind of error. The first table takes the errors mostly bare; the
 * second puts many of them under wrappers whose names contain "auth", where a search of the whole
 * text would go wrong. The remaining tests pin the code list, the identity of the shared
 * nil-session error and the log line written when the two end-of-file tests disagree.
 */
#include "util/error_classification.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/dvt_context.h"
#include "util/testing/log_capture.h"

namespace orvo::util {
namespace error_classification_test {

using Classifier = bool (*)(const Error&);

struct Case {
  const char* name;
  Classifier classify;
  Error err;
  bool want;
};

// err is the system error number and timeout a separate flag. Either can make a time-out: NetOp(0,
// true) does so by the flag, NetOp(EAGAIN, false) by the number alone.
Error NetOp(int err, bool timeout, const char* detail = "") {
  return Error(std::make_shared<NetOpError>("read", "tcp", "127.0.0.1:27017", err, timeout, detail));
}
Error Driver(int code, const char* text) { return Error(std::make_shared<DriverError>(code, text)); }

// Text matching is case-sensitive, so "No reachable servers" and "closed explicitly" give false.
// The reset and time-out tests need a NetOpError: plain "connection reset by peer" gives false,
// while ECONNRESET counts even with the detail "weird". For a driver record, code or text is
// enough: 9997 with "nope" and 13 with "Unauthorized" count, 13 with "unknown command" does not.
TEST(ErrorClassificationTest, Table) {
  const Case kCases[] = {
      {"nil session: null", IsNilSessionErr, nullptr, false},
      {"nil session: itself", IsNilSessionErr, NilSessionErr(), true},
      {"nil session: wrapped text", IsNilSessionErr, NewError("[1] x : Session is nil."), true},
      {"nil session: other", IsNilSessionErr, NewError("session gone"), false},

      {"reset: null", IsConnectionResetErr, nullptr, false},
      {"reset: net op 104 with other text", IsConnectionResetErr, NetOp(ECONNRESET, false, "weird"), true},
      {"reset: net op with reset text", IsConnectionResetErr, NetOp(0, false, "connection reset by peer"), true},
      {"reset: plain text", IsConnectionResetErr, NewError("connection reset by peer"), false},
      {"reset: net op refused", IsConnectionResetErr, NetOp(ECONNREFUSED, false), false},

      {"timeout: null", IsTimeoutErr, nullptr, false},
      // built as the driver builds a failed system call: the number alone
      {"timeout: net op EAGAIN", IsTimeoutErr, NetOp(EAGAIN, false), true},
      {"timeout: net op ETIMEDOUT", IsTimeoutErr, NetOp(ETIMEDOUT, false), true},
      {"timeout: net op refused", IsTimeoutErr, NetOp(ECONNREFUSED, false), false},
      {"timeout: net op deadline", IsTimeoutErr, NetOp(0, true), true},
      {"timeout: net op reset", IsTimeoutErr, NetOp(ECONNRESET, false), false},
      {"timeout: plain text", IsTimeoutErr, NewError("read tcp: i/o timeout"), false},

      {"reachable: null", IsNoReachableServersErr, nullptr, false},
      {"reachable: text", IsNoReachableServersErr, NewError("x: no reachable servers"), true},
      {"reachable: other", IsNoReachableServersErr, NewError("No reachable servers"), false},

      {"permission: null", IsPermissionsError, nullptr, false},
      {"permission: os error", IsPermissionsError, OsErr("open", "/etc/x", EACCES), true},
      {"permission: missing file", IsPermissionsError, OsErr("open", "/etc/x", ENOENT), false},

      {"auth: null", IsAuthError, nullptr, false},
      {"auth: driver 9997 neutral text", IsAuthError, Driver(9997, "nope"), true},
      {"auth: driver 12598", IsAuthError, Driver(12598, "x"), true},
      {"auth: driver other code, failed text", IsAuthError, Driver(13, "Authentication failed."), true},
      {"auth: driver other code, not authorized", IsAuthError, Driver(13, "not authorized on admin"), true},
      {"auth: driver other code, \"auth\" inside a word", IsAuthError, Driver(13, "Unauthorized"), true},
      {"auth: driver other code, neutral text", IsAuthError, Driver(13, "unknown command"), false},
      {"auth: plain capital only", IsAuthError, NewError("Authorization header"), false},
      // Only what a server sent is read; our own texts name users and hosts.
      {"auth: plain failed", IsAuthError, NewError("x: Authentication failed"), false},
      {"auth: plain neutral", IsAuthError, NewError("connection refused"), false},
      {"auth: code only counts for driver records", IsAuthError, NewError("code 9997"), false},

      {"closed: null", IsClosedExplicitlyErr, nullptr, false},
      {"closed: text", IsClosedExplicitlyErr, NewError("Closed explicitly"), true},
      {"closed: other", IsClosedExplicitlyErr, NewError("closed explicitly"), false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.classify(c.err), c.want) << c.name;
}

/// A dial's typed outcome, as the driver makes one.
class Refused final : public DialOutcomeError {
 public:
  explicit Refused(std::string text, Error cause = nullptr) : DialOutcomeError(std::move(text), std::move(cause)) {}
  std::string_view TypeName() const override { return "*test.Refused"; }
};
// The optional cause lets a row place a driver record beneath an outcome, to check that the
// outcome still decides.
Error Outcome(const std::string& text, Error cause = nullptr) {
  return Error(std::make_shared<Refused>(text, std::move(cause)));
}

// Errors reach the classifiers wrapped by the pool and the server commands, whose texts
// name the identity (authbot@admin) and the target (oauth-db1): the kinds in the chain
// decide, a dial's typed outcome first, and only a server's own record is read as text.
TEST(ErrorClassificationTest, KindsInTheChainDecideBeforeAnyText) {
  test_support::LogCapture log;
  const std::string refusal =
      "Refusing to talk to 127.0.0.1:27017: the socket that accepted this connection on port 27017 belongs to uid "
      "65534; it must belong to root or orvodb (the account that runs the server)";
  // Adds three layers: two logged ones, then an unlogged one with an empty message. The names put
  // "auth" into the full text whatever the cause is, so wrapped(NewError("x")) gives false only
  // because IsAuthError does not read that text. Code 18 is not in AuthErrorCodes; the wrapped
  // refusal counts through the record's own "Authentication failed.".
  auto wrapped = [](const Error& cause) {
    const Error dial = Errorf(nullptr, cause, "Error dialing a session for cp=oauth-db1:27017 with identity=%v",
                              "authbot@admin[8]");
    return UnLoggedErrorf(nullptr, Errorf(nullptr, dial, "Error checking out 1 connection for oauth-db1:27017"), "");
  };
  const Case kCases[] = {
      {"auth: a server's refusal, wrapped", IsAuthError, wrapped(Driver(18, "Authentication failed.")), true},
      {"auth: a server's code, wrapped", IsAuthError, wrapped(Driver(9997, "nope")), true},
      {"auth: a neutral record wrapped in names holding \"auth\"", IsAuthError, wrapped(Driver(59, "no such command")),
       false},
      {"auth: our own error naming authbot and oauth-db1", IsAuthError, wrapped(NewError("x")), false},
      {"auth: the owner refusal", IsAuthError, wrapped(Outcome(refusal)), false},
      {"auth: an outcome whose own text says so", IsAuthError, Outcome("Authentication failed"), false},
      {"auth: an outcome made from a server's record", IsAuthError,
       Outcome("tls: x", Driver(18, "Authentication failed.")), false},
      {"nil session: an outcome", IsNilSessionErr, wrapped(Outcome("Session is nil.")), false},
      {"reachable: an outcome", IsNoReachableServersErr, wrapped(Outcome("no reachable servers")), false},
      {"reachable: the driver's, wrapped", IsNoReachableServersErr, wrapped(NewError("no reachable servers")), true},
      {"closed: an outcome", IsClosedExplicitlyErr, wrapped(Outcome("Closed explicitly")), false},
  };
  // Prints the whole chain too, since the row name does not show which words a text search would
  // have met.
  for (const Case& c : kCases) EXPECT_EQ(c.classify(c.err), c.want) << c.name << ": " << c.err.Text();
  // The wrappers keep their texts and codes as before.
  const Error coded = Errorf(nullptr, WithCode(kPermissionErrorCode, NewError("denied")), "Cannot read %v", "/x");
  EXPECT_EQ(coded.Text(), "Cannot read /x : denied");
  // Errorf is given no code here, so this one comes up from the cause.
  EXPECT_EQ(coded.Code(), kPermissionErrorCode);
  // Find passes through all three layers to the concrete type, whose Text() is its own wording
  // without that of the wrappers.
  EXPECT_EQ(wrapped(Outcome(refusal)).Find<Refused>()->Text(), refusal);
}

TEST(ErrorClassificationTest, AuthErrorCodesInOrder) {
  // Compares order as well as content, so a reordered list fails too.
  EXPECT_EQ(std::vector<int>(AuthErrorCodes.begin(), AuthErrorCodes.end()),
            (std::vector<int>{12598, 14833, 15847, 16538, 15930, 15931, 15932, 12514, 9997}));
  EXPECT_EQ(NilSessionErr().Text(), "Session is nil.");
  // SameAs tests identity: both calls must give the one shared error, and equal text would not be
  // enough.
  EXPECT_TRUE(NilSessionErr().SameAs(NilSessionErr()));
}

// Two rows contain "EOF" without being the Eof() error: they must give false and log. Null returns
// early, and in the other two rows both tests agree, so those three stay silent.
TEST(ErrorClassificationTest, EofIdentityDecidesAndDisagreementIsLogged) {
  test_support::LogCapture log;

  const struct {
    const char* name;
    Error err;
    bool want;
    bool logs;
  } kCases[] = {
      {"null", nullptr, false, false},
      {"the end-of-file error", Eof(), true, false},
      {"another error reading EOF", NewError("EOF"), false, true},
      {"unexpected EOF", NewError("unexpected EOF"), false, true},
      {"neither", NewError("closed"), false, false},
  };
  for (const auto& c : kCases) {
    // Counted before the call because lines pile up over the rows; a logging row must add exactly
    // one and the others none.
    const std::size_t before = log.Lines().size();
    EXPECT_EQ(IsEofErr(c.err), c.want) << c.name;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), before + (c.logs ? 1 : 0)) << c.name;
    if (c.logs) {
      EXPECT_NE(lines.back().find("[.error]"), std::string::npos);
      // The classified error is passed to Errorf as the cause, so its own text ends the line after
      // " : ".
      EXPECT_TRUE(
          lines.back().ends_with("] Disagreement in two forms of IsEofErr.  test1=true, test2=false.  Using test2's "
                                 "value : " +
                                 c.err.Text() + "\n"))
          << lines.back();
    }
  }
}

}  // namespace error_classification_test
}  // namespace orvo::util
