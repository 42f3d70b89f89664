// Chan<T>: a queue between threads. With capacity 0 a send completes only when a receiver
// has taken the value (a hand-over); otherwise up to `capacity` values wait. Close() drops
// the waiting values and makes every pending and later Send and Recv fail at once, so a
// dead serving thread never leaves its callers hanging. All operations are thread-safe.
// A waiting side polls briefly before it sleeps: a hand-over to a thread that answers at once
// then costs no trip through the scheduler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace orvo::util {

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  /// Hands the value over; false when the channel is or becomes closed before a receiver
  /// took it (the value is then destroyed).
  bool Send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    const std::size_t room = capacity_ == 0 ? 1 : capacity_;
    Await(lock, can_send_, [&] { return closed_ || items_.size() < room; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    const std::uint64_t mine = ++pushed_;
    can_recv_.notify_one();
    if (capacity_ == 0) {
      Await(lock, taken_, [&] { return closed_ || popped_ >= mine; });
      return popped_ >= mine;
    }
    return true;
  }

  /// The next value; nullopt once the channel is closed.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    Await(lock, can_recv_, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  /// As Recv, but gives up after `timeout`.
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    can_recv_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return PopLocked();
  }

  /// Drops every waiting value and fails every pending and later Send and Recv.
  void Close() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      dropped.swap(items_);
    }
    can_send_.notify_all();
    can_recv_.notify_all();
    taken_.notify_all();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  template <class Ready>
  static void Await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
    for (int i = 0; i < kPolls && !ready(); ++i) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    cv.wait(lock, ready);
  }

  std::optional<T> PopLocked() {
    if (closed_ || items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    ++popped_;
    can_send_.notify_one();
    taken_.notify_all();
    return value;
  }

  // About as long as a thread takes to wake; beyond that, sleeping costs nothing extra.
  static constexpr int kPolls = 64;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable can_send_, can_recv_, taken_;
  std::deque<T> items_;
  std::uint64_t pushed_ = 0, popped_ = 0;
  bool closed_ = false;
};

}  // namespace orvo::util
