#include "util/atomic_map.h"

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/base/panic.h"
#include "util/base/value.h"

namespace orvo::util {
namespace atomic_map_test {

using Map = AtomicMap<std::string, Value>;

// Runs f on another thread and waits a generous while for it, so a hang fails the test
// instead of stalling it.
template <class F>
auto Within(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
  return result.get();
}

TEST(AtomicMapTest, Operations) {
  auto map = Map::New();
  auto put = map->AtomicPut("a", 1);
  EXPECT_TRUE(put.value.IsNull());
  EXPECT_FALSE(put.thereness);
  put = map->AtomicPut("a", 2);
  EXPECT_EQ(put.value, Value(1));
  EXPECT_TRUE(put.thereness);
  EXPECT_EQ(map->AtomicLen(), 1);

  auto del = map->AtomicDelete("missing");
  EXPECT_TRUE(del.value.IsNull());
  EXPECT_FALSE(del.thereness);
  EXPECT_EQ(map->AtomicLen(), 1);
  del = map->AtomicDelete("a");
  EXPECT_EQ(del.value, Value(2));
  EXPECT_TRUE(del.thereness);
  EXPECT_FALSE(map->AtomicHasKey("a"));

  map->AtomicPut("null", nullptr);
  auto got = map->AtomicGet("null");
  EXPECT_TRUE(got.value.IsNull());
  EXPECT_TRUE(got.thereness);
  EXPECT_TRUE(map->AtomicHasKey("null"));
  EXPECT_FALSE(map->AtomicGet("none").thereness);
}

TEST(AtomicMapTest, Update) {
  auto map = Map::New();
  auto stored = map->AtomicUpdate("k", [](bool present, const std::string& key, const Value& v) {
    EXPECT_FALSE(present);
    EXPECT_EQ(key, "k");
    EXPECT_TRUE(v.IsNull());
    return std::pair<bool, Value>(true, Value("v"));
  });
  EXPECT_TRUE(stored.old_value.IsNull());
  EXPECT_FALSE(stored.was_it_there);
  EXPECT_EQ(stored.new_value, Value("v"));
  EXPECT_TRUE(stored.is_it_there_now);
  EXPECT_EQ(map->AtomicGet("k").value, Value("v"));

  auto kept = map->AtomicUpdate(
      "k", [](bool, const std::string&, const Value&) { return std::pair<bool, Value>(false, Value("w")); });
  EXPECT_EQ(kept.old_value, Value("v"));
  EXPECT_TRUE(kept.was_it_there);
  EXPECT_EQ(kept.new_value, Value("w"));
  EXPECT_FALSE(kept.is_it_there_now);
  EXPECT_EQ(map->AtomicGet("k").value, Value("v"));
  EXPECT_EQ(map->AtomicLen(), 1);
}

TEST(AtomicMapTest, Keys) {
  auto map = Map::New();
  EXPECT_TRUE(map->AtomicKeys().empty());
  for (const char* k : {"x", "y", "z"}) map->AtomicPut(k, true);
  std::vector<std::string> keys = map->AtomicKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "z"}));
}

// Each request is applied whole: distinct keys put at once all arrive, and read-modify-write
// steps on one key at once lose no step.
TEST(AtomicMapTest, ManyThreadsAtOnce) {
  auto map = AtomicMap<int, int>::New();
  constexpr int kThreads = 8, kPerThread = 300, kCounter = -1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        map->AtomicPut(t * kPerThread + i, 1);
        map->AtomicUpdate(kCounter, [](bool, const int&, const int& n) { return std::pair<bool, int>(true, n + 1); });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(map->AtomicLen(), kThreads * kPerThread + 1);
  EXPECT_EQ(map->AtomicGet(kCounter).value, kThreads * kPerThread);
}

// No other thread serves the requests: the updater runs in the caller's.
TEST(AtomicMapTest, RequestsRunInTheCallingThread) {
  auto map = Map::New();
  std::thread::id ran_in;
  map->AtomicUpdate("k", [&](bool, const std::string&, const Value&) {
    ran_in = std::this_thread::get_id();
    return std::pair<bool, Value>(false, Value());
  });
  EXPECT_EQ(ran_in, std::this_thread::get_id());
}

// A failed request ends the map: its caller, a request that waited meanwhile and every later
// one get a Panic at once, and the failure is on the queue of caught panics by then.
TEST(AtomicMapTest, AFailingUpdaterEndsTheMap) {
  while (TaskPanicQueue().TryPop()) {
  }
  auto map = Map::New();
  map->AtomicPut("a", 1);
  std::promise<void> updater_started;
  std::promise<void> release_updater;
  auto dying = std::async(std::launch::async, [&] {
    map->AtomicUpdate("a", [&](bool, const std::string&, const Value&) -> std::pair<bool, Value> {
      updater_started.set_value();
      release_updater.get_future().wait();
      throw Panic("updater failed");
    });
  });
  updater_started.get_future().wait();
  // A request made while the updater runs waits for it.
  auto pending = std::async(std::launch::async, [&] { return map->AtomicGet("a"); });
  release_updater.set_value();

  EXPECT_THROW(Within([&] { dying.get(); }), Panic);
  std::shared_ptr<const TaskPanic> record = TaskPanicQueue().TryPop();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "updater failed");
  EXPECT_FALSE(record->stack_trace.empty());
  EXPECT_THROW(Within([&] { pending.get(); }), Panic);
  EXPECT_THROW(Within([&] { return map->AtomicLen(); }), Panic);
  EXPECT_THROW(Within([&] { return map->AtomicPut("b", 2); }), Panic);
  EXPECT_EQ(TaskPanicQueue().TryPop(), nullptr);
}

// An updater that calls its own map would wait for itself; it ends the map instead.
TEST(AtomicMapTest, AnUpdaterCallingItsOwnMapEndsItInsteadOfHanging) {
  while (TaskPanicQueue().TryPop()) {
  }
  auto map = Map::New();
  EXPECT_THROW(Within([&] {
                 return map->AtomicUpdate("a", [&](bool, const std::string&, const Value&) {
                   return std::pair<bool, Value>(true, Value(map->AtomicHasKey("b")));
                 });
               }),
               Panic);
  std::shared_ptr<const TaskPanic> record = TaskPanicQueue().TryPop();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "AtomicMap: an updater called its own map");
  EXPECT_THROW(Within([&] { return map->AtomicHasKey("a"); }), Panic);
}

}  // namespace atomic_map_test
}  // namespace orvo::util
