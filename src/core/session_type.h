// SessionType: the kind of session the connection pool hands out. An integer, so that it
// prints as its number and a kind outside the two defined ones can still be held (the pool
// refuses it when it dials). A plain value; usable from any thread.
#pragma once

namespace orvo::core {

using SessionType = int;

/// A session connected directly to the named server.
inline constexpr SessionType DirectSession = 1;
/// A session in the database driver's strong-consistency mode.
inline constexpr SessionType StrongSession = 2;

}  // namespace orvo::core
