/*
 * Checks the polling loop against a fake clock for exact call counts, sleeps, results and logging,
 * then once against the real clock. In the table only sleeping moves time, so the counts do not
 * depend on the machine's speed.
 */
#include "process/sleep_until_true.h"

#include <gtest/gtest.h>

#include <vector>

#include "process/testing/fake_sleeper.h"
#include "util/testing/log_capture.h"

namespace orvo::process {
namespace sleep_until_true_test {

using namespace std::chrono_literals;

using test_support::FakeSleeper;

TEST(SleepUntilTrue2Test, Table) {
  struct Answer {
    bool value;
    const char* err;  // null: none
  };
  struct Case {
    std::string name;
    std::vector<Answer> answers;  // the last answer repeats
    std::chrono::nanoseconds timeout;
    // With 100ms sleeps and a 1s limit, 12 calls means 11 sleeps: the elapsed 1000ms is not yet
    // over the limit, 1100ms is.
    int want_calls;
    bool want_value;
    std::string want_err;
  };
  const Case kCases[] = {
      {"true at once, no sleep", {{true, nullptr}}, 1s, 1, true, ""},
      {"true at the third call", {{false, nullptr}, {false, "x"}, {true, nullptr}}, 1s, 3, true, ""},
      // Calls at 0, 100ms, ..., 1000ms (not past the limit), 1100ms (past it).
      {"stays false", {{false, nullptr}}, 1s, 12, false, ""},
      {"error at the last call",
       {{false, "no answer"}},
       1s,
       12,
       false,
       "Timed out waiting for the thing to be true : no answer"},
      {"true with an error never holds",
       {{true, "half"}},
       1s,
       12,
       true,
       "Timed out waiting for the thing to be true : half"},
      {"an earlier error is forgotten", {{false, "early"}, {false, nullptr}}, 1s, 12, false, ""},
      {"zero limit: one more call after one sleep", {{false, nullptr}}, 0s, 2, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::test_support::LogCapture log;
    FakeSleeper sleeper;
    int calls = 0;
    auto condition = [&]() -> util::Result<bool> {
      // The index stops at the last answer, which then repeats; the list must not be empty, or
      // size() - 1 would wrap around.
      const Answer& a = c.answers[std::min<std::size_t>(static_cast<std::size_t>(calls), c.answers.size() - 1)];
      ++calls;
      return {a.value, a.err ? util::NewError(a.err) : util::Error()};
    };
    auto [value, err] = SleepUntilTrue2("the thing", condition, c.timeout, 100ms, nullptr, sleeper);
    EXPECT_EQ(calls, c.want_calls);
    // Sleeps fall only between calls, so there is one fewer than the calls, and none after the
    // last.
    EXPECT_EQ(sleeper.sleeps.size(), static_cast<std::size_t>(c.want_calls - 1));
    for (auto d : sleeper.sleeps) EXPECT_EQ(d, 100ms);
    EXPECT_EQ(value, c.want_value);
    EXPECT_EQ(err.Text(), c.want_err);
    // A returned error is logged once; a plain false or a success logs nothing.
    EXPECT_EQ(log.Messages().size(), c.want_err.empty() ? 0u : 1u);
  }
}

TEST(SleepUntilTrue2Test, SystemSleeperPolls) {
  int calls = 0;
  auto [value, err] = SleepUntilTrue2(
      "two calls",
      [&]() -> util::Result<bool> {
        // The first call gives false and the second true, so one real 1ms sleep is enough and the
        // 10s limit leaves ample room on a slow machine.
        return {++calls == 2, nullptr};
      },
      10s, 1ms, nullptr);
  EXPECT_TRUE(value);
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 2);
}

}  // namespace sleep_until_true_test
}  // namespace orvo::process
