/*
 * Runs the appender against real files in a temporary directory, with a clock that moves only when
 * a test assigns now_. Most tests build an appender through the fixture, open it with Reopen,
 * append records of an exact byte length and then compare directory listings and file contents.
 * Because stamps come from the fixed clock and lengths are exact, the names and sizes expected
 * after each step can be worked out by hand. The last tests check rotated names, their parsing and
 * order, and the error texts without an appender.
 */
#include "pelkin/rolling_file_appender/rolling_file_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pelkin/rolling_file_appender/errors.h"
#include "pelkin/rolling_file_appender/rotation_time.h"
#include "util/testing/civil_time.h"
#include "util/testing/env_guard.h"
#include "util/testing/temp_dir.h"

namespace orvo::pelkin::rolling_file_appender {
namespace rolling_file_appender_test {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The nanoseconds are added to a whole second, so a test can place a time just beside a limit.
util::TimePoint Utc(int year, int month, int day, int hour, int minute, int second, long nanos = 0) {
  return util::test_support::UtcTimePoint(year, month, day, hour, minute, second) + nanoseconds(nanos);
}

// A file that cannot be opened reads as "", the same as an empty one. A comparison with ""
// therefore does not show that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A rolling appender over <tmp>/a.log with a clock the test moves; local time is UTC.
class RollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rotation names and the state file use local time, so the expected texts hold only with a
    // fixed zone.
    zone_.Set("TZ", "UTC0");
    now_ = Utc(2017, 1, 2, 3, 4, 5);
  }

  std::unique_ptr<RollingFileAppender> Make(Options options) {
    options.abs_path = log_;
    // The lambda reads now_ at each call, so moving now_ also moves the clock of an appender
    // already built. It captures the fixture, which must outlive the appender.
    options.now = [this] { return now_; };
    return std::make_unique<RollingFileAppender>(std::move(options));
  }

  // A record whose line is exactly `size` bytes, its message made of `fill`.
  Log Record(std::size_t size, char fill = 'x') {
    Log record;
    record.level = Level::kInfo;
    record.filename = "f.cc";
    record.func_name = "F";
    record.line = 1;
    record.timestamp = now_;
    // The line is formatted once with an empty message to learn the length of everything around
    // it, line feed included, and the message fills the rest. size must not be below that length:
    // the subtraction is unsigned and would wrap to a huge value.
    const std::size_t frame = FormatLog(record).size();
    record.message = std::string(size - frame, fill);
    return record;
  }

  // The names in the directory, hidden ones included, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. After sorting, names with a leading dot come before
    // "a.log", and "a.log" comes before its rotations.
    std::sort(names.begin(), names.end());
    return names;
  }

  util::test_support::EnvGuard zone_;  // TZ goes back as the test found it
  // The order of these members matters: dir_ is built from tmp_ and log_ from dir_, and members
  // are initialised in the order they are declared.
  util::test_support::TempDir tmp_{"rfa_test_"};
  const std::string dir_ = tmp_.path();
  const std::string log_ = dir_ + "/a.log";
  util::TimePoint now_;
};

TEST_F(RollingTest, RotatesBySizeAfterTheRecordThatPassesTheLimit) {
  // clang-format off
  struct Case {
    std::int64_t max_file_size;
    int records;        // 60-byte records appended
    int rotated_after;  // the record after which the log rotated; 0: never
  } kCases[] = {
      {100, 3, 2},
      {120, 3, 3},
      {0,   5, 0},
      {-1,  5, 0},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.max_file_size);
    // The clock stands still across the cases, so a rotated file left by one case would have the
    // very name the next one checks for.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Options options;
    options.max_file_size = c.max_file_size;
    auto appender = Make(options);
    ASSERT_FALSE(appender->Reopen());
    std::string expected_rotated;
    for (int i = 1; i <= c.records; ++i) {
      // Each record has its own fill letter, so comparing the rotated file also shows the order of
      // the records and that none is missing.
      const Log record = Record(60, static_cast<char>('a' + i));
      if (i <= c.rotated_after) expected_rotated += FormatLog(record);
      ASSERT_FALSE(appender->Append(record)) << i;
      const bool rotated = fs::exists(log_ + ".2017-01-02T03-04-05");
      // With a limit of 100 the size goes 60, 120 and the second record rotates. With 120 the
      // second record only reaches the limit, and the third, at 180, passes it.
      EXPECT_EQ(rotated, c.rotated_after != 0 && i >= c.rotated_after) << i;
    }
    if (c.rotated_after != 0) {
      EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05"), expected_rotated);
    }
  }
}

