// Write concerns by database: "local" gets ConservativeWriteConcern (one server), every
// other database PreferredWriteConcern ("majority"), and AppendDefaultWriteConcernToCmd
// gives a command the matching "writeConcern" element. Pure functions (they only log);
// thread-safe.
#pragma once

#include <string>

#include "kesh/session.h"
#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::connectionpool {

/// w: 1, everything else zero or empty.
const kesh::WriteConcern& ConservativeWriteConcern();
/// w: "majority", everything else zero or empty; set on every new session.
const kesh::WriteConcern& PreferredWriteConcern();

/// Conservative for exactly "local", preferred otherwise; logs the choice at debug.
kesh::WriteConcern WriteConcernFor(const std::string& db, const util::DvtContext* ctx);

/// A text command "name" becomes the ordered document {name: 1, writeConcern: {w: ...}};
/// an ordered document gets "writeConcern" as its last element; anything else (a map
/// included) is the logged error "Unrecognized cmd type <%T> cmd=<%v>".
[[nodiscard]] util::Result<util::Value> AppendDefaultWriteConcernToCmd(const util::Value& cmd, const std::string& db,
                                                                       const util::DvtContext* ctx);

}  // namespace orvo::connectionpool
