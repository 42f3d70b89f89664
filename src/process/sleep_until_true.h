// SleepUntilTrue2: calls a condition until it holds or a time limit passes, sleeping
// between calls; and Sleeper, the clock-and-sleep seam it waits through, which tests
// replace with a fake clock. Thread-safe as far as the condition and the sleeper are.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::process {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  /// A monotonic clock.
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
};

/// The steady clock and a sleeping thread; immortal, usable from any thread.
Sleeper& SystemSleeper();

/// What the condition answers: whether it holds, and a failure to evaluate it.
using Condition = std::function<util::Result<bool>()>;

/// Calls the condition at once and again after every sleep of sleepTime, until it gives
/// true without error (true is returned) or, after a call, more than `timeout` has passed
/// since the start. Then: false and no error when the last call gave no error; else the
/// last call's flag and the logged error "Timed out waiting for <description> to be true"
/// with the last call's error as its cause.
[[nodiscard]] util::Result<bool> SleepUntilTrue2(const std::string& description, const Condition& condition,
                                                 std::chrono::nanoseconds timeout, std::chrono::nanoseconds sleepTime,
                                                 const util::DvtContext* ctx, Sleeper& sleeper = SystemSleeper());

}  // namespace orvo::process
