/*
 * Writes records to an open log file and puts a new file in its place when a limit is passed.
 * Public operations take lock_ and then call helpers that expect it to be held; the mutex is not
 * recursive, so a helper must not call a public operation. An append writes the line, adds its
 * bytes to the running size and, past a limit, goes through close, rename, open, header lines,
 * start time and pruning in that order. Reopen runs the last three of these steps on the existing
 * path.
 */
#include "pelkin/rolling_file_appender/rolling_file_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "pelkin/rolling_file_appender/errors.h"
#include "pelkin/rolling_file_appender/rotation_time.h"
#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/base/write_all.h"
#include "util/files.h"

namespace orvo::pelkin::rolling_file_appender {

// An open log file as a StringWriter. Closing keeps the object but gives up the descriptor,
// so a closed file fails every call instead of writing to whatever reuses the number.
class LogFile final : public StringWriter {
 public:
  LogFile(util::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  util::Error Sync() override {
    if (!fd_.valid()) return util::OsErr("sync", path_, EBADF);
    if (::fsync(fd_.get()) != 0) return util::OsErr("sync", path_, errno);
    return nullptr;
  }

  util::Result<std::size_t> WriteString(std::string_view text) override {
    if (!fd_.valid()) return {0, util::OsErr("write", path_, EBADF)};
    return util::WriteAll(fd_.get(), text, path_);
  }

  // Tells a file that was closed from a null file_, which means that none was opened or that the
  // last open failed. Rotation and Reopen skip their closing step in both cases.
  bool is_open() const { return fd_.valid(); }

  util::Error Close() { return fd_.Close(path_); }

 private:
  util::UniqueFd fd_;
  std::string path_;
};

namespace {

constexpr std::int64_t kMaxSerial = 1000000000;

// O_CLOEXEC keeps the descriptor out of programs started with exec, and the umask cuts down the
// mode 0666. On failure the pointer is null, and the appender stores that null in file_.
util::Result<std::shared_ptr<LogFile>> OpenFile(const std::string& path, int flags) {
  util::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (!fd.valid()) return {nullptr, util::OsErr("open", path, errno)};
  return {std::make_shared<LogFile>(std::move(fd), path), nullptr};
}

// What a sync or close of "no file" fails with.
util::Error InvalidArgument() { return util::NewError(util::SysErrorText(EINVAL)); }

// "/var/log/a.log" gives "/var/log", "/a.log" gives "/" and a bare "a.log" gives ".".
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/var/log/a.log" gives "/var/log/.pelkin-state-a.log". The root directory already ends in a
// slash, so it gets no second one.
std::string StatePath(const std::string& abs_path) {
  const std::string dir = DirOf(abs_path);
  return (dir == "/" ? dir : dir + "/") + ".pelkin-state-" + BaseOf(abs_path);
}

// t in RFC 3339 with nanoseconds (trailing zeros dropped) and the local offset, "Z" for UTC.
std::string Rfc3339Nano(util::TimePoint t) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  auto secs = duration_cast<seconds>(since);
  // duration_cast rounds toward zero, which is too late for times before 1970. Half a second
  // before the epoch gives 0 seconds; stepping back to -1 leaves 500000000 nanoseconds, so the
  // fraction is not negative.
  if (secs > since) secs -= seconds(1);
  std::int64_t nanos = (since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = util::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = util::Sprintf("%09d", nanos);
    // 5000 nanoseconds print as "000005000" and become "000005". A nonzero value has a digit to
    // stop at, so the fraction cannot end up empty.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign is taken off before dividing: -18000 seconds give 300 minutes and print as "-05:00",
  // 19800 give 330 and print as "+05:30".
  const long abs_minutes = (offset < 0 ? -offset : offset) / 60;
  return out + util::Sprintf("%c%02d:%02d", offset < 0 ? '-' : '+', abs_minutes / 60, abs_minutes % 60);
}

// The hidden state file: {"logStartTime":"<RFC 3339>"} and a line feed.
util::Error WriteState(const std::string& path, util::TimePoint log_start_time) {
  // Stamps differ in length because trailing zeros are dropped, so without O_TRUNC the end of a
  // longer old stamp would stay behind a shorter new one.
  auto [file, err] = OpenFile(path, O_RDWR | O_CREAT | O_TRUNC);
  if (err) return MakeError<OpenError>(path, err);
  const std::string json = "{\"logStartTime\":" + util::JsonQuote(Rfc3339Nano(log_start_time)) + "}\n";
  const util::Error write_err = file->WriteString(json).err;
  (void)file->Close();
  if (write_err) return MakeError<EncodeError>(path, write_err);
  return nullptr;
}

// The rotated files of the log: names in its directory that begin with its own name and a
// dot and end in a rotation stamp. Other names are skipped.
util::Result<RotationTimeSlice> RotationTimes(const std::string& abs_path) {
  const std::string dir = DirOf(abs_path);
  // The dot keeps out neighbours such as "a.logx.<stamp>" when the log is "a.log".
  const std::string prefix = BaseOf(abs_path) + ".";
  auto [names, list_err] = util::ListDirectory(dir);
  // Only a directory that cannot be opened fails the whole call.
  if (const auto* os = list_err.As<util::OsError>(); os != nullptr && os->op() == "open") return {{}, list_err};
  std::vector<std::string> paths;
  // A listing cut short by a failed read still gives the rotated files it met.
  for (const std::string& name : names) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) paths.push_back((dir == "/" ? dir : dir + "/") + name);
  }
  // Gives files with equal stamp and serial a fixed order, which the stable sort in
  // RemoveMaxRotatedLogs keeps.
  std::sort(paths.begin(), paths.end());
  RotationTimeSlice result;
  for (const std::string& path : paths) {
    auto [rotation, err] = ExtractRotationTimeFromFilename(path);
    if (!err) result.push_back(std::make_shared<RotationTime>(std::move(rotation)));
  }
  return {std::move(result), nullptr};
}

}  // namespace

