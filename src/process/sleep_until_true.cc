/*
 * Polls a condition on the calling thread, taking both time and sleep from the Sleeper, so a fake
 * one can run the whole loop without waiting.
 */
#include "process/sleep_until_true.h"

#include <thread>

namespace orvo::process {
namespace {

class SystemSleeperImpl final : public Sleeper {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Sleeper& SystemSleeper() {
  static Sleeper& sleeper = *new SystemSleeperImpl;
  return sleeper;
}

util::Result<bool> SleepUntilTrue2(const std::string& description, const Condition& condition,
                                   std::chrono::nanoseconds timeout, std::chrono::nanoseconds sleepTime,
                                   const util::DvtContext* ctx, Sleeper& sleeper) {
  const auto start = sleeper.Now();
  util::Result<bool> last = condition();
  // A true that comes with an error does not count, so polling goes on.
  while (!(last.value && !last.err)) {
    // The limit is tested between a call and the next sleep, so the wait can overrun it by a sleep
    // and a call.
    if (sleeper.Now() - start > timeout) break;
    sleeper.Sleep(sleepTime);
    last = condition();
  }
  if (last.value && !last.err) return {true, nullptr};
  if (!last.err) return {false, nullptr};
  return {last.value, util::Errorf(ctx, last.err, "Timed out waiting for %v to be true", description)};
}

}  // namespace orvo::process
