#include "util/base/spin_wait.h"

#include <sched.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/base/chan.h"

namespace orvo::util {
namespace spin_wait_test {

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Runs f on a new thread that may run on `cpus` only (threads it starts inherit that); a
// hang is reported after a generous while, and ctest's time limit ends the test.
template <class F>
auto OnCpus(const std::vector<int>& cpus, F f) {
  auto result = std::async(std::launch::async, [&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    EXPECT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    return f();
  });
  EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
  return result.get();
}

TEST(SpinBrieflyTest, SpinsOnlyWhereTheThreadMayRunOnSeveralProcessors) {
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_FALSE(OnCpus({cpus[0]}, [] { return MayRunOnSeveralProcessors(); }));
  EXPECT_FALSE(OnCpus({cpus[0]}, [] { return SpinBriefly([] { return false; }); }));
  EXPECT_TRUE(OnCpus({cpus[0]}, [] { return SpinBriefly([] { return true; }); }));
  if (cpus.size() < 2) GTEST_SKIP() << "one allowed processor: no thread can run on several";
  EXPECT_TRUE(OnCpus({cpus[0], cpus[1]}, [] { return MayRunOnSeveralProcessors(); }));
}

// Two threads sharing one processor: every wait of a hand-over sleeps at once.
TEST(SpinBrieflyTest, ChanHandOversBetweenThreadsOnOneProcessor) {
  const int kValues = 2000;
  const int sum = OnCpus({AllowedCpus()[0]}, [&] {
    Chan<int> requests, replies;
    std::thread server([&] {
      while (std::optional<int> v = requests.Recv()) replies.Send(*v * 2);
    });
    int total = 0;
    for (int i = 1; i <= kValues; ++i) {
      requests.Send(i);
      total += replies.Recv().value_or(0);
    }
    requests.Close();
    server.join();
    return total;
  });
  EXPECT_EQ(sum, kValues * (kValues + 1));
}

}  // namespace spin_wait_test
}  // namespace orvo::util
