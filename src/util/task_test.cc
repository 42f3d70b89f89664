/*
 * Checks how a panic in a task is caught, logged and queued, and how stack traces are rendered.
 * The task tests make actions throw, then read the resulting records from the process-wide queue,
 * polling when the action ran on a detached thread. They share that queue, so they empty it before
 * relying on what it holds. The trace tests check the layout of the frame lines, the time stamp
 * and the shortening of function names.
 */
#include "util/task.h"

#include <atomic>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/base/clock.h"
#include "util/base/format.h"
#include "util/base/panic.h"
#include "util/base/stack_trace.h"

namespace orvo::util {
namespace task_test {

// Polls because a detached thread cannot be joined: up to 10000 tries with a 1 ms sleep after each
// miss, so at least ten seconds before it gives up and returns null.
std::shared_ptr<const TaskPanic> AwaitPanic() {
  std::shared_ptr<const TaskPanic> record;
  for (int i = 0; i < 10000 && !record; ++i) {
    record = TaskPanicQueue().TryPop();
    if (!record) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return record;
}

// Kept out of line so that its own frame, and with it the name the tests search for, appears in
// the stack the Panic carries.
[[gnu::noinline]] void ThrowFromHere() { throw Panic(NewError("the value")); }

TEST(TaskTest, PanicInAStartedTaskIsQueuedWithItsStackAndOthersGoOn) {
  // The queue outlives each test, so a leftover record would be mistaken for the one awaited
  // below.
  while (TaskPanicQueue().TryPop()) {
  }
  std::promise<void> release;
  // A std::function needs a copyable callable; a shared_future can be copied into the lambda, a
  // plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> earlier_finished{false};
  // This task stays blocked while the later ones panic, so its finishing afterwards shows that
  // their panics did not end it.
  PanicCapturingStart([released, &earlier_finished] {
    released.wait();
    earlier_finished = true;
  });

  PanicCapturingStart([] { ThrowFromHere(); });
  std::shared_ptr<const TaskPanic> record = AwaitPanic();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "the value");
  EXPECT_EQ(record->error.Text(), "the value");
  EXPECT_NE(record->stack_trace.find("ThrowFromHere"), std::string::npos) << record->stack_trace;

  // Another exception has lost its thrower's frames when it is caught; the record says so
  // instead of passing the catch site off as the failure's.
  PanicCapturingStart([] { throw std::runtime_error("library failure"); });
  record = AwaitPanic();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "library failure");
  EXPECT_FALSE(record->error);
  EXPECT_TRUE(
      record->stack_trace.starts_with("origin unknown: a std::runtime_error carries no stack; the task caught it at\n"))
      << record->stack_trace;
  // An int is no std::exception, so this reaches the catch-all handler: the text is fixed and only
  // the type name comes from the exception.
  PanicCapturingStart([] { throw 7; });
  record = AwaitPanic();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "unknown exception");
  EXPECT_TRUE(record->stack_trace.starts_with("origin unknown: a int carries no stack")) << record->stack_trace;

