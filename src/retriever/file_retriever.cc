/*
 * Reads a local file unless the edition passed in equals its modification time. The source is
 * checked first, then the file's status gives the time, then the content is read. The edition
 * returned is adjusted so that a later write in the same second is still noticed.
 */
#include "retriever/file_retriever.h"

#include <chrono>

#include "util/base/format.h"
#include "util/bounded_read.h"
#include "util/files.h"

namespace orvo::retriever {
namespace {

util::TimePoint ModificationTime(const struct stat& st) {
  return util::TimePoint(std::chrono::duration_cast<util::TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

util::TimePoint ConflictFreeTime(util::TimePoint mtime) {
  using std::chrono::floor;
  using std::chrono::seconds;
  const auto now_second = floor<seconds>(util::Now());
  // A time in the current second or the future falls through.
  if (floor<seconds>(mtime) < now_second) return mtime;
  return util::TimePoint(now_second - std::chrono::nanoseconds(1));
}

Retrieval FileRetriever::Retrieve(const Edition& edition) {
  const std::string& path = source_.Path();
  if (const std::string& scheme = source_.Scheme(); !scheme.empty()) {
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to read the cluster config from %v: the scheme %v is not supported; "
                                         "give an http:// or https:// URL (in lower case) or an absolute file path",
                                         util::Quote(source_.Shown()), util::Quote(scheme + "://")))};
  }
  if (path.empty() || path.front() != '/') {
    // Not a path, maybe a URL written loosely ("http:/u:p@h/"): its user information
    // stays hidden.
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to read the cluster config from %v: the path is not absolute",
                                         util::Quote(source_.Shown())))};
  }
  // Taken before the read: a write between the two leaves the older time as edition, so the next
  // call reads again.
  auto [info, stat_err] = util::Stat(path, nullptr);
  util::TimePoint mtime{};
  if (!stat_err) {
    mtime = ModificationTime(info.st);
    if (const util::TimePoint* last = edition.AsTime(); last != nullptr && *last == mtime) {
      return {"", false, Edition::Time(mtime), nullptr};
    }
  }
  auto [bytes, read_err] = util::ReadBoundedFile(path, kMaxDocumentBytes, util::FinalLink::kFollow, nullptr);
  // Without a status there is no time to remember; the error reported is the read's own.
  if (stat_err) return {std::move(bytes), true, Edition(), read_err};
  return {std::move(bytes), true, Edition::Time(ConflictFreeTime(mtime)), read_err};
}

}  // namespace orvo::retriever
