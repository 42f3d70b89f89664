/*
 * Runs one database command on a server through the process-wide pool, and builds the pid lookup
 * and the up-or-down check on top of that. RunCommandWithTimeout fixes a deadline once, then
 * loops: each pass borrows a connection and hands it to a lambda that runs the command and sorts
 * the outcome into success, final error or retry. The lambda tells the loop about a retry through
 * a captured flag, because its null return also stands for success. ProcessUp depends on the
 * pool's error classes coming back recognisable, which is why a ping on a closed session is
 * returned without rewording.
 */
#include "orvoctl/server_commands.h"

#include <thread>

#include "connectionpool/connection_pool.h"
#include "connectionpool/dial_settings.h"
#include "connectionpool/duration_text.h"
#include "connectionpool/write_concern.h"
#include "kesh/document.h"
#include "util/base/readable_json.h"
#include "util/base/stack_trace.h"
#include "util/error_classification.h"
#include "util/nested.h"

namespace orvo::orvoctl {
namespace {

using connectionpool::SteadyTime;
using std::chrono::nanoseconds;

// Keeps the start and finish lines of frequent probes out of the log. Only the plain text "ping"
// counts, so {"ping": 1} is still logged, while serverStatus is quiet in each form that IsCommand
// knows.
bool Quiet(const util::Value& cmd) {
  const std::string* text = cmd.AsString();
  return (text != nullptr && *text == "ping") || IsCommand(cmd, "serverStatus");
}

}  // namespace

SteadyTime getEndTime(std::int64_t limitNanos, SteadyTime now, const util::DvtContext* ctx) {
  // The -1 marker has to be tested before the addition below, which would turn it into a deadline
  // one nanosecond in the past.
  if (limitNanos == kDefaultCommandLimit) return now + DefaultCommandTimeout;
  if (limitNanos == 0) {
    util::Debugf(ctx,
                 "Internal surprise: calling RunCommandWithTimeout with a timeout of 0, which means 'wait forever'. "
                 "stack trace = %v\n",
                 util::StackTrace());
    return now + std::chrono::hours(24);
  }
  // A limit such as -5 lands before now, so the caller's loop times out without making an attempt.
  return now + nanoseconds(limitNanos);
}

// Looks for the key anywhere in a map or document, not just in first place: {serverStatus: 1,
// locks: false} is both "serverStatus" and "locks".
bool IsCommand(const util::Value& cmd, const std::string& cmdName) {
  if (const util::TextMap* m = cmd.AsTextMap()) return m->count(cmdName) > 0;
  if (const auto* doc = cmd.As<kesh::Document>()) return doc->Map().count(cmdName) > 0;
  if (const std::string* text = cmd.AsString()) return *text == cmdName;
  return false;
}

util::Error RunCommand(const core::ConnParams& target, core::SessionType stype, bool failFast,
                       const std::string& dbName, const util::Value& cmd, util::TextMap* result, bool addWriteConcern,
                       const util::DvtContext* ctx) {
  return RunCommandWithTimeout(target, stype, failFast, dbName, cmd, result, kDefaultCommandLimit, addWriteConcern,
                               ctx);
}

util::Error RunCommandWithTimeout(const core::ConnParams& target, core::SessionType stype, bool failFast,
                                  const std::string& dbName, const util::Value& givenCmd, util::TextMap* result,
                                  std::int64_t limitNanos, bool addWriteConcern, const util::DvtContext* ctx) {
  std::this_thread::yield();
  // ReadableJson masks secret fields, so a command carrying a password never reaches a log
  // line or a message in clear.
  const std::string description = util::Sprintf("dbName=%v, cmd=%v", dbName, util::ReadableJson(givenCmd));
  const bool quiet = Quiet(givenCmd);
  if (!quiet) util::Debugf(ctx, "Starting RunCommand(%v) to %v ...", description, target);

  // This shared pointer keeps the pool alive for the whole call, even if the global one is
  // replaced meanwhile.
  const std::shared_ptr<connectionpool::ConnectionPool> pool = connectionpool::GlobalConnectionPool();
  auto now = [&pool] { return pool != nullptr ? pool->Now() : std::chrono::steady_clock::now(); };
  // Taken once, before the loop, so all attempts share one time budget.
  const SteadyTime deadline = getEndTime(limitNanos, now(), ctx);

  util::Value cmd = givenCmd;
  if (addWriteConcern) {
    auto [withWc, err] = connectionpool::AppendDefaultWriteConcernToCmd(givenCmd, dbName, ctx);
    if (err) {
      return util::Errorf(ctx, err, "Failed to append write concern to cmd=%v to process %v",
                          util::ReadableJson(givenCmd), target);
    }
    cmd = withWc;
  }

  // Must live outside the lambda: it separates "succeeded" from "try again", which both return
  // null.
  bool retry = false;
  auto runCommandOnConnection = [&](connectionpool::Connection& conn) -> util::Error {
    kesh::Session* session = conn.Session();
    // Each attempt gets the full limit, not what is left of it. As the deadline is checked only
    // between attempts, one begun just before it can end after it.
    if (limitNanos != kDefaultCommandLimit) {
      session->SetSyncTimeout(nanoseconds(limitNanos));
      session->SetSocketTimeout(nanoseconds(limitNanos));
    }
    util::TextMap reply;
    util::Error err = session->Run(dbName, cmd, &reply);
    // Put back before any return below, on success and failure alike, so that a later user of this
    // session does not inherit the limit.
    if (limitNanos != kDefaultCommandLimit) {
      session->SetSyncTimeout(connectionpool::DefaultDialTimeout);
      session->SetSocketTimeout(connectionpool::DefaultDialTimeout);
    }
    const std::string identity = config::authconfig::AuthInfoString(conn.IdentityUsed.get());
    if (!err) {
      // Written on success only; failed and retried attempts leave the caller's map untouched.
      if (result != nullptr) *result = reply;
      if (!quiet) {
        util::Debugf(ctx, "...Finished with runCommandWithTimeout(%v) to %v with result=%v", description, target,
                     util::ReadableJson(util::Value(reply)));
      }
      return nullptr;
    }
    // Handled before the retry cases, so a closed session ends the call. For shutdown it is the
    // expected result; for ping the error passes through unchanged because ProcessUp classifies
    // it.
    if (util::IsClosedExplicitlyErr(err)) {
      if (IsCommand(cmd, "shutdown")) return nullptr;
      if (IsCommand(cmd, "ping")) return err;
      return util::Errorf(ctx, nullptr,
                          "Connection to %v was 'Closed explicitly', generally meaning that it's down. Can't run "
                          "cmd=%v on db=%v. identityUsed=%v",
                          target, util::ReadableJson(givenCmd), dbName, identity);
    }
    // The broken connection is disposed of so that the next pass does not get it again. A reset or
    // time-out does not show whether the server had already acted, so a command can reach it more
    // than once.
    if (util::IsConnectionResetErr(err) || util::IsEofErr(err) || util::IsTimeoutErr(err)) {
      util::Debugf(ctx, "Got err=%v on %v from %v with identity = %v -- getting new session and re-trying.", err,
                   util::ReadableJson(givenCmd), target, identity);
      connectionpool::SafelyDisposeOf(conn, ctx);
      retry = true;
      return nullptr;
    }
    return util::UnLoggedErrorf(ctx, err,
                                "Error running command for runCommandWithTimeout(%v) : result=%v connection=%v "
                                "identityUsed=%v",
                                description, util::ReadableJson(util::Value(reply)), conn.String(), identity);
  };

  while (true) {
    // There is no pause between attempts beyond the yield, so this check is what ends a run of
    // repeated failures.
    if (now() >= deadline) {
      return util::Errorf(ctx, nullptr, "%v(%v) (timeout=%v)", "Timed out trying to runCommandWithTimeout", description,
                          connectionpool::DurationText(nanoseconds(limitNanos)));
    }
    std::this_thread::yield();
    retry = false;
    util::Error err = connectionpool::WithConnectionFor(pool.get(), &target, stype, failFast, dbName,
                                                        runCommandOnConnection, ctx);
    // If no connection could be had and the lambda never ran, the flag is still false and that
    // error ends the call at once.
    if (!retry) return err;
  }
}

util::Result<std::int64_t> GetPid(const core::ConnParams& target, core::SessionType stype,
                                  const util::DvtContext* ctx) {
  util::Debugf(ctx, "Getting pid from %v...", target);
  const kesh::Document cmd{
      {"serverStatus", util::Value(1)}, {"locks", util::Value(false)}, {"recordStats", util::Value(false)}};
  util::TextMap res;
  if (util::Error err = RunCommand(target, stype, true, "admin", util::Value::Of<kesh::Document>(cmd), &res, false,
                                   ctx)) {
    return {0, err};
  }
  util::Optional<std::int64_t> pid = util::IntField(res, "pid", ctx);
  // A pid that is present but unreadable and a pid that is absent give different messages.
  if (pid.err) {
    return {
        0, util::Errorf(ctx, pid.err, "Error getting pid from server status of %v, res: %v", target, util::Value(res))};
  }
  if (pid.missing) {
    return {0,
            util::Errorf(ctx, nullptr, "Did not find pid in server status of %v, res: %v", target, util::Value(res))};
  }
  return {pid.value, nullptr};
}

// A server that accepts connections but stalls is retried for the 20 seconds and then reported as
// not up, with the time-out as error.
util::Result<bool> ProcessUp(const core::ConnParams& target, const util::DvtContext* ctx) {
  util::TextMap res;
  util::Error err = RunCommandWithTimeout(target, core::DirectSession, true, "admin", util::Value("ping"), &res,
                                          PingTimeout.count(), false, ctx);
  if (!err) return {true, nullptr};
  if (util::IsNilSessionErr(err) || util::IsNoReachableServersErr(err) || util::IsClosedExplicitlyErr(err)) {
    return {false, nullptr};
  }
  // A refusal to authenticate is still an answer, so it proves that the process is running.
  if (!util::IsAuthError(err)) return {false, err};
  util::Debugf(ctx, "Returning true that the process %v is up as we received an AuthError: %v", target, err);
  return {true, nullptr};
}

}  // namespace orvo::orvoctl
