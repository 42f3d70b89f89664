// The registries of named option values: five maps from a name to a shared value (a flag,
// an integer, a 64-bit integer, a text, a floating-point number), absent until the
// resetter "global-flags" (FlagOrFileReset) makes them empty. Nothing in this system reads
// them. Threads: as the other global settings, written and read by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "reset/reset.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::global {

extern std::optional<std::map<std::string, std::shared_ptr<bool>>> BoolFlagNamed;
extern std::optional<std::map<std::string, std::shared_ptr<int>>> IntFlagNamed;
extern std::optional<std::map<std::string, std::shared_ptr<std::int64_t>>> Int64FlagNamed;
extern std::optional<std::map<std::string, std::shared_ptr<std::string>>> StringFlagNamed;
extern std::optional<std::map<std::string, std::shared_ptr<double>>> Float64FlagNamed;

/// Replaces the five registries by new empty maps; never fails.
util::Error FlagOrFileReset(reset::TestHandle* test, util::DvtContext* ctx);

}  // namespace orvo::global
