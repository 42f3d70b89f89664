/*
 * Picks a number that is free as both user and group id on this host and reserves it within the
 * process until the owning object ends. ChooseTransientId takes one snapshot of the ids running
 * threads have, then walks the range once from a random start, with the in-memory checks ahead of
 * the account look-ups. One mutex guards the process-wide set of reservations, which TransientId's
 * destructor and move assignment give back. SystemSources answers from the host and parses thread
 * status files with AddStatusIds; a source that cannot answer ends the search with an error.
 */
#include "util/transient_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/account_lookup.h"
#include "util/base/format.h"
#include "util/base/unique_fd.h"
#include "util/files.h"

namespace orvo::util {
namespace {

// A status text is about 1.5 KiB; with the most supplementary groups a process may have
// (65536) it stays below this.
constexpr std::size_t kStatusLimit = 1024 * 1024;

// The ids this process holds for runs that have not ended.
std::mutex& HeldLock() {
  // Allocated and never deleted, so a TransientId destroyed during process exit can still lock it;
  // the set below lives on for the same reason.
  static std::mutex& lock = *new std::mutex;
  return lock;
}
// Callers hold HeldLock() for as long as they use the returned reference.
std::set<std::uint32_t>& Held() {
  static std::set<std::uint32_t>& held = *new std::set<std::uint32_t>;
  return held;
}

void Release(std::uint32_t id) {
  const std::lock_guard<std::mutex> guard(HeldLock());
  Held().erase(id);
}

// Whether a look-up found an entry. These codes mean "not found" for some sources of
// nsswitch.conf; any other is a source that could not answer.
Result<bool> Found(bool has_entry, const Error& err) {
  if (!err) return {has_entry, nullptr};
  const auto* os = err.As<OsError>();
  // An error that carries no system error number becomes 0, which matches none of the codes below
  // and so is passed on as a failure.
  const int code = os != nullptr ? os->sys_errno() : 0;
  if (code == ENOENT || code == ESRCH || code == EBADF || code == EPERM) return {false, nullptr};
  return {false, err};
}

class SystemSources final : public IdSources {
 public:
  Result<bool> HasUser(std::uint32_t uid) override {
    auto [entry, err] = AccountById(uid);
    return Found(entry.has_value(), err);
  }
  Result<bool> HasGroup(std::uint32_t gid) override {
    auto [entry, err] = GroupById(gid);
    return Found(entry.has_value(), err);
  }

