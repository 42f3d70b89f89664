// Chan<T>: a queue between threads. With capacity 0 a send completes only when a receiver
// has taken the value (a hand-over); otherwise up to `capacity` values wait. Close() drops
// the waiting values and makes every pending and later Send and Recv fail at once, so a
// dead serving thread never leaves its callers hanging. All operations are thread-safe; the
// Chan must outlive every call in progress on it (its users share it).
// A waiting side spins briefly before it sleeps (SpinBriefly: only where another processor
// may serve it, and never by yielding its processor), so a hand-over to a thread that
// answers at once costs no trip through the scheduler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "util/base/spin_wait.h"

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
    Changed();
    // Notified after the unlock: a receiver woken on this processor would otherwise run only
    // to wait for the lock.
    lock.unlock();
    can_recv_.notify_one();
    if (capacity_ != 0) return true;
    lock.lock();
    Await(lock, taken_, [&] { return closed_ || popped_ >= mine; });
    return popped_ >= mine;
  }

  /// The next value; nullopt once the channel is closed.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    Await(lock, can_recv_, [&] { return closed_ || !items_.empty(); });
    return Pop(lock);
  }

  /// As Recv, but gives up after `timeout`.
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    can_recv_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return Pop(lock);
  }

  /// Drops every waiting value and fails every pending and later Send and Recv.
  void Close() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      dropped.swap(items_);
      Changed();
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
  // Waits, the lock held, until ready(). The spin watches the change count without the
  // lock, so it never holds up the side it waits for.
  template <class Ready>
  void Await(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
    if (ready()) return;
    const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
    lock.unlock();
    SpinBriefly([&] { return changes_.load(std::memory_order_acquire) != seen; });
    lock.lock();
    cv.wait(lock, ready);
  }

  // Called under the lock after every change of the state a waiter may wait for.
  void Changed() { changes_.fetch_add(1, std::memory_order_release); }

  // Takes the next value, if any, and wakes the senders after unlocking (as Send does).
  std::optional<T> Pop(std::unique_lock<std::mutex>& lock) {
    if (closed_ || items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    ++popped_;
    Changed();
    lock.unlock();
    can_send_.notify_one();
    taken_.notify_all();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable can_send_, can_recv_, taken_;
  std::deque<T> items_;
  std::uint64_t pushed_ = 0, popped_ = 0;
  bool closed_ = false;
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace orvo::util
