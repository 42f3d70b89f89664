// FakeSleeper: a Sleeper for tests whose clock moves only when it is asked to sleep, and
// which remembers every sleep. One fake belongs to one test thread.
#pragma once

#include <chrono>
#include <vector>

#include "process/sleep_until_true.h"

namespace orvo::process::test_support {

class FakeSleeper final : public Sleeper {
 public:
  std::chrono::steady_clock::time_point Now() override { return now; }
  void Sleep(std::chrono::nanoseconds d) override {
    sleeps.push_back(d);
    now += d;
  }
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::nanoseconds> sleeps;
};

}  // namespace orvo::process::test_support
