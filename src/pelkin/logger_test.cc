/*
 * Checks level names, the line format, path shortening, the logger's filter, caller and appender
 * steps, named values and the file appender. Tests on the FixedClock fixture swap the process's
 * time source while they run, so timestamps can be compared as text. Logger output is collected in
 * a CapturingAppender, and small failing sinks supply the errors.
 */
#include "pelkin/logger.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/base/clock.h"
#include "util/testing/civil_time.h"
#include "util/testing/log_capture.h"

namespace orvo::pelkin {
namespace logger_test {

using util::test_support::CapturingAppender;

util::TimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second, int millis) {
  // The extra 999 microseconds lie below the printed precision: 42 ms plus 999 us must still print
  // as .042, so code that rounded up to .043 would fail.
  return util::test_support::LocalTimePoint(year, month, day, hour, minute, second) +
         std::chrono::milliseconds(millis) + std::chrono::microseconds(999);
}

util::TimePoint FixedNow() { return LocalTimePoint(2017, 3, 5, 14, 7, 9, 42); }

// Fails both operations with different texts, so a test can tell an Append error from a Flush
// error.
class FailingAppender : public Appender {
 public:
  util::Error Append(const Log&) override { return util::NewError("disk full"); }
  util::Error Flush() override { return util::NewError("cannot sync"); }
};

class FixedClock : public ::testing::Test {
 protected:
  // The replaced time source is kept so that TearDown can put it back; otherwise later tests would
  // run on the fixed time.
  void SetUp() override { previous_ = util::SetNowForTesting(&FixedNow); }
  void TearDown() override { util::SetNowForTesting(previous_); }

