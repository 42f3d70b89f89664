// OnDiskStorageEngine: the storage engine that a data server recorded in its data directory
// ("storage.bson", one binary document). The file is written by the server's own account and
// read here by root, so it is read with a size bound and decoded by the checking decoder.
// Stateless; safe from any thread.
#pragma once

#include <string>

#include "util/dvt_context.h"
#include "util/base/error.h"

namespace orvo::orvoctl {

/// The text at "storage.engine" of dbpath/storage.bson; "" when the file does not exist or
/// names no engine. Failures are logged and wrapped with the path.
[[nodiscard]] util::Result<std::string> OnDiskStorageEngine(const std::string& dbpath, const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