TEST_F(RollingTest, ReopenCountsWhatTheLogAlreadyHolds) {
  // The 90 bytes already there plus a record of 50 make 140, over the limit of 100. Were the count
  // to start at 0, the record would not rotate the log.
  WriteFile(log_, std::string(90, 'o'));
  Options options;
  options.max_file_size = 100;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  const Log record = Record(50);
  ASSERT_FALSE(appender->Append(record));
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05"), std::string(90, 'o') + FormatLog(record));
  EXPECT_EQ(ReadFile(log_), "");
}

TEST_F(RollingTest, HeaderLinesStartEachFileAndAreNotCounted) {
  Options options;
  options.max_file_size = 100;
  // The first header alone is longer than the size limit, so a counted header would make the very
  // first record rotate. The second has a verb without an argument, to show that header texts pass
  // through the formatter.
  options.header_generator = [] { return std::vector<std::string>{std::string(150, 'h'), "100%d done"}; };
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  // A header record sets no file, function or line, which leaves "[::0]" in the source part.
  const std::string header1 = "[2017/01/02 03:04:05.000] [header.info] [::0] " + std::string(150, 'h') + "\n";
  const std::string header2 = "[2017/01/02 03:04:05.000] [header.info] [::0] 100%!d(MISSING) done\n";
  EXPECT_EQ(ReadFile(log_), header1 + header2);

  const Log first = Record(60);
  ASSERT_FALSE(appender->Append(first));  // 60 counted, the headers not
  EXPECT_FALSE(fs::exists(log_ + ".2017-01-02T03-04-05"));
  const Log second = Record(60);
  // Now 120 bytes are counted, so this record rotates the log and goes into the old file with the
  // first.
  ASSERT_FALSE(appender->Append(second));
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05"), header1 + header2 + FormatLog(first) + FormatLog(second));
  EXPECT_EQ(ReadFile(log_), header1 + header2);
  ASSERT_FALSE(appender->Append(first));  // the new file's headers are not counted either
  EXPECT_FALSE(fs::exists(log_ + ".2017-01-02T03-04-05-1"));
}

TEST_F(RollingTest, RotatesByAgeOnlyWhenStrictlyOlder) {
  Options options;
  options.max_duration = hours(1);
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  const util::TimePoint start = now_;
  // An age of exactly one hour equals the limit and does not rotate; one nanosecond more does.
  now_ = start + hours(1);
  ASSERT_FALSE(appender->Append(Record(60)));
  EXPECT_FALSE(fs::exists(log_ + ".2017-01-02T04-04-05"));
  now_ = start + hours(1) + nanoseconds(1);
  ASSERT_FALSE(appender->Append(Record(60)));
  // The extra nanosecond does not show in the name, since stamps have whole seconds.
  EXPECT_TRUE(fs::exists(log_ + ".2017-01-02T04-04-05"));
  // The new file's age counts from its rotation.
  now_ += std::chrono::minutes(59);
  ASSERT_FALSE(appender->Append(Record(60)));
  // A second rotation would show up here as a file stamped 05-03-05.
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-02T04-04-05"));
}

TEST_F(RollingTest, WithoutLimitsOnlyRotateRotates) {
  auto appender = Make(Options{});
  ASSERT_FALSE(appender->Reopen());
  for (int i = 0; i < 20; ++i) {
    // By the end 20000 hours and 20000 bytes have gone by, and limits of 0 still cause no
    // rotation.
    now_ += hours(1000);
    ASSERT_FALSE(appender->Append(Record(1000)));
  }
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log"));
  now_ = Utc(2020, 5, 6, 7, 8, 9);
  ASSERT_FALSE(appender->Rotate());
  EXPECT_TRUE(fs::exists(log_ + ".2020-05-06T07-08-09"));
}

