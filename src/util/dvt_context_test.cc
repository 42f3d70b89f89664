/*
 * Checks the message builders and loggers that take a DvtContext through up to three outputs: the
 * returned error's text and code, the captured log line and the echo on standard output. The
 * fixture fixes the clock and installs a logger with a capturing appender, so the texts can be
 * compared exactly. Clock, logger, the once-only record and the task panic queue are shared by the
 * process; the fixture puts the clock back and drops its logger after each test, and the tests on
 * the other two use unique texts or drain the queue first.
 */
#include "util/dvt_context.h"

#include <unistd.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelkin/logger.h"
#include "util/base/clock.h"
#include "util/base/panic.h"
#include "util/drovant_logger.h"
#include "util/task.h"
#include "util/testing/civil_time.h"
#include "util/testing/log_capture.h"

namespace orvo::util {
namespace dvt_context_test {

// The small parts show the padding in the expected texts: hour 9 prints as 09 and 7 milliseconds
// as .007.
TimePoint FixedNow() { return test_support::LocalTimePoint(2017, 3, 5, 9, 5, 3) + std::chrono::milliseconds(7); }
constexpr const char* kTimePart = "[09:05:03.007] ";
constexpr const char* kLineStart = "[2017/03/05 09:05:03.007] ";

// Standard output redirected into a temporary file for the life of the object.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    // Text already buffered goes to the real output first; otherwise it would land in the
    // temporary file after dup2.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() { Restore(); }
  // Ends the redirection, then reads the file. The duplicated descriptor shares the file's
  // position, which stands after the written text, so reading needs the rewind.
  std::string Take() {
    Restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    // Must come before dup2: buffered text belongs in the file, which the descriptor still points
    // to here.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

class DvtContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_clock_ = SetNowForTesting(&FixedNow);
    auto logger = std::make_shared<pelkin::Logger>();
    logger->appenders.push_back(capture_);
    // With this setting the first test expects the location as util/dvt_context_test.cc, without
    // the leading src.
    logger->strip_dirs = 1;
    SetDrovantLogger(logger, {});
  }
  void TearDown() override {
    SetDrovantLogger(nullptr, {});
    SetNowForTesting(previous_clock_);
  }
  std::vector<std::string> Lines() { return capture_->Lines(); }
  // The part of the single captured line after the location bracket.
  std::string OnlyLineTail() {
    const auto lines = Lines();
    // ASSERT_EQ cannot be used in a function that returns a value, so the empty case needs its own
    // exit before back().
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return "";
    const std::string& line = lines.back();
    // A line reads [time] [.level] [location] tail. The inner find stops after the time, the outer
    // one after the level, and the next "] " closes the location. A code such as [100] comes later
    // and so stays in the tail.
    const std::size_t loc = line.find("] [", line.find("] [") + 1);
    return line.substr(line.find("] ", loc + 1) + 2);
  }

  std::shared_ptr<test_support::CapturingAppender> capture_ = std::make_shared<test_support::CapturingAppender>();
  NowFunc previous_clock_ = nullptr;
};

DvtContext Named(const char* name) {
  DvtContext ctx;
  ctx.Add("processName", name);
  return ctx;
}

TEST_F(DvtContextTest, ErrorfWithNullContextLogsAndReturnsTheMessage) {
  // The call must stay on the very next line, since its line number is part of the expected log
  // text.
  const int line = __LINE__ + 1;
  Error err = Errorf(nullptr, nullptr, "open %v failed", "/x");
  EXPECT_EQ(err.Text(), "open /x failed");
  EXPECT_EQ(err.Code(), 0);
  ASSERT_NE(err.As<ErrorWithCode>(), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{Sprintf(
                         "%v[.error] [util/dvt_context_test.cc:TestBody:%d] open /x failed\n", kLineStart, line)});
}

// A logged message with a null context has no time in its text; a context adds the time, with the
// name ahead of it if processName is set. The unlogged builder adds the time even for a null
// context. A cause follows after " : ".
TEST_F(DvtContextTest, PrefixAndCausePartsByPath) {
  const DvtContext p1 = Named("p1");
  const DvtContext unnamed;
  const Error boom = NewError("boom");
  struct Case {
    const char* name;
    Error got;
    std::string want_text;
    // Running count of captured lines: the three logged calls bring it to 3 and the unlogged ones
    // leave it there, so logged case i owns lines[i].
    std::size_t lines_after;
  };
  std::vector<Case> cases;
  cases.push_back({"logged, null context", Errorf(nullptr, boom, "open failed"), "open failed : boom", 1});
  cases.push_back({"logged, named context", Errorf(&p1, boom, "open failed"),
                   std::string("<p1> ") + kTimePart + "open failed : boom", 2});
  cases.push_back({"logged, context without name", Errorf(&unnamed, nullptr, "m"), std::string(kTimePart) + "m", 3});
  cases.push_back(
      {"unlogged, null context", UnLoggedErrorf(nullptr, nullptr, "m %v", 1), std::string(kTimePart) + "m 1", 3});
  cases.push_back(
      {"unlogged, named context", UnLoggedErrorf(&p1, boom, "m"), std::string("<p1> ") + kTimePart + "m : boom", 3});
  const auto lines = Lines();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got.Text(), cases[i].want_text) << cases[i].name;
    if (cases[i].lines_after <= lines.size() && i < 3) {
      EXPECT_TRUE(lines[i].ends_with("] " + cases[i].want_text + "\n")) << lines[i];
    }
  }
  EXPECT_EQ(lines.size(), 3u);
}

