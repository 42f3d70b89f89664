// OnDiskStorageEngine: the storage engine that a data server recorded in its data directory
// ("storage.bson", one binary document). The file is written by the server's own account and
// read here by root, so it is looked for and read with that account's rights, with a size
// bound, decoded by the checking decoder, and nothing of it but the engine's name is used;
// no message shows what it holds. Stateless; safe from any thread.
#pragma once

#include <string>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::orvoctl {

/// The text at "storage.engine" of dbpath/storage.bson; "" when the file does not exist or
/// names no engine. A dbpath that is not absolute is refused (never resolved from the
/// working directory). Failures are logged and wrapped with the path.
[[nodiscard]] util::Result<std::string> OnDiskStorageEngine(const std::string& dbpath, const util::DvtContext* ctx);

}  // namespace orvo::orvoctl