TEST_F(RollingTest, RotationsWithinOneSecondGetSerials) {
  auto appender = Make(Options{});
  ASSERT_FALSE(appender->Reopen());
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    const Log record = Record(60, static_cast<char>('a' + i));
    lines.push_back(FormatLog(record));
    ASSERT_FALSE(appender->Append(record));
    ASSERT_FALSE(appender->Rotate());
    // The three rotations happen at 0, 300 and 600 milliseconds of the same second, so their
    // stamps are equal and only the serial tells them apart. The first has no suffix, the next
    // ones get -1 and -2.
    now_ += std::chrono::milliseconds(300);
  }
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-02T03-04-05",
                                   "a.log.2017-01-02T03-04-05-1", "a.log.2017-01-02T03-04-05-2"));
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05"), lines[0]);
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05-1"), lines[1]);
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05-2"), lines[2]);
}

TEST_F(RollingTest, StateFileHoldsTheStartTime) {
  // The zone strings follow POSIX, where the sign is the reverse of the printed offset: "IST-5:30"
  // is ahead of UTC and turns 03:04:05 into 08:34:05+05:30, while "EST5" is behind it and lands on
  // the evening before.
  struct Case {
    const char* zone;
    long nanos;
    const char* want;
  } kCases[] = {
      {"UTC0", 123456789, R"({"logStartTime":"2017-01-02T03:04:05.123456789Z"})"},
      {"UTC0", 100000000, R"({"logStartTime":"2017-01-02T03:04:05.1Z"})"},
      {"UTC0", 0, R"({"logStartTime":"2017-01-02T03:04:05Z"})"},
      {"IST-5:30", 5000, R"({"logStartTime":"2017-01-02T08:34:05.000005+05:30"})"},
      {"EST5", 0, R"({"logStartTime":"2017-01-01T22:04:05-05:00"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.zone);
    zone_.Set("TZ", c.zone);
    now_ = Utc(2017, 1, 2, 3, 4, 5, c.nanos);
    auto appender = Make(Options{});
    ASSERT_FALSE(appender->Reopen());
    // The state file is rewritten by each case, and some stamps are shorter than the one before,
    // so this also shows that nothing of the old text stays behind.
    EXPECT_EQ(ReadFile(dir_ + "/.pelkin-state-a.log"), std::string(c.want) + "\n");
  }
  zone_.Set("TZ", "UTC0");
  auto appender = Make(Options{});
  ASSERT_FALSE(appender->Reopen());
  // The log is rotated on the next day, and the state must then hold the time of the rotation, not
  // that of Reopen.
  now_ = Utc(2017, 1, 3, 0, 0, 0);
  ASSERT_FALSE(appender->Rotate());
  EXPECT_EQ(ReadFile(dir_ + "/.pelkin-state-a.log"), "{\"logStartTime\":\"2017-01-03T00:00:00Z\"}\n");
}

TEST_F(RollingTest, PruningKeepsTheNewestRotations) {
  // Four of these count as rotations of a.log: the two stamped 2017-01-01, the one from 2016-12-31
  // and the one with "old." before its stamp. The others fail on the prefix, on a missing stamp or
  // on month 13.
  for (const char* name : {"a.log.2017-01-01T00-00-00", "a.log.2017-01-01T00-00-00-1", "a.log.2016-12-31T23-59-59",
                           "a.log.old.2016-01-01T00-00-00", "a.log.bak", "b.log.2010-01-01T00-00-00",
                           "a.logx.2010-01-01T00-00-00", "a.log.2017-13-01T00-00-00"}) {
    WriteFile(dir_ + "/" + name, "old");
  }
  Options options;
  options.max_rotated_logs = 2;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  // Reopening prunes too: of the four rotations the two oldest go; names without a valid
  // stamp are neither counted nor removed, a stamp after further text is.
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-01T00-00-00",
                                   "a.log.2017-01-01T00-00-00-1", "a.log.2017-13-01T00-00-00", "a.log.bak",
                                   "a.logx.2010-01-01T00-00-00", "b.log.2010-01-01T00-00-00"));
  // Of two files with the same stamp, the one without serial goes first.
  ASSERT_FALSE(appender->Rotate());
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-01T00-00-00-1",
                                   "a.log.2017-01-02T03-04-05", "a.log.2017-13-01T00-00-00", "a.log.bak",
                                   "a.logx.2010-01-01T00-00-00", "b.log.2010-01-01T00-00-00"));
  // The clock has not moved, so the new file gets serial 1. It makes three rotations again, and
  // the last one from 2017-01-01 goes.
  ASSERT_FALSE(appender->Rotate());
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-02T03-04-05",
                                   "a.log.2017-01-02T03-04-05-1", "a.log.2017-13-01T00-00-00", "a.log.bak",
                                   "a.logx.2010-01-01T00-00-00", "b.log.2010-01-01T00-00-00"));
}

