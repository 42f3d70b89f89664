// AtomicMap<K, V>: a map shared between threads. Each operation is carried out in the
// calling thread under the map's lock, one at a time, so each is atomic; two in a row are
// not. Any number of threads may call the operations at once, and no thread is woken for
// them: an operation costs a lock, not a hand-over.
// A request that fails (an updater that throws, or one that calls its own map) ends the
// map, as a panic ended the serving task it once had: the panic is logged and put on
// TaskPanicQueue, its caller gets a Panic, and so do requests waiting for the lock and every
// later one, at once. K must be hashable and comparable; an absent value is V{}.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/base/panic.h"
#include "util/task.h"

namespace orvo::util {

template <class K, class V>
class AtomicMap {
 public:
  /// A value and whether the key is (or was) there.
  struct Answer {
    V value{};
    bool thereness = false;
  };
  struct UpdateAnswer {
    V old_value{};
    bool was_it_there = false;
    V new_value{};
    bool is_it_there_now = false;
  };
  /// Given whether the key is present, the key and its value (V{} when absent), answers
  /// whether to store and the new value. Runs under the map's lock: while it runs every
  /// other request waits, and it must not call the map (that ends the map).
  using Updater = std::function<std::pair<bool, V>(bool present, const K& key, const V& value)>;

  static std::unique_ptr<AtomicMap> New() { return std::unique_ptr<AtomicMap>(new AtomicMap); }

  AtomicMap(const AtomicMap&) = delete;
  AtomicMap& operator=(const AtomicMap&) = delete;

  /// Stores the value; the old value and whether the key was there.
  Answer AtomicPut(K key, V value) {
    return Apply([&](Map& map) {
      Answer old = Lookup(map, key);
      map.insert_or_assign(std::move(key), std::move(value));
      return old;
    });
  }
  /// Removes the key; the old value and whether the key was there.
  Answer AtomicDelete(K key) {
    return Apply([&](Map& map) {
      Answer old = Lookup(map, key);
      map.erase(key);
      return old;
    });
  }
  Answer AtomicGet(K key) {
    return Apply([&](Map& map) { return Lookup(map, key); });
  }
  bool AtomicHasKey(K key) {
    return Apply([&](Map& map) { return map.count(key) != 0; });
  }
  std::vector<K> AtomicKeys() {
    return Apply([](Map& map) {
      std::vector<K> keys;
      keys.reserve(map.size());
      for (const auto& entry : map) keys.push_back(entry.first);
      return keys;
    });
  }
  std::int64_t AtomicLen() {
    return Apply([](Map& map) { return static_cast<std::int64_t>(map.size()); });
  }
  /// The read-modify-write step: old value, was it there, the updater's value, and
  /// whether that value was stored.
  UpdateAnswer AtomicUpdate(K key, Updater updater) {
    return Apply([&](Map& map) {
      Answer old = Lookup(map, key);
      auto [store, value] = updater(old.thereness, key, old.value);
      if (store) map.insert_or_assign(std::move(key), value);
      return UpdateAnswer{std::move(old.value), old.thereness, std::move(value), store};
    });
  }

 private:
  using Map = std::unordered_map<K, V>;

  AtomicMap() = default;

  static Answer Lookup(const Map& map, const K& key) {
    auto it = map.find(key);
    return it == map.end() ? Answer{} : Answer{it->second, true};
  }

  template <class Op>
  auto Apply(Op op) -> decltype(op(std::declval<Map&>())) {
    // Only this thread can have put its own id here, and only while it holds the lock.
    if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      throw Panic("AtomicMap: an updater called its own map");
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) throw Panic("AtomicMap: it has ended after a failed request");
    struct Holding {
      std::atomic<std::thread::id>& holder;
      explicit Holding(std::atomic<std::thread::id>& h) : holder(h) {
        holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
      }
      ~Holding() { holder.store(std::thread::id(), std::memory_order_relaxed); }
    } holding(holder_);
    std::optional<decltype(op(map_))> result;
    // Recorded before the lock is let go, so that whoever sees the map ended finds the
    // panic already on the queue.
    if (!RunCapturingPanics([&] { result.emplace(op(map_)); })) {
      ended_ = true;
      throw Panic("AtomicMap: a request failed and ended it");
    }
    return std::move(*result);
  }

  std::mutex mu_;
  Map map_;             // guarded by mu_
  bool ended_ = false;  // guarded by mu_
  std::atomic<std::thread::id> holder_{};
};

}  // namespace orvo::util
