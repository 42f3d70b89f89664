// The process-wide logger through which every log-and-error operation of DvtContext logs,
// and the reader-writer lock that guards it: logging holds the read side for the logger
// call, installing a logger takes the write side. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pelkin/appender.h"
#include "pelkin/logger.h"

namespace orvo::util {

/// The default logger: no prefix, one file appender on standard error, StripDirs 2, no
/// filters; every level is written.
std::shared_ptr<const pelkin::Logger> DefaultDrovantLogger();

/// Replaces the logger (null means the default) and the rolling appenders a host program
/// logs through. Waits for
/// logging in progress. Must not be called from inside WithDrovantLogger.
void SetDrovantLogger(std::shared_ptr<const pelkin::Logger> logger,
                      std::vector<std::shared_ptr<pelkin::Appender>> rolling_appenders);

/// Runs the action with the logger while holding the read side of the logging lock; the
/// lock is released also when the action throws.
void WithDrovantLogger(const std::function<void(const pelkin::Logger&)>& action);

/// Start-up of the context: the record of messages logged once, the context's file among
/// the logger's ignored file names, the default logger.
void InitDvtContext();

}  // namespace orvo::util