TEST_F(RollingTest, PruningOrdersSerialsAsNumbers) {
  // Compared as text, "-10" would sort before "-9" and be deleted as the older one. Compared as
  // numbers, serial 10 is the newer and stays.
  for (const char* name : {"a.log.2017-01-01T00-00-00-10", "a.log.2017-01-01T00-00-00-9"}) {
    WriteFile(dir_ + "/" + name, "old");
  }
  Options options;
  options.max_rotated_logs = 1;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2017-01-01T00-00-00-10"));
}

// A state file that cannot be written after a rotation: the new start time holds in memory,
// so later records neither rotate again nor make pruning delete the genuine older logs.
TEST_F(RollingTest, FailedStateWriteDoesNotMakeEveryRecordRotate) {
  WriteFile(dir_ + "/a.log.2016-01-01T00-00-00", "genuine 1");
  WriteFile(dir_ + "/a.log.2016-06-01T00-00-00", "genuine 2");
  Options options;
  options.max_duration = hours(1);
  options.max_rotated_logs = 3;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  // The file has to go first so that a directory can take its name; opening a directory for
  // writing then fails.
  fs::remove(dir_ + "/.pelkin-state-a.log");
  fs::create_directory(dir_ + "/.pelkin-state-a.log");  // fails even for root

  now_ += hours(2);
  // The record itself is written to the old file. The error comes from the last part of the
  // rotation, after the log was renamed and a new one opened.
  const util::Error err = appender->Append(Record(60));  // rotates by age
  ASSERT_TRUE(err);
  const auto* open = err.As<OpenError>();
  ASSERT_NE(open, nullptr) << err.Text();
  EXPECT_EQ(open->filename(), dir_ + "/.pelkin-state-a.log");
  EXPECT_THAT(err.Text(), StartsWith("rolling_file_appender: Failed to open " + dir_ + "/.pelkin-state-a.log: open "));

  for (int i = 0; i < 10; ++i) {
    now_ += seconds(1);
    ASSERT_FALSE(appender->Append(Record(60))) << i;
  }
  // The two genuine logs and the new rotation make three, which is the limit, so nothing is
  // pruned. A start time left at its old value would have made each of the ten records rotate.
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2016-01-01T00-00-00",
                                   "a.log.2016-06-01T00-00-00", "a.log.2017-01-02T05-04-05"));
  // All ten records of 60 bytes are in the current file.
  EXPECT_EQ(ReadFile(log_).size(), 600u);

  // The clock is now at 06:04:15 and the start time is 05:04:05, so the age of one hour and ten
  // seconds passes the limit. This fourth rotation pushes out the oldest log.
  now_ += hours(1);
  EXPECT_TRUE(appender->Append(Record(60)));  // an hour on, it rotates once more
  EXPECT_THAT(Names(), ElementsAre(".pelkin-state-a.log", "a.log", "a.log.2016-06-01T00-00-00",
                                   "a.log.2017-01-02T05-04-05", "a.log.2017-01-02T06-04-15"));
}