// A nonzero code in the cause wins: given 102 and a cause with 100, the result is 100. A cause
// that is null, has no code or has code 0 leaves the given 102 in place.
TEST_F(DvtContextTest, CodeRule) {
  // clang-format off
  const struct {
    ErrorCode given;
    Error cause;
    ErrorCode want;
  } kCases[] = {
      {102, WithCode(100, NewError("c")), 100},
      {102, NewError("c"),                102},
      {102, WithCode(0, NewError("c")),   102},
      {102, nullptr,                      102},
      {0,   WithCode(100, NewError("c")), 100},
      {0,   nullptr,                      0},
  };
  // clang-format on
  for (const auto& c : kCases) {
    EXPECT_EQ(ErrorfWithCode(nullptr, c.given, c.cause, "m").Code(), c.want);
    EXPECT_EQ(UnLoggedErrorfWithCode(nullptr, c.given, c.cause, "m").Code(), c.want);
    EXPECT_EQ(CodeRule(c.given, c.cause), c.want);
  }
}

// No code is given, so the cause's 100 is taken. It stands ahead of the message in the log line
// but is not part of Text().
TEST_F(DvtContextTest, CauseCodeShowsInTheLogLine) {
  Error err = Errorf(nullptr, WithCode(100, NewError("denied")), "write %v", "f");
  EXPECT_EQ(err.Code(), 100);
  EXPECT_EQ(err.Text(), "write f : denied");
  EXPECT_EQ(OnlyLineTail(), "[100] write f : denied\n");
}

// Only the format string is expanded, and only once: a second pass over the finished text would
// misread the percent signs from the name, argument and cause.
TEST_F(DvtContextTest, PercentSignsInDataStayUnchanged) {
  const DvtContext ctx = Named("p%d");
  const Error cause = NewError("bad %s here");
  StdoutCapture out;
  Error err = Errorf2(&ctx, cause, "value %v", "50%x");
  // Taken before the checks, so that a failing check reports to the real output.
  const std::string echoed = out.Take();
  const std::string want = std::string("<p%d> ") + kTimePart + "value 50%x : bad %s here";
  EXPECT_EQ(err.Text(), want);
  EXPECT_EQ(echoed, want + "\n");
  EXPECT_EQ(OnlyLineTail(), want + "\n");
}

// Text from outside (a host name, a child's output) reaches the terminal escaped, in the
// echo and in the log line alike, each kept to its one line; the error keeps the text.
TEST_F(DvtContextTest, ControlCharactersShowEscapedInTheEchoAndTheLogLine) {
  const DvtContext ctx = Named("p\x1B");
  StdoutCapture out;
  Error err = Errorf2(&ctx, NewError("bad\nhost\r\n"), "host %v", "db\x1B[2J\xC2\x85");
  const std::string echoed = out.Take();
  EXPECT_EQ(err.Text(), std::string("<p\x1B> ") + kTimePart + "host db\x1B[2J\xC2\x85 : bad\nhost\r\n");
  const std::string shown = std::string("<p\\u001b> ") + kTimePart + "host db\\u001b[2J\\u0085 : bad\\u000ahost\\u000d";
  EXPECT_EQ(echoed, shown + "\n");
  EXPECT_EQ(OnlyLineTail(), shown + "\n");
}

