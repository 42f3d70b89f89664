// The replica-set name of a process as the lookups read it: its REPL_SET option under its
// own full version. Pure; thread-safe on records nobody changes.
#pragma once

#include <string>

#include "state/process_config.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::config {

/// The option's value, whether it is missing, and the read failure; a process without a
/// full version cannot name its options and fails the read.
util::Optional<std::string> ReplSetArg(const state::ProcessConfig& p, const util::DvtContext* ctx);

}  // namespace orvo::config