// A rename that fails (here the log was removed behind the appender's back) is reported,
// and the records after it still reach the log.
TEST_F(RollingTest, FailedRenameKeepsLogging) {
  Options options;
  options.max_file_size = 100;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  ASSERT_FALSE(appender->Append(Record(60)));
  // The appender's descriptor stays valid after the removal, so the next write still succeeds,
  // into a file that no longer has a name. Only the rename notices.
  fs::remove(log_);

  const util::Error err = appender->Append(Record(60));  // passes the size limit
  ASSERT_TRUE(err);
  const auto* rename = err.As<RenameError>();
  ASSERT_NE(rename, nullptr) << err.Text();
  EXPECT_EQ(rename->old_filename(), log_);
  EXPECT_EQ(rename->new_filename(), log_ + ".2017-01-02T03-04-05");
  EXPECT_EQ(err.Text(), "rolling_file_appender: Failed to rename " + log_ + " to " + log_ +
                            ".2017-01-02T03-04-05: rename " + log_ + ": no such file or directory");

  const Log after = Record(50, 'z');
  ASSERT_FALSE(appender->Append(after));
  // The two records from before are gone with the removed file. The recreated log starts empty and
  // its size count starts at 0.
  EXPECT_EQ(ReadFile(log_), FormatLog(after));
  const Log more = Record(60, 'y');
  ASSERT_FALSE(appender->Append(more));  // 110 bytes: rotation works again
  // The failed rename left no file behind and the clock stands still, so the same name is free and
  // needs no serial.
  EXPECT_EQ(ReadFile(log_ + ".2017-01-02T03-04-05"), FormatLog(after) + FormatLog(more));
  EXPECT_EQ(ReadFile(log_), "");
}