 private:
  util::NowFunc previous_ = nullptr;
};

TEST(LevelTest, Names) {
  // clang-format off
  const struct {
    // An int rather than a Level, so that values without an enumerator, such as 6 and 255, can be
    // listed.
    int level;
    const char* name;
  } kCases[] = {
      {0,   "debug"},
      {1,   "info"},
      {2,   "warn"},
      {3,   "error"},
      {4,   "fatal"},
      {5,   "off"},
      {6,   "off?"},
      {255, "off?"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    EXPECT_EQ(LevelName(static_cast<Level>(c.level)), c.name) << c.level;
  }
}

TEST(FormatLogTest, Lines) {
  struct Case {
    util::TimePoint time;
    std::string prefix;
    Level level;
    util::ErrorCode code;
    std::string message;
    std::string want;
  };
  // Code 0 leaves out the bracketed code and 100 shows it; an empty prefix still leaves its dot,
  // as in [.error]. The last row pairs a level beyond the name table with a message holding %
  // signs, which must come through unread because the message is an argument, not the format.
  const Case kCases[] = {
      {LocalTimePoint(2017, 3, 5, 14, 7, 9, 42), "", Level::kError, 100, "open failed",
       "[2017/03/05 14:07:09.042] [.error] [lib/util/table.x:loadTable:87] [100] open failed\n"},
      // A nanosecond time point spans the years 1678 to 2262, so a year below 1000 (which
      // %.4d pads) cannot occur; the other fields show their padding here.
      {LocalTimePoint(2001, 1, 2, 9, 5, 3, 7), "", Level::kInfo, 0, "m",
       "[2001/01/02 09:05:03.007] [.info] [lib/util/table.x:loadTable:87] m\n"},
      // The line is one line: a line feed that ends the message only ends it, and text from
      // outside (a host name with terminal controls, a forged log line) is escaped.
      {LocalTimePoint(2020, 12, 31, 23, 59, 59, 999), "x", Level::kInfo, 0, "ends\n",
       "[2020/12/31 23:59:59.999] [x.info] [lib/util/table.x:loadTable:87] ends\n"},
      {LocalTimePoint(2020, 12, 31, 23, 59, 59, 999), "x", Level::kDebug, 0,
       "lookup of db\x1B]0;root\x07\x1B[2J\rok\n[2020/12/31 23:59:59.999] [x.info] forged\xC2\x9B\xFF\n\n",
       "[2020/12/31 23:59:59.999] [x.debug] [lib/util/table.x:loadTable:87] lookup of "
       "db\\u001b]0;root\\u0007\\u001b[2J\\u000dok\\u000a[2020/12/31 23:59:59.999] [x.info] "
       "forged\\u009b\\xff\n"},
      {LocalTimePoint(2020, 12, 31, 23, 59, 59, 999), "p\x1B", Level::kWarn, 0, "tab\tkept, caf\xC3\xA9",
       "[2020/12/31 23:59:59.999] [p\\u001b.warn] [lib/util/table.x:loadTable:87] tab\tkept, caf\xC3\xA9\n"},
      {LocalTimePoint(2020, 6, 1, 0, 0, 0, 0), "", static_cast<Level>(9), 0, "100% %v",
       "[2020/06/01 00:00:00.000] [.off?] [lib/util/table.x:loadTable:87] 100% %v\n"},
  };
  for (const Case& c : kCases) {
    Log record;
    record.prefix = c.prefix;
    record.level = c.level;
    record.error_code = c.code;
    record.filename = "lib/util/table.x";
    record.func_name = "loadTable";
    record.line = 87;
    record.timestamp = c.time;
    // Setting message is enough: FormatLog prints Message() and does not look at message_fmt or
    // args.
    record.message = c.message;
    EXPECT_EQ(FormatLog(record), c.want);
  }
}

// For "/b/c/d/a.x" and 2 the cut starts at the last slash, index 6, moves back to 4 and then 2,
// and what follows is "c/d/a.x". For "util/file.x" there is no earlier slash to move to, so the
// search stops at once and "util" is dropped.
TEST(StripDirectoriesTest, Table) {
  const struct {
    const char* path;
    long n;
    const char* want;
  } kCases[] = {
      {"a.x", 2, "a.x"},
      {"/a.x", 2, "a.x"},
      {"d/a.x", 2, "a.x"},
      {"/b/c/d/a.x", 2, "c/d/a.x"},
      {"/src/lib/util/file.x", 2, "lib/util/file.x"},
      {"util/file.x", 2, "file.x"},
      {"/src/lib/util/file.x", 0, "file.x"},
      {"/b/c/d/a.x", 1, "d/a.x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StripDirectories(c.path, c.n), c.want) << c.path << " " << c.n;
  }
}

TEST_F(FixedClock, LineNamesTheCallerAndStripsItsPath) {
  auto capture = std::make_shared<CapturingAppender>();
  Logger logger{"", {capture}, 1, {}};
  // The Logf call must stay on the very next line, because its Fmt captures the line of the call.
  const int line = __LINE__ + 1;
  LogResult result = logger.Logf(Level::kWarn, "n=%v", 7);
  // ASSERT rather than EXPECT, since the record is dereferenced below.
  ASSERT_NE(result.record, nullptr);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(capture->Lines(), std::vector<std::string>{util::Sprintf("[2017/03/05 14:07:09.042] [.warn] "
                                                                     "[pelkin/logger_test.cc:TestBody:%d] n=7\n",
                                                                     line)});
  EXPECT_EQ(result.record->Message(), "n=7");
  EXPECT_EQ(result.record->message_fmt, "n=%v");
  EXPECT_TRUE(result.record->args.empty());  // argument views do not outlive the call
}

TEST_F(FixedClock, FailingAppenderDoesNotStopTheNext) {
  auto capture = std::make_shared<CapturingAppender>();
  // The failing appender comes first, so capture receives the record only if the loop goes on
  // after an error.
  Logger logger{"p", {std::make_shared<FailingAppender>(), capture}, 2, {}};
  LogResult result = logger.LogfWithErrorCodeAndContext(Level::kInfo, 100, "hello", nullptr);
  ASSERT_EQ(result.errors.size(), 1u);
  // The type name is printed with its namespaces, so moving or renaming FailingAppender changes
  // this text.
  EXPECT_EQ(result.errors[0].Text(),
            "Error appending. Appender: orvo::pelkin::logger_test::FailingAppender "
            "Error: disk full");
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_NE(capture->Lines()[0].find("[p.info] "), std::string::npos);
  EXPECT_NE(capture->Lines()[0].find("] [100] hello\n"), std::string::npos);

  std::vector<util::Error> flushed = logger.Flush();
  ASSERT_EQ(flushed.size(), 1u);
  // Flush passes the appender's error on as it is, without the "Error appending" wrapper that LogV
  // adds.
  EXPECT_EQ(flushed[0].Text(), "cannot sync");
}

TEST_F(FixedClock, FilterDropsTheRecordButErrorfStillReturnsTheMessage) {
  auto capture = std::make_shared<CapturingAppender>();
  std::vector<std::string> seen;
  TurboFilter keep = [&](Level, std::string_view format, std::span<const util::FmtArg> args) {
    // Filters run before formatting, so this sees the raw format and the argument count: "a %v
    // %v/2".
    seen.push_back(std::string(format) + "/" + std::to_string(args.size()));
    return true;
  };
  TurboFilter drop = [](Level level, std::string_view, std::span<const util::FmtArg>) {
    return level != Level::kDebug;
  };
  // The order matters: keep runs before drop and so also notes the calls that drop then rejects.
  Logger logger{"", {capture}, 2, {keep, drop}};

  LogResult result = logger.Logf(Level::kDebug, "a %v %v", 1, "b");
  EXPECT_EQ(result.record, nullptr);
  EXPECT_TRUE(result.errors.empty());
  // Debug is dropped here too, so ErrorV has no record to take the message from and formats "x=5"
  // itself.
  util::Error err = logger.ErrorfWithErrorCodeAndContext(Level::kDebug, 100, "x=%v", nullptr, 5);
  EXPECT_EQ(err.Text(), "x=5");
  EXPECT_EQ(err.Code(), 100);
  EXPECT_TRUE(capture->Lines().empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"a %v %v/2", "x=%v/1"}));

  // kError passes both filters, so this time the error's text comes from the record and one line
  // is captured.
  err = logger.Errorf(Level::kError, "y=%v", 6);
  EXPECT_EQ(err.Text(), "y=6");
  EXPECT_EQ(err.Code(), 0);
  EXPECT_EQ(capture->Lines().size(), 1u);
}

TEST_F(FixedClock, StackfAppendsTheErrorTextAsPlainText) {
  auto capture = std::make_shared<CapturingAppender>();
  Logger logger{"", {capture}, 2, {}};
  // Read as a format, the error's %d would ask for an argument; it has to reach the line
  // unchanged.
  logger.Stackf(Level::kError, util::NewError("bad %d value"), "no verbs here");
  logger.Stackf(Level::kError, util::NewError("boom"), "n=%v", 3);
  const auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // LogV joins message and error text with a line feed, which FormatLog then escapes to keep the
  // record on one line.
  EXPECT_TRUE(lines[0].ends_with("] no verbs here\\u000abad %d value\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] n=3\\u000aboom\n")) << lines[1];
}

TEST_F(FixedClock, CallSiteWithoutFileOrInAnIgnoredFileIsNotACaller) {
  auto capture = std::make_shared<CapturingAppender>();
  Logger logger{"", {capture}, 2, {}};
  // The explicit site replaces the one Fmt would capture by default, and its empty file name means
  // there is no caller.
  LogResult result = logger.LogV(Level::kInfo, 0, Fmt("x", CallSite{}), nullptr, {}, "");
  EXPECT_EQ(result.record, nullptr);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].Text(), "Failed to find the calling method.");

  // The built-in fragment is found inside the longer path. This test's own path, ending in
  // pelkin/logger_test.cc, does not contain it, so the other tests count as callers.
  result = logger.LogV(Level::kInfo, 0, Fmt("x", CallSite{"/src/pelkin/logger.cc", "f", 1}), nullptr, {}, "");
  EXPECT_EQ(result.record, nullptr);
  EXPECT_TRUE(capture->Lines().empty());
  // New fragments go to the back of the list, so the built-in one stays first whatever else was
  // added.
  EXPECT_EQ(IgnoredFileNames().front(), "pelkin/logger.cc");
}

