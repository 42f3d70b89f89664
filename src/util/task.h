// Tasks: PanicCapturingStart runs an action on a new detached thread in which a panic
// (any exception) does not end the process: it is logged at error level and recorded as a
// TaskPanic on the process-wide TaskPanicQueue. RunCapturingPanics does the same in the
// calling thread. The queue is thread-safe and immortal.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "util/base/error.h"

namespace orvo::util {

struct TaskPanic {
  std::string panicked_object;  // the text of what the task panicked with
  Error error;                  // the error it panicked with, when it was one
  // Where a Panic was made, as StackTrace() renders it. Another exception carries no stack:
  // then "origin unknown: a <type> carries no stack; the task caught it at" and the stack of
  // the catch.
  std::string stack_trace;
};

/// A bounded queue of caught panics. A record that finds the queue full is dropped (it has
/// been logged already); nothing ever waits on the queue.
class PanicQueue {
 public:
  static constexpr std::size_t kCapacity = 128;

  /// False when the queue was full and the record was dropped.
  bool TryPush(std::shared_ptr<const TaskPanic> record);
  /// The oldest record, or null when there is none.
  std::shared_ptr<const TaskPanic> TryPop();
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const TaskPanic>> records_;
};

/// The process-wide queue of caught task panics.
PanicQueue& TaskPanicQueue();

/// Runs the action in the calling thread as a started task runs it: a panic in it is
/// logged and recorded, and goes no further. Whether the action ended without one.
bool RunCapturingPanics(const std::function<void()>& action);

/// Starts a detached thread that runs the action and returns at once. A panic in the
/// action ends only that thread. Failing to create the thread is itself a Panic.
void PanicCapturingStart(std::function<void()> action);

}  // namespace orvo::util