// Functions whose names end in 2 echo, with the time in front; the others do not. Contexts are
// null, so the log tail has no time. A nonzero code shows in the log tail in each case, but in the
// echo only for Errorf2: Warnf2 and Fatalf2 with code 100 echo just "m : c100" after the time.
TEST_F(DvtContextTest, EchoLinesAndLevels) {
  const Error coded = WithCode(100, NewError("c100"));
  const Error zero = WithCode(0, NewError("c0"));
  struct Case {
    const char* name;
    std::function<LoggedError()> call;
    const char* level;
    std::string echo;  // "" for no echo
    std::string log_tail;
  };
  const std::string t = kTimePart;
  const Case kCases[] = {
      {"Debugf", [] { return Debugf(nullptr, "m%v", 1); }, "debug", "", "m1"},
      {"Debugf2", [] { return Debugf2(nullptr, "m"); }, "debug", t + "m", "m"},
      {"Infof", [] { return Infof(nullptr, "m"); }, "info", "", "m"},
      {"Infof2", [] { return Infof2(nullptr, "m"); }, "info", t + "m", "m"},
      {"DbInfof", [] { return DbInfof(nullptr, "m"); }, "info", "", "<DB_WRITE> m"},
      {"CsrsInfof", [] { return CsrsInfof(nullptr, "m"); }, "info", "", "<CSRS_CONVERSION> m"},
      {"InfoOrDebugf true", [] { return InfoOrDebugf(nullptr, true, "m"); }, "info", "", "m"},
      {"InfoOrDebugf false", [] { return InfoOrDebugf(nullptr, false, "m"); }, "debug", "", "m"},
      {"InfoOrDebugf2", [] { return InfoOrDebugf2(nullptr, false, "m"); }, "debug", t + "m", "m"},
      {"Warnf", [&] { return Warnf(nullptr, coded, "m"); }, "warn", "", "[100] m : c100"},
      {"Warnf2", [&] { return Warnf2(nullptr, coded, "m"); }, "warn", t + "m : c100", "[100] m : c100"},
      {"WarnfWithErr", [&] { return WarnfWithErr(nullptr, 102, zero, "m"); }, "warn", "", "[102] m : c0"},
      {"Errorf2 coded", [&] { return Errorf2(nullptr, coded, "m"); }, "error", t + "[100] m : c100", "[100] m : c100"},
      {"Errorf2 code 0", [&] { return Errorf2(nullptr, zero, "m"); }, "error", t + "m : c0", "m : c0"},
      {"Fatalf", [] { return Fatalf(nullptr, nullptr, "m"); }, "fatal", "", "m"},
      {"Fatalf2", [&] { return Fatalf2(nullptr, coded, "m"); }, "fatal", t + "m : c100", "[100] m : c100"},
      {"FatalfWithErr", [] { return FatalfWithErr(nullptr, 102, nullptr, "m"); }, "fatal", "", "[102] m"},
      {"LoggedErrMsgf", [] { return LoggedErrMsgf(nullptr, Level::kWarn, 102, nullptr, "m"); }, "warn", "", "[102] m"},
  };
  for (const Case& c : kCases) {
    const std::size_t before = Lines().size();
    StdoutCapture out;
    c.call();
    EXPECT_EQ(out.Take(), c.echo.empty() ? "" : c.echo + "\n") << c.name;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_NE(lines.back().find(std::string(".") + c.level + "] "), std::string::npos) << c.name;
    EXPECT_TRUE(lines.back().ends_with("] " + c.log_tail + "\n")) << c.name << ": " << lines.back();
  }
}

TEST_F(DvtContextTest, UnloggedBuilderLogsAndEchoesNothing) {
  StdoutCapture out;
  Error err = UnLoggedErrorfWithCode(nullptr, 100, NewError("permission denied"), "open %v", "f");
  EXPECT_EQ(out.Take(), "");
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(err.Text(), std::string(kTimePart) + "open f : permission denied");
  EXPECT_EQ(err.Code(), 100);
}

// The result tells whether this call logged. Neither level nor context makes a text new: after the
// first DebugfOnce, InfofOnce with the same text gives false with or without a context, and only
// the changed text ending in b is logged again.
TEST_F(DvtContextTest, OnceOnlyLogging) {
  // The record is process-wide; texts unique to this run keep tests independent.
  const std::string tag = std::to_string(reinterpret_cast<std::uintptr_t>(this));
  EXPECT_TRUE(DebugfOnce(nullptr, "once %v a", tag));
  EXPECT_FALSE(DebugfOnce(nullptr, "once %v a", tag));
  EXPECT_FALSE(InfofOnce(nullptr, "once %v a", tag));
  const DvtContext ctx = Named("p");
  EXPECT_FALSE(InfofOnce(&ctx, "once %v a", tag));
  EXPECT_TRUE(InfofOnce(nullptr, "once %v b", tag));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] once " + tag + " a\n"));
  EXPECT_NE(lines[0].find("[.debug]"), std::string::npos);
  EXPECT_NE(lines[1].find("[.info]"), std::string::npos);
}

