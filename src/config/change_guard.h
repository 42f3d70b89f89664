// The change guard: whether a new cluster configuration may replace the previous one in one
// step. Some combinations (a version change together with turning authentication on or off,
// several port changes in one deployment item, a config server's port, a downgrade below
// 3.2.8 from 3.3 or later, an upgrade across 3.3.0 of a cluster whose config servers are no
// replica set) are refused. Stateless: it only reads the two documents and logs; safe from
// any thread as long as no one changes the documents meanwhile.
#pragma once

#include "config/cluster_config.h"
#include "state/process_config.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// Null when `next` may replace `previous`; otherwise the logged error that names the
/// refused combination, or the failure that kept the guard from deciding. No new document is
/// always refused; no previous document is always accepted. Processes are matched by name;
/// processes added or removed are not compared.
[[nodiscard]] util::Error RejectExcessiveChange(const ClusterConfig* previous, const ClusterConfig* next,
                                                const util::DvtContext* ctx);

/// Whether the two processes' ports differ, each read from its own option tree for its own
/// full version. A port that cannot be read, or is missing, is a logged error.
util::Result<bool> portChanged(const state::ProcessConfig& first, const state::ProcessConfig& second,
                               const util::DvtContext* ctx);

}  // namespace orvo::config