TEST(ContextTest, NamedValues) {
  Context ctx;
  EXPECT_EQ(ctx.Len(), 0);
  auto [missing, present] = ctx.Get("a");
  EXPECT_FALSE(present);
  EXPECT_TRUE(missing.IsNull());
  ctx.Add("a", 1);
  // The second Add replaces the value and may change its type; the length stays 1.
  ctx.Add("a", "two");
  EXPECT_EQ(ctx.Len(), 1);
  EXPECT_EQ(ctx.Get("a").first, util::Value("two"));
  // A null value is still an entry, so presence has to be read from the second half of Get's
  // result, not from IsNull.
  ctx.Add("b", nullptr);
  EXPECT_EQ(ctx.Keys(), (std::vector<std::string>{"a", "b"}));
  ctx.Remove("zzz");
  ctx.Remove("a");
  EXPECT_EQ(ctx.Len(), 1);
  EXPECT_TRUE(ctx.Get("b").second);
}

TEST(FileAppenderTest, WritesOneLinePerRecordAndSyncReportsItsError) {
  // Stores each call separately, so the size of writes shows how many calls a record took, not
  // just what text arrived.
  struct Writer : StringWriter {
    std::vector<std::string> writes;
    util::Error Sync() override { return util::NewError("sync failed"); }
    util::Result<std::size_t> WriteString(std::string_view text) override {
      writes.emplace_back(text);
      return {text.size(), nullptr};
    }
  };
  auto writer = std::make_shared<Writer>();
  FileAppender appender(writer);
  Log record;
  record.message = "m";
  // An Error that tests false means success.
  EXPECT_FALSE(appender.Append(record));
  ASSERT_EQ(writer->writes.size(), 1u);
  // The time comes from the record and not from the clock, so formatting it again gives the same
  // line.
  EXPECT_EQ(writer->writes[0], FormatLog(record));
  EXPECT_EQ(appender.Flush().Text(), "sync failed");
}

}  // namespace logger_test
}  // namespace orvo::pelkin