TEST_F(DvtContextTest, PanicfLogsTheFatalLineThenThrows) {
  try {
    Panicf(nullptr, NewError("cause"), "bad %v", 1);
    FAIL() << "Panicf returned";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "bad 1 : cause");
    EXPECT_EQ(p.error().Text(), "bad 1 : cause");
    EXPECT_FALSE(p.stack().empty());
  }
  // Checked before the second panic, which would add a line and break the single-line rule of
  // OnlyLineTail().
  EXPECT_EQ(OnlyLineTail(), "bad 1 : cause\n");
  EXPECT_NE(Lines()[0].find("[.fatal]"), std::string::npos);

  try {
    PanicfWithCode(nullptr, 102, nullptr, "x");
  } catch (const Panic& p) {
    EXPECT_EQ(p.error().Code(), 102);
  }
}

TEST_F(DvtContextTest, PanicfInATaskLogsBeforeTheQueueHoldsIt) {
  // A record left by an earlier task would be taken for this one's.
  while (TaskPanicQueue().TryPop()) {
  }
  PanicCapturingStart([] { Panicf(nullptr, nullptr, "task %v died", "t1"); });
  std::shared_ptr<const TaskPanic> record;
  // The task runs on its own, so this polls: 10000 tries with 1 ms sleeps, about ten seconds or
  // more before giving up.
  for (int i = 0; i < 10000 && !record; ++i) {
    record = TaskPanicQueue().TryPop();
    if (!record) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->panicked_object, "task t1 died");
  // Both lines must be there once the record can be popped; that is what proves the order.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);  // the fatal line, then the report of the caught panic
  EXPECT_NE(lines[0].find("[.fatal] "), std::string::npos);
  EXPECT_TRUE(lines[0].ends_with("] task t1 died\n"));
  EXPECT_NE(lines[1].find("[.error]"), std::string::npos);
  EXPECT_NE(lines[1].find("Task panicked: task t1 died\\u000a"), std::string::npos);
}

TEST_F(DvtContextTest, ContextNamedValuesAndShallowCopy) {
  DvtContext ctx;
  ctx.Add("pkgName", "ConnectionPool");
  DvtContext copy = ctx.ShallowCopy();
  copy.Add("processName", "p");
  EXPECT_EQ(ctx.Len(), 1);
  EXPECT_EQ(copy.Len(), 2);
  EXPECT_EQ(copy.Get("pkgName").first, Value("ConnectionPool"));
  EXPECT_EQ(NilDvtContext(), nullptr);
}

// A value whose text form logs: formatting happens before the logging lock is taken.
struct LoggingStringer {
  // If formatting ran under the logging lock, this call would wait for a lock that its own thread
  // holds.
  std::string String() const {
    Infof(nullptr, "inner");
    return "outer";
  }
};

TEST_F(DvtContextTest, ConcurrentLoggingWithLoggerSwapsAndReentrantStringers) {
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) Infof(nullptr, "t%v i%v %v", t, i, LoggingStringer{});
    });
  }
  // The swapped-in logger has the same appender, so a line is captured whichever logger is current
  // when it is written.
  auto logger = std::make_shared<pelkin::Logger>();
  logger->appenders.push_back(capture_);
  for (int i = 0; i < 50; ++i) SetDrovantLogger(logger, {});
  for (auto& th : threads) th.join();
  // Each outer call also logs "inner", so 2 * 8 * 200 = 3200 lines; the joins above make the count
  // final.
  EXPECT_EQ(Lines().size(), static_cast<std::size_t>(2 * kThreads * kPerThread));
}

TEST_F(DvtContextTest, WithDrovantLoggerGivesTheInstalledLogger) {
  std::size_t appenders = 0;
  WithDrovantLogger([&](const pelkin::Logger& logger) { appenders = logger.appenders.size(); });
  EXPECT_EQ(appenders, 1u);
  // The exception must reach the caller and free the lock on its way, or the next SetDrovantLogger
  // would block.
  EXPECT_THROW(WithDrovantLogger([](const pelkin::Logger&) { throw Panic("x"); }), Panic);
  SetDrovantLogger(nullptr, {});  // the lock was released by the throw
  // Installing null still leaves a logger to call with, whose strip_dirs is 2 and not the
  // fixture's 1.
  WithDrovantLogger([&](const pelkin::Logger& logger) { EXPECT_EQ(logger.strip_dirs, 2); });
}

}  // namespace dvt_context_test
}  // namespace orvo::util