RollingFileAppender::RollingFileAppender(Options options) : options_(std::move(options)) {}

RollingFileAppender::~RollingFileAppender() = default;

util::Result<std::size_t> RollingFileAppender::AppendSansSizeTracking(const Log& record) {
  if (!file_) return {0, MakeError<NoFileError>()};
  const std::string line = FormatLog(record);
  // The callback runs for each line written, header lines included, and runs under lock_, so it
  // must not call back into this appender.
  const std::shared_ptr<StringWriter> writer = options_.string_writer_callback ? options_.string_writer_callback(file_)
                                                                               : file_;
  auto [written, err] = writer->WriteString(line);
  if (err) return {written, MakeError<WriteError>(options_.abs_path, err)};
  return {written, nullptr};
}

util::Error RollingFileAppender::Append(const Log& record) {
  std::lock_guard<std::mutex> guard(lock_);
  auto [written, err] = AppendSansSizeTracking(record);
  // Counted before the error is looked at, because a failed write may still have put part of the
  // line into the file.
  cur_file_size_ += static_cast<std::int64_t>(written);
  if (err) return err;
  const bool too_big = options_.max_file_size > 0 && cur_file_size_ > options_.max_file_size;
  // Age is checked only when a record arrives, so an idle log stays in place however old it gets.
  // Before the first stamp there is no start time and no rotation by age.
  const bool too_old = options_.max_duration.count() > 0 && log_start_time_ &&
                       options_.now() - *log_start_time_ > options_.max_duration;
  if (too_big || too_old) return RotateLocked();
  return nullptr;
}

util::Error RollingFileAppender::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  const util::Error err = file_ ? file_->Sync() : InvalidArgument();
  if (err) return MakeError<SyncError>(options_.abs_path, err);
  return nullptr;
}

util::Error RollingFileAppender::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  // file_ stays set after a close, so a second Close passes this check and fails in Sync with
  // EBADF.
  if (!file_) return InvalidArgument();
  if (util::Error err = file_->Sync()) return err;
  if (util::Error err = file_->Close()) return MakeError<CloseError>(options_.abs_path, err);
  return nullptr;
}

util::Error RollingFileAppender::Rotate() {
  std::lock_guard<std::mutex> guard(lock_);
  return RotateLocked();
}

util::Error RollingFileAppender::Reopen() {
  std::lock_guard<std::mutex> guard(lock_);
  // After Close there is nothing left to sync, and trying would fail with EBADF and block the way
  // back to an open file.
  if (file_ && file_->is_open()) {
    if (util::Error err = file_->Sync()) return MakeError<SyncError>(options_.abs_path, err);
    if (util::Error err = file_->Close()) return MakeError<CloseError>(options_.abs_path, err);
  }
  if (util::Error err = ReopenForAppend()) return err;
  (void)LogHeader();
  // The error is held until pruning has run, so a state file that cannot be written does not let
  // old rotations pile up.
  const util::Error err = StampStartTime();
  (void)RemoveMaxRotatedLogs();
  return err;
}

