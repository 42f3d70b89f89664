/*
 * Exercises the channel from two threads: a hand-over with no buffer, a buffer of two, and closing
 * with calls in flight. Helper threads come from std::async, so each result reaches the test
 * through a future.
 */
#include "util/base/chan.h"

#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

namespace orvo::util {
namespace chan_test {

// Runs f on another thread and waits a generous while for it, so a hang fails the test
// instead of stalling it.
template <class F>
auto Within(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
  return result.get();
}

TEST(ChanTest, HandOverAndBuffered) {
  Chan<int> unbuffered;
  // With no buffer, Send returns only after a receiver took the value, so it must run beside the
  // Recv below; on this thread it would block for good.
  auto sent = std::async(std::launch::async, [&] { return unbuffered.Send(1); });
  EXPECT_EQ(unbuffered.Recv(), 1);
  EXPECT_TRUE(sent.get());

  Chan<int> buffered(2);
  EXPECT_TRUE(buffered.Send(1));
  EXPECT_TRUE(buffered.Send(2));
  EXPECT_EQ(buffered.Recv(), 1);
  EXPECT_EQ(buffered.Recv(), 2);
  // The buffer is drained, so the wait runs out and the empty result means a time-out, not a
  // closed channel.
  EXPECT_EQ(buffered.RecvFor(std::chrono::milliseconds(1)), std::nullopt);
}

TEST(ChanTest, CloseFailsPendingAndLaterOperations) {
  Chan<int> chan;
  auto pending_send = std::async(std::launch::async, [&] { return chan.Send(1); });
  Chan<int> other;
  auto pending_recv = std::async(std::launch::async, [&] { return other.Recv(); });
  // Close may run before or after the two calls start; both orders must end in failure, so the
  // test needs no synchronisation here.
  chan.Close();
  other.Close();
  EXPECT_FALSE(Within([&] { return pending_send.get(); }));
  EXPECT_EQ(Within([&] { return pending_recv.get(); }), std::nullopt);
  EXPECT_FALSE(chan.Send(2));
  EXPECT_EQ(chan.Recv(), std::nullopt);
  EXPECT_TRUE(chan.Closed());
}

}  // namespace chan_test
}  // namespace orvo::util