  // Every thread counts: the credentials are each thread's own, and one thread may keep an
  // id that the process's first thread, whose status /proc/<pid>/status shows, has given up.
  Result<std::unordered_set<std::uint32_t>> ProcessIds() override {
    std::unordered_set<std::uint32_t> ids;
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid()) return {{}, OsErr("open", "/proc", errno)};
    auto [names, list_err] = ListDirectory(proc.get(), "/proc");
    for (const std::string& name : names) {
      // /proc also lists entries such as "self" and "meminfo"; only all-digit names are processes.
      if (!IsNumber(name)) continue;
      const std::string tasks = name + "/task";
      const UniqueFd task_dir(::openat(proc.get(), tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // A process that ended meanwhile has no ids left.
      if (!task_dir.valid() && (errno == ENOENT || errno == ESRCH)) continue;
      if (!task_dir.valid()) return {{}, OsErr("open", "/proc/" + tasks, errno)};
      auto [threads, threads_err] = ListDirectory(task_dir.get(), "/proc/" + tasks);
      if (threads_err) {
        const auto* os = threads_err.As<OsError>();
        // The process can also end between the opening of its task directory and the listing.
        if (os != nullptr && (os->sys_errno() == ENOENT || os->sys_errno() == ESRCH)) continue;
        return {{}, threads_err};
      }
      for (const std::string& thread : threads) {
        if (!IsNumber(thread)) continue;
        // The path is relative to the task directory: for thread 4243 of process 4242,
        // "4243/status" is opened there, while errors show "/proc/4242/task/4243/status".
        if (Error err = AddThreadIds(task_dir.get(), "/proc/" + tasks + "/" + thread, thread + "/status", ids)) {
          return {{}, err};
        }
      }
    }
    // A failed listing discards the ids gathered so far: a process left out would make its ids
    // look free.
    if (list_err) return {{}, list_err};
    return {std::move(ids), nullptr};
  }

 private:
  static bool IsNumber(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
  }

  // Adds the ids of one thread's status, `path` under dirfd (`shown` in errors); a thread
  // that ended meanwhile adds none.
  static Error AddThreadIds(int dirfd, const std::string& shown, const std::string& path,
                            std::unordered_set<std::uint32_t>& ids) {
    const std::string shown_path = shown + "/status";
    UniqueFd fd(::openat(dirfd, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() && (errno == ENOENT || errno == ESRCH)) return nullptr;
    if (!fd.valid()) return OsErr("open", shown_path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return OsErr("stat", shown_path, errno);
    if (!S_ISREG(st.st_mode)) return NewError(shown_path + " is not a regular file");
    std::string text;
    char buf[4096];
    // Reads until end of file, because fstat reports size 0 for files in /proc.
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The thread ended after the open; `ids` is still untouched, as parsing waits for the whole
      // text.
      if (n < 0 && errno == ESRCH) return nullptr;
      if (n < 0) return OsErr("read", shown_path, errno);
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kStatusLimit) {
        return NewError(Sprintf("%v is longer than the limit of %v bytes", shown_path, kStatusLimit));
      }
    }
    // Parsed only once complete: a read boundary inside 61184 could otherwise yield two wrong
    // numbers, such as 611 and 84.
    AddStatusIds(text, ids);
    return nullptr;
  }
};

// Where the search starts: anywhere in the range, so that runs do not all take the same id.
std::uint32_t RandomStart(std::uint32_t count) {
  std::uint32_t value = 0;
  // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random pool is not
  // ready; clock and pid then suffice, since the value only spreads the starting points and does
  // not decide whether an id is free.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid());
  }
  return value % count;
}

}  // namespace

IdSources& SystemIdSources() {
  static IdSources& sources = *new SystemSources;
  return sources;
}

void AddStatusIds(std::string_view status, std::unordered_set<std::uint32_t>& ids) {
  std::size_t line_start = 0;
  while (line_start < status.size()) {
    std::size_t line_end = status.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = status.size();
    const std::string_view line = status.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    std::string_view values;
    for (std::string_view key : {"Uid:", "Gid:", "Groups:"}) {
      // The key must open the line, so "NStgid:" does not match; lines with other keys leave
      // `values` empty and add nothing.
      if (line.substr(0, key.size()) == key) values = line.substr(key.size());
    }
    std::uint64_t number = 0;
    bool in_number = false;
    // Runs one step past the end with a made-up blank, so that a number ending the line is stored
    // too: in "24 25" the 25 is inserted at i == size.
    for (std::size_t i = 0; i <= values.size(); ++i) {
      const char c = i < values.size() ? values[i] : ' ';
      if (c >= '0' && c <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        in_number = true;
        if (number > 0xffffffffu) number = 0xffffffffu;  // no id; keeps the sum bounded
        continue;
      }
      if (in_number) ids.insert(static_cast<std::uint32_t>(number));
      number = 0;
      in_number = false;
    }
  }
}

TransientId::~TransientId() {
  if (held_) Release(id_);
}

// The source keeps its number but no longer holds it, so the id is released once, by the new
// owner.
TransientId::TransientId(TransientId&& other) noexcept : id_(other.id_), held_(other.held_) { other.held_ = false; }

TransientId& TransientId::operator=(TransientId&& other) noexcept {
  if (this != &other) {
    // The id held until now is given back first, or it would stay reserved for the life of the
    // process. Assigning an empty TransientId thus releases early.
    if (held_) Release(id_);
    id_ = other.id_;
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

Result<TransientId> ChooseTransientId(IdSources& sources) {
  auto [in_use, scan_err] = sources.ProcessIds();
  if (scan_err) return {{}, NewError(Sprintf("cannot tell which ids the processes of this host have: %v", scan_err))};
  // 65519 - 61184 + 1 = 4336 ids.
  constexpr std::uint32_t kCount = kTransientIdLast - kTransientIdFirst + 1;
  const std::uint32_t start = RandomStart(kCount);
  // Each rejected id raises exactly one counter, so when the search fails the three add up to
  // 4336.
  int entries = 0, processes = 0, held = 0;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Wraps at the end of the range, so each id is tried once: with start 4000 and i 400, 4400 %
    // 4336 = 64 gives 61248.
    const std::uint32_t id = kTransientIdFirst + (start + i) % kCount;
    if (in_use.count(id) != 0) {
      ++processes;
      continue;
    }
    {
      // The lock covers this check only, so that slow account look-ups do not block other threads
      // choosing or releasing ids.
      const std::lock_guard<std::mutex> guard(HeldLock());
      if (Held().count(id) != 0) {
        ++held;
        continue;
      }
    }
    auto [user, user_err] = sources.HasUser(id);
    if (user_err) {
      return {{}, NewError(Sprintf("cannot tell whether the user id %v has an account: %v", id, user_err))};
    }
    // An id with an account is already ruled out, so the group database is not asked and cannot
    // fail the search for it.
    auto [group, group_err] = user ? Result<bool>{false, nullptr} : sources.HasGroup(id);
    if (group_err) {
      return {{}, NewError(Sprintf("cannot tell whether the group id %v has a group: %v", id, group_err))};
    }
    if (user || group) {
      ++entries;
      continue;
    }
    // Checking and reserving happen in one insert under the lock, since another thread may have
    // reserved the id during the look-ups.
    const std::lock_guard<std::mutex> guard(HeldLock());
    if (!Held().insert(id).second) {  // another run took it meanwhile
      ++held;
      continue;
    }
    return {TransientId(id), nullptr};
  }
  return {{},
          NewError(Sprintf("no user and group id in %v-%v is free (%v have an account or a group, %v a process, %v "
                           "another run of this program)",
                           kTransientIdFirst, kTransientIdLast, entries, processes, held))};
}

}  // namespace orvo::util