TEST_F(RollingTest, WithoutAFileNothingIsWritten) {
  auto appender = Make(Options{});
  const util::Error append = appender->Append(Record(60));
  ASSERT_NE(append.As<NoFileError>(), nullptr);
  EXPECT_EQ(append.Text(), "rolling_file_appender: No log file to write to");
  const util::Error flush = appender->Flush();
  ASSERT_NE(flush.As<SyncError>(), nullptr);
  EXPECT_EQ(flush.Text(), "rolling_file_appender: Failed to sync " + log_ + ": invalid argument");
  // Close reports this bare, whereas Flush wraps the same cause in a SyncError.
  EXPECT_EQ(appender->Close().Text(), "invalid argument");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(RollingTest, AfterCloseAppendsFailAndReachNoOtherFile) {
  auto appender = Make(Options{});
  ASSERT_FALSE(appender->Reopen());
  ASSERT_FALSE(appender->Flush());
  ASSERT_FALSE(appender->Close());
  // Whatever now gets the closed descriptor's number must not receive log lines.
  const std::string other = dir_ + "/other";
  // POSIX hands out the lowest free descriptor number, so this open is likely to get the one the
  // log just gave up.
  const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const util::Error err = appender->Append(Record(60));
  ASSERT_NE(err.As<WriteError>(), nullptr);
  EXPECT_THAT(err.Text(), StartsWith("rolling_file_appender: Failed to write to " + log_ + ": "));
  EXPECT_NE(appender->Flush().As<SyncError>(), nullptr);
  ::close(fd);
  EXPECT_EQ(ReadFile(other), "");

  // Reopening works on a closed appender because the sync and close of the old file are skipped.
  ASSERT_FALSE(appender->Reopen());
  const Log record = Record(60);
  ASSERT_FALSE(appender->Append(record));
  EXPECT_EQ(ReadFile(log_), FormatLog(record));
}

TEST_F(RollingTest, RecordsGoThroughTheWriterCallback) {
  // Puts a tag before each line on its way to the file, so the log shows whether records took the
  // path through the callback.
  class Tagging final : public StringWriter {
   public:
    explicit Tagging(std::shared_ptr<StringWriter> file) : file_(std::move(file)) {}
    util::Error Sync() override { return file_->Sync(); }
    util::Result<std::size_t> WriteString(std::string_view text) override {
      // The count returned is that of the file, tag included, so a 60-byte record adds 62 to the
      // appender's size.
      return file_->WriteString("> " + std::string(text));
    }

   private:
    std::shared_ptr<StringWriter> file_;
  };
  Options options;
  options.string_writer_callback = [](std::shared_ptr<StringWriter> file) {
    return std::make_shared<Tagging>(std::move(file));
  };
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  const Log record = Record(60);
  ASSERT_FALSE(appender->Append(record));
  EXPECT_EQ(ReadFile(log_), "> " + FormatLog(record));
}

TEST_F(RollingTest, ConcurrentAppendsStayWhole) {
  Options options;
  // Records of 100 bytes pass this limit at the eleventh, so 800 records cause 72 rotations and
  // leave 8 in the current log. They all fall on one stamp and take serials up to 71.
  options.max_file_size = 1000;
  auto appender = Make(options);
  ASSERT_FALSE(appender->Reopen());
  constexpr int kThreads = 4, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads read now_ without a lock, through Record and through the appender's clock, so
    // the test must not move it while they run.
    threads.emplace_back([&, t] {
      const Log record = Record(100, static_cast<char>('a' + t));
      // Results are dropped here; a record that was not written shows up in the line count at the
      // end.
      for (int i = 0; i < kRecords; ++i) (void)appender->Append(record);
    });
  }
  for (auto& thread : threads) thread.join();
  int lines = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The hidden state file also holds a line, which would otherwise be checked and counted as a
    // record.
    if (entry.path().filename().string()[0] == '.') continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line); ++lines) {
      // getline takes off the line feed, so a 100-byte record reads as 99.
      ASSERT_EQ(line.size(), 99u);
      // The end of each line is message text made of one thread's letter. Lines mixed from two
      // threads would show a second letter or a wrong length.
      EXPECT_EQ(std::count(line.end() - 50, line.end(), line.back()), 50);
    }
  }
  EXPECT_EQ(lines, kThreads * kRecords);
}

TEST(RotationTimeTest, RotatedFilename) {
  util::test_support::EnvGuard zone;
  zone.Set("TZ", "UTC0");
  // The fraction is one nanosecond short of the next second, so rounding would give 06; the stamp
  // drops it and stays at 05.
  const util::TimePoint t = Utc(2017, 1, 2, 3, 4, 5, 999999999);
  EXPECT_EQ(RotatedFilename("/var/log/a.log", t, 0), "/var/log/a.log.2017-01-02T03-04-05");
  EXPECT_EQ(RotatedFilename("/var/log/a.log", t, 1), "/var/log/a.log.2017-01-02T03-04-05-1");
  EXPECT_EQ(RotatedFilename("/a", Utc(2019, 12, 31, 23, 59, 59), 12), "/a.2019-12-31T23-59-59-12");
  // The same instant gets another name in another zone: 03:04:05 becomes 08:34:05.
  zone.Set("TZ", "IST-5:30");
  EXPECT_EQ(RotatedFilename("/a", t, 0), "/a.2017-01-02T08-34-05");
}

