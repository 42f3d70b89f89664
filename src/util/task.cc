#include "util/task.h"

#include <cxxabi.h>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "util/base/format.h"
#include "util/base/panic.h"
#include "util/base/stack_trace.h"
#include "util/base/type_names.h"
#include "util/dvt_context.h"

namespace orvo::util {

bool PanicQueue::TryPush(std::shared_ptr<const TaskPanic> record) {
  std::lock_guard<std::mutex> lock(mu_);
  if (records_.size() >= kCapacity) return false;
  records_.push_back(std::move(record));
  return true;
}

std::shared_ptr<const TaskPanic> PanicQueue::TryPop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (records_.empty()) return nullptr;
  auto record = std::move(records_.front());
  records_.pop_front();
  return record;
}

std::size_t PanicQueue::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

PanicQueue& TaskPanicQueue() {
  static PanicQueue& queue = *new PanicQueue;
  return queue;
}

namespace {

void RecordPanic(TaskPanic record) {
  // Nothing takes records from the queue, so the log line is what makes a panic visible.
  Errorf(nullptr, nullptr, "Task panicked: %v\n%v", record.panicked_object, record.stack_trace);
  TaskPanicQueue().TryPush(std::make_shared<const TaskPanic>(std::move(record)));
}

// Only a Panic carries the stack of its making; any other exception has unwound its
// thrower's frames by the time it is caught here, so the record says so rather than pass
// the catch site off as the failure's.
std::string UnknownOrigin(const std::type_info& type) {
  return Sprintf("origin unknown: a %v carries no stack; the task caught it at\n%v", Demangle(type.name()),
                 StackTrace());
}

}  // namespace

bool RunCapturingPanics(const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (const Panic& p) {
    RecordPanic(TaskPanic{p.message(), p.error(), p.stack()});
  } catch (const std::exception& e) {
    RecordPanic(TaskPanic{e.what(), nullptr, UnknownOrigin(typeid(e))});
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    RecordPanic(TaskPanic{"unknown exception", nullptr, type ? UnknownOrigin(*type) : UnknownOrigin(typeid(void))});
  }
  return false;
}

void PanicCapturingStart(std::function<void()> action) {
  try {
    std::thread([action = std::move(action)] { RunCapturingPanics(action); }).detach();
  } catch (const std::system_error& e) {
    throw Panic(Sprintf("Failed to start a task: %v", e.what()));
  }
}

}  // namespace orvo::util