  release.set_value();
  for (int i = 0; i < 10000 && !earlier_finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(earlier_finished);
}

// In the calling thread: the panic is on the queue by the time the call returns.
TEST(TaskTest, RunCapturingPanicsRecordsInTheCallingThread) {
  while (TaskPanicQueue().TryPop()) {
  }
  int ran = 0;
  EXPECT_TRUE(RunCapturingPanics([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(TaskPanicQueue().TryPop(), nullptr);

  EXPECT_FALSE(RunCapturingPanics([] { ThrowFromHere(); }));
  std::shared_ptr<const TaskPanic> record = TaskPanicQueue().TryPop();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "the value");
  EXPECT_NE(record->stack_trace.find("ThrowFromHere"), std::string::npos) << record->stack_trace;
}

// Uses a queue of its own, so the process-wide one is not filled. With a capacity of 128, the
// 129th push returns false at once and the size stays 128; one pop brings it to 127.
TEST(TaskTest, FullQueueDropsInsteadOfWaiting) {
  PanicQueue queue;
  for (std::size_t i = 0; i < PanicQueue::kCapacity; ++i) {
    EXPECT_TRUE(queue.TryPush(std::make_shared<const TaskPanic>()));
  }
  EXPECT_FALSE(queue.TryPush(std::make_shared<const TaskPanic>()));
  EXPECT_EQ(queue.Size(), PanicQueue::kCapacity);
  EXPECT_NE(queue.TryPop(), nullptr);
  EXPECT_EQ(queue.Size(), PanicQueue::kCapacity - 1);
}

TEST(StackTraceTest, FrameLinesAreRightAlignedIn45Characters) {
  const std::string trace = StackTrace();
  ASSERT_FALSE(trace.empty());
  // Function, a blank, then "dir/file:line " or the em dash.
  const std::regex line("^ *[^ ].* (\u2014|[^ ]+:[0-9]+ )\n");
  // Each pass takes one line with its line feed, so the last frame must end in one too.
  std::size_t start = 0;
  while (start < trace.size()) {
    const std::size_t end = trace.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string frame = trace.substr(start, end - start + 1);
    EXPECT_TRUE(std::regex_match(frame, line)) << frame;
    // The function field is at least 45 characters (the em dash is one character).
    const std::size_t field_end = frame.find(' ', frame.find_first_not_of(' '));
    std::size_t chars = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so characters are counted, not bytes. Leading
    // padding counts: a 20-character name after 25 blanks gives 45.
    for (std::size_t i = 0; i < field_end; ++i) chars += (frame[i] & 0xC0) != 0x80;
    EXPECT_GE(chars, 45u) << frame;
    start = end + 1;
  }
  EXPECT_NE(trace.find("TestBody"), std::string::npos) << trace;
}

TimePoint FixedNow() { return std::chrono::system_clock::from_time_t(0); }

TEST(StackTraceTest, StackTraceTShape) {
  // With the clock fixed, the stamp taken here and the one inside StackTraceT cannot fall in
  // different seconds. The former clock is put back before the checks.
  NowFunc previous = SetNowForTesting(&FixedNow);
  const std::string stamp = TimestampWithoutNl();
  const std::string traced = StackTraceT("x");
  SetNowForTesting(previous);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\])"))) << stamp;
  // The header is "x " (2), the 21-character stamp and " \n\n" (3), 26 characters in all; the next
  // check requires a trace after it.
  EXPECT_EQ(traced.substr(0, 2 + stamp.size() + 3), "x " + stamp + " \n\n");
  EXPECT_GT(traced.size(), 2 + stamp.size() + 3);
}

// The short name keeps the last qualifier and the function name, dropping return type and
// parameters. Template arguments go from the function itself (Foo<int> becomes Foo) but stay on
// its class (Chan<int>::Recv).
TEST(StackTraceTest, ShortFunctionNames) {
  const struct {
    const char* demangled;
    const char* want;
  } kCases[] = {
      {"orvo::util::StackTrace[abi:cxx11]()", "util::StackTrace[abi:cxx11]"},
      {"orvo::util::StackTrace()", "util::StackTrace"},
      {"main", "main"},
      {"operator()", "operator()"},
      {"Outer()::{lambda()#1}::operator()() const", "{lambda()#1}::operator()"},
      {"Foo(int)", "Foo"},
      {"void orvo::util::Foo<int>(std::vector<int, std::allocator<int> > const&)", "util::Foo"},
      {"orvo::util::Chan<int>::Recv() const", "Chan<int>::Recv"},
      {"orvo::util::(anonymous namespace)::Run(std::function<void ()> const&)", "(anonymous namespace)::Run"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ShortFunctionName(c.demangled), c.want) << c.demangled;
}

}  // namespace task_test

// Outside the file's namespace, so that its short name is util:: and the name.
[[gnu::noinline]] void ALongFunctionNameThatRunsWellPastTheFortyFiveCharacterField(std::string* trace) {
  *trace = StackTrace();
  asm volatile("" ::: "memory");  // not a tail call: this frame stays on the stack
}

namespace task_test {

// The blank ending the expected text shows the name is not cut, and matching only at a line's
// start shows that a name wider than the field gets no padding.
TEST(StackTraceTest, LongFunctionNameIsShownWhole) {
  std::string trace;
  ALongFunctionNameThatRunsWellPastTheFortyFiveCharacterField(&trace);
  const std::string frame = "util::ALongFunctionNameThatRunsWellPastTheFortyFiveCharacterField ";
  EXPECT_TRUE(trace.starts_with(frame) || trace.find("\n" + frame) != std::string::npos) << trace;
}

}  // namespace task_test
}  // namespace orvo::util