TEST(RotationTimeTest, ExtractFromFilename) {
  // The cases cover two kinds of bad stamp. Some do not have the form at all, such as a name
  // ending in a bare dash. Others have the form but not a real value: month 13, hour 24, a
  // five-digit year, or February 29 in 2017, which is valid in the leap year 2016. The last case
  // has a good stamp and a serial too large for 64 bits.
  struct Case {
    const char* path;
    util::TimePoint time;
    std::int64_t serial;
    const char* error;  // empty: success
  } kCases[] = {
      {"/l/a.log.2017-01-02T03-04-05", Utc(2017, 1, 2, 3, 4, 5), 0, ""},
      {"/l/a.log.2017-01-02T03-04-05-17", Utc(2017, 1, 2, 3, 4, 5), 17, ""},
      {"/l/a.log.old.2016-02-29T23-59-59", Utc(2016, 2, 29, 23, 59, 59), 0, ""},
      {"/l/a.log.bak", {}, 0, "Filename does not match rotation time format: /l/a.log.bak"},
      {"/l/a.log.2017-01-02T03-04-05-",
       {},
       0,
       "Filename does not match rotation time format: /l/a.log.2017-01-02T03-04-05-"},
      {"/l/a.log.2017-13-02T03-04-05",
       {},
       0,
       "Time 2017-13-02T03-04-05 in filename /l/a.log.2017-13-02T03-04-05 did not parse: "},
      {"/l/a.log.2017-02-29T03-04-05", {}, 0, "Time 2017-02-29T03-04-05 in filename"},
      {"/l/a.log.2017-01-02T24-04-05", {}, 0, "Time 2017-01-02T24-04-05 in filename"},
      {"/l/a.log.12017-01-02T03-04-05", {}, 0, "Time 12017-01-02T03-04-05 in filename"},
      {"/l/a.log.2017-01-02T03-04-05-99999999999999999999",
       {},
       0,
       "Could not parse serial number in filename /l/a.log.2017-01-02T03-04-05-99999999999999999999: "
       "parsing \"99999999999999999999\": integer out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto [rotation, err] = ExtractRotationTimeFromFilename(c.path);
    if (*c.error == '\0') {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(rotation.time, c.time);
      EXPECT_EQ(rotation.serial, c.serial);
      // The whole path is kept, since pruning removes files by this field.
      EXPECT_EQ(rotation.filename, c.path);
    } else {
      ASSERT_TRUE(err);
      // Only the beginning is compared, because some expected texts stop before the cause.
      EXPECT_THAT(err.Text(), StartsWith(c.error));
    }
  }
}

TEST(RotationTimeTest, OrderIsStampThenSerial) {
  const RotationTime a{Utc(2017, 1, 1, 0, 0, 0), 0, "x"};
  const RotationTime a1{Utc(2017, 1, 1, 0, 0, 0), 1, "x"};
  const RotationTime b{Utc(2017, 1, 1, 0, 0, 1), 0, "x"};
  EXPECT_TRUE(RotationTimeLess(a, a1));
  // The later stamp wins although its serial is lower.
  EXPECT_TRUE(RotationTimeLess(a1, b));
  EXPECT_FALSE(RotationTimeLess(a1, a));
  // An element must not be less than itself, as the standard sorts used in pruning require.
  EXPECT_FALSE(RotationTimeLess(a, a));
}

TEST(ErrorsTest, Texts) {
  const util::Error cause = util::NewError("boom");
  struct Case {
    util::Error err;
    const char* want;
  } kCases[] = {
      {MakeError<CloseError>("/l/a", cause), "rolling_file_appender: Failed to close /l/a: boom"},
      {MakeError<MinorRotationError>(cause), "rolling_file_appender: minor error while rotating logs: boom"},
      {MakeError<NoFileError>(), "rolling_file_appender: No log file to write to"},
      {MakeError<OpenError>("/l/a", cause), "rolling_file_appender: Failed to open /l/a: boom"},
      {MakeError<RenameError>("/l/a", "/l/b", cause), "rolling_file_appender: Failed to rename /l/a to /l/b: boom"},
      {MakeError<WriteError>("/l/a", cause), "rolling_file_appender: Failed to write to /l/a: boom"},
      {MakeError<EncodeError>("/l/a", cause), "rolling_file_appender: Failed to encode state to /l/a: boom"},
      {MakeError<SyncError>("/l/a", cause), "rolling_file_appender: Failed to sync /l/a: boom"},
  };
  // The wanted texts are written out in full, so a changed word in a constructor's format fails
  // here.
  for (const auto& c : kCases) EXPECT_EQ(c.err.Text(), c.want);
}

}  // namespace rolling_file_appender_test
}  // namespace orvo::pelkin::rolling_file_appender
