// Server commands: database commands run on a running server through the process-wide
// connection pool (global::ConnectionPool), with a deadline and with retries on a new
// connection after a connection reset, an end of file or a time-out; and the two questions
// built on them: whether a server answers (ProcessUp, "ping") and its process id (GetPid,
// from "serverStatus"). Time limits are in nanoseconds: -1 is the default of 7 seconds,
// 0 is 24 hours, anything else is used as it is. Deadlines follow the pool's clock.
// Every operation runs in the caller's thread and may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "connectionpool/seams.h"
#include "core/conn_params.h"
#include "core/session_type.h"
#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::orvoctl {

/// The limit that stands for the default of 7 seconds.
inline constexpr std::int64_t kDefaultCommandLimit = -1;
inline constexpr std::chrono::nanoseconds DefaultCommandTimeout = std::chrono::seconds(7);
inline constexpr std::chrono::nanoseconds PingTimeout = std::chrono::seconds(20);

/// RunCommandWithTimeout with the limit -1.
[[nodiscard]] util::Error RunCommand(const core::ConnParams& target, core::SessionType stype, bool failFast,
                                     const std::string& dbName, const util::Value& cmd, util::TextMap* result,
                                     bool addWriteConcern, const util::DvtContext* ctx);

/// Runs the command (a text name, a kesh::Document, or a map) on the database until it
/// succeeds, fails for good, or the deadline passes (checked before every attempt: "Timed
/// out trying to runCommandWithTimeout(dbName=<db>, cmd=<cmd>) (timeout=<limit>)"). The reply
/// goes into *result (when not null).
[[nodiscard]] util::Error RunCommandWithTimeout(const core::ConnParams& target, core::SessionType stype, bool failFast,
                                                const std::string& dbName, const util::Value& cmd,
                                                util::TextMap* result, std::int64_t limitNanos, bool addWriteConcern,
                                                const util::DvtContext* ctx);

/// The deadline for a limit, from `now`: +7 s for -1, +24 h for 0 (with a debug line),
/// +limit otherwise (a negative limit gives a deadline in the past).
connectionpool::SteadyTime getEndTime(std::int64_t limitNanos, connectionpool::SteadyTime now,
                                      const util::DvtContext* ctx);

/// Whether the command is the named one: a text equal to it, a map or ordered document
/// holding the key; anything else is not.
bool IsCommand(const util::Value& cmd, const std::string& cmdName);

/// The server's process id from serverStatus (7 seconds, fail-fast, on "admin").
[[nodiscard]] util::Result<std::int64_t> GetPid(const core::ConnParams& target, core::SessionType stype,
                                                const util::DvtContext* ctx);

/// Whether the server answers a ping (20 seconds, direct, fail-fast). No session, no
/// reachable servers or a closed session: not up, no error. An authentication failure: up.
/// Any other failure: not up, with that error.
[[nodiscard]] util::Result<bool> ProcessUp(const core::ConnParams& target, const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