// Opens the log for appending and counts what it already holds.
util::Error RollingFileAppender::ReopenForAppend() {
  struct stat st {};
  // Taken before the header lines are written, so those of this opening are not counted, while
  // headers already in the file are.
  cur_file_size_ = ::stat(options_.abs_path.c_str(), &st) == 0 ? st.st_size : 0;
  auto [file, err] = OpenFile(options_.abs_path, O_WRONLY | O_APPEND | O_CREAT);
  file_ = file;
  if (err) return MakeError<OpenError>(options_.abs_path, err);
  return nullptr;
}

util::Error RollingFileAppender::RotateLocked() {
  if (file_ && file_->is_open()) {
    if (util::Error err = file_->Close()) return MakeError<CloseError>(options_.abs_path, err);
  }
  cur_file_size_ = 0;
  if (util::Error err = RenameLogFile(options_.abs_path)) {
    // The log stays where it is: keep writing to it (recreated when it vanished) rather
    // than failing every later record on the closed file. A failed reopen leaves no file,
    // so later records fail with NoFileError.
    (void)ReopenForAppend();
    return err;
  }
  auto [file, err] = OpenFile(options_.abs_path, O_RDWR | O_CREAT | O_TRUNC);
  // Stored before the error check: after a failed open file_ is null and later records get
  // NoFileError.
  file_ = file;
  if (err) return MakeError<OpenError>(options_.abs_path, err);
  (void)LogHeader();
  const util::Error stamp_err = StampStartTime();
  (void)RemoveMaxRotatedLogs();
  return stamp_err;
}

util::Error RollingFileAppender::RenameLogFile(const std::string& path) {
  // Read once, so that all serials tried belong to the same stamp.
  const util::TimePoint now = options_.now();
  for (std::int64_t serial = 0; serial <= kMaxSerial; ++serial) {
    const std::string rotated = RotatedFilename(options_.abs_path, now, serial);
    struct stat st {};
    // rename replaces an existing target, so a taken name must be passed over or an older rotation
    // would be lost. lstat also sees a symbolic link whose target is gone.
    if (::lstat(rotated.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), rotated.c_str()) != 0) {
      return MakeError<RenameError>(path, rotated, util::OsErr("rename", path, errno));
    }
    return nullptr;
  }
  return MakeError<RenameError>(path, RotatedFilename(options_.abs_path, now, kMaxSerial),
                                util::NewError(util::Sprintf("Reached max serial number: %d", kMaxSerial)));
}

// Bypasses the size count. With headers longer than max_file_size, counting them would make each
// later record rotate the log.
util::Error RollingFileAppender::LogHeader() {
  if (!options_.header_generator) return nullptr;
  for (const std::string& text : options_.header_generator()) {
    Log record;
    record.prefix = "header";
    record.level = Level::kInfo;
    record.timestamp = options_.now();
    record.message_fmt = text;
    record.message = util::SprintfV(text, nullptr, 0);
    if (util::Error err = AppendSansSizeTracking(record).err) return err;
  }
  return nullptr;
}

// The new start time holds in memory even when the state file cannot be written: keeping
// the old one would make every later record rotate, and pruning would then delete the
// genuine older logs.
util::Error RollingFileAppender::StampStartTime() {
  const util::TimePoint now = options_.now();
  log_start_time_ = now;
  return WriteState(StatePath(options_.abs_path), now);
}

util::Error RollingFileAppender::RemoveMaxRotatedLogs() {
  if (options_.max_rotated_logs <= 0) return nullptr;
  auto [rotations, err] = RotationTimes(options_.abs_path);
  if (err) return MakeError<MinorRotationError>(err);
  // With six rotations and a limit of four, excess is 2 and the two oldest go.
  const std::int64_t excess = static_cast<std::int64_t>(rotations.size()) - options_.max_rotated_logs;
  if (excess <= 0) return nullptr;
  std::stable_sort(rotations.begin(), rotations.end(),
                   [](const auto& a, const auto& b) { return RotationTimeLess(*a, *b); });
  for (std::int64_t i = 0; i < excess; ++i) {
    const std::string& path = rotations[static_cast<std::size_t>(i)]->filename;
    // The first failure ends the loop; the files after it stay until a later pruning.
    if (::unlink(path.c_str()) != 0) {
      return MakeError<MinorRotationError>(util::OsErr("remove", path, errno));
    }
  }
  return nullptr;
}

}  // namespace orvo::pelkin::rolling_file_appender
