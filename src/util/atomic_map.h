// AtomicMap<K, V>: a map shared between threads without locks around its contents. One
// serving thread owns the map and carries out one request at a time; every operation
// hands a request, with its own reply, to that thread and waits for the answer. Any number
// of threads may call the operations at once; each is atomic, two in a row are not.
// If the serving thread dies (an updater that throws), pending and later operations raise a
// Panic in the calling thread at once. Destroying the map ends its serving thread.
// K must be hashable and comparable; an absent value is V{}.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "util/base/chan.h"
#include "util/base/panic.h"
#include "util/base/spin_wait.h"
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
  /// whether to store and the new value. Runs in the serving thread: it must not call the
  /// map, and while it runs every other request waits.
  using Updater = std::function<std::pair<bool, V>(bool present, const K& key, const V& value)>;

  /// Makes the map and starts its serving thread.
  static std::unique_ptr<AtomicMap> New() {
    std::unique_ptr<AtomicMap> map(new AtomicMap);
    std::shared_ptr<Chan<Request>> requests = map->requests_;
    PanicCapturingStart([requests] { Serve(*requests); });
    return map;
  }

  ~AtomicMap() { requests_->Close(); }
  AtomicMap(const AtomicMap&) = delete;
  AtomicMap& operator=(const AtomicMap&) = delete;

  /// Stores the value; the old value and whether the key was there.
  Answer AtomicPut(K key, V value) { return Ask<Answer>(Put{std::move(key), std::move(value), {}}); }
  /// Removes the key; the old value and whether the key was there.
  Answer AtomicDelete(K key) { return Ask<Answer>(Delete{std::move(key), {}}); }
  Answer AtomicGet(K key) { return Ask<Answer>(Get{std::move(key), {}}); }
  bool AtomicHasKey(K key) { return Ask<Answer>(HasKey{std::move(key), {}}).thereness; }
  std::vector<K> AtomicKeys() { return Ask<std::vector<K>>(Keys{{}}); }
  std::int64_t AtomicLen() { return Ask<std::int64_t>(Len{{}}); }
  /// The read-modify-write step: old value, was it there, the updater's value, and
  /// whether that value was stored.
  UpdateAnswer AtomicUpdate(K key, Updater updater) {
    return Ask<UpdateAnswer>(Update{std::move(key), std::move(updater), {}});
  }

 private:
  struct Put {
    K key;
    V value;
    std::promise<Answer> reply;
  };
  struct Delete {
    K key;
    std::promise<Answer> reply;
  };
  struct Get {
    K key;
    std::promise<Answer> reply;
  };
  struct HasKey {
    K key;
    std::promise<Answer> reply;
  };
  struct Len {
    std::promise<std::int64_t> reply;
  };
  struct Keys {
    std::promise<std::vector<K>> reply;
  };
  struct Update {
    K key;
    Updater updater;
    std::promise<UpdateAnswer> reply;
  };
  using Request = std::variant<Put, Delete, Get, HasKey, Len, Keys, Update>;

  AtomicMap() : requests_(std::make_shared<Chan<Request>>(0)) {}

  template <class R, class Req>
  R Ask(Req request) {
    std::future<R> answer = request.reply.get_future();
    if (requests_->Send(Request(std::move(request)))) {
      try {
        // The serving thread answers at once; spin a little before sleeping on the answer.
        SpinBriefly([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
      } catch (const std::future_error&) {
        // The serving thread died with our request in hand.
      }
    }
    throw Panic("AtomicMap: its serving task has ended");
  }

  static void Serve(Chan<Request>& requests) {
    struct CloseOnExit {
      Chan<Request>& chan;
      ~CloseOnExit() { chan.Close(); }
    } guard{requests};
    std::unordered_map<K, V> map;
    while (std::optional<Request> request = requests.Recv()) {
      std::visit([&map](auto& r) { Handle(map, r); }, *request);
    }
  }

  static Answer Lookup(const std::unordered_map<K, V>& map, const K& key) {
    auto it = map.find(key);
    return it == map.end() ? Answer{} : Answer{it->second, true};
  }
  static void Handle(std::unordered_map<K, V>& map, Put& r) {
    Answer old = Lookup(map, r.key);
    map.insert_or_assign(std::move(r.key), std::move(r.value));
    r.reply.set_value(std::move(old));
  }
  static void Handle(std::unordered_map<K, V>& map, Delete& r) {
    Answer old = Lookup(map, r.key);
    map.erase(r.key);
    r.reply.set_value(std::move(old));
  }
  static void Handle(std::unordered_map<K, V>& map, Get& r) { r.reply.set_value(Lookup(map, r.key)); }
  static void Handle(std::unordered_map<K, V>& map, HasKey& r) {
    r.reply.set_value(Answer{V{}, map.count(r.key) != 0});
  }
  static void Handle(std::unordered_map<K, V>& map, Len& r) {
    r.reply.set_value(static_cast<std::int64_t>(map.size()));
  }
  static void Handle(std::unordered_map<K, V>& map, Keys& r) {
    std::vector<K> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map) keys.push_back(key);
    r.reply.set_value(std::move(keys));
  }
  static void Handle(std::unordered_map<K, V>& map, Update& r) {
    Answer old = Lookup(map, r.key);
    auto [store, value] = r.updater(old.thereness, r.key, old.value);
    if (store) map.insert_or_assign(r.key, value);
    r.reply.set_value(UpdateAnswer{std::move(old.value), old.thereness, std::move(value), store});
  }

  std::shared_ptr<Chan<Request>> requests_;
};

}  // namespace orvo::util
