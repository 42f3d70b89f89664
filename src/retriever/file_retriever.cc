#include "retriever/file_retriever.h"

#include <cctype>
#include <chrono>

#include "util/base/format.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/http_url.h"

namespace orvo::retriever {
namespace {

util::TimePoint ModificationTime(const struct stat& st) {
  return util::TimePoint(std::chrono::duration_cast<util::TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The scheme of a source written as a URL ("ftp" of "ftp://h/x"), or "" for a path.
std::string UrlScheme(const std::string& source) {
  const std::size_t end = source.find("://");
  if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(source[0]))) return "";
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return source.substr(0, end);
}

}  // namespace

util::TimePoint ConflictFreeTime(util::TimePoint mtime) {
  using std::chrono::floor;
  using std::chrono::seconds;
  const auto now_second = floor<seconds>(util::Now());
  if (floor<seconds>(mtime) < now_second) return mtime;
  return util::TimePoint(now_second - std::chrono::nanoseconds(1));
}

Retrieval FileRetriever::Retrieve(const Edition& edition) {
  if (const std::string scheme = UrlScheme(source_); !scheme.empty()) {
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to read the cluster config from %v: the scheme %v is not supported; "
                                         "give an http:// or https:// URL (in lower case) or an absolute file path",
                                         util::Quote(util::RedactUrl(source_)), util::Quote(scheme + "://")))};
  }
  if (source_.empty() || source_.front() != '/') {
    // Not a path, maybe a URL written loosely ("http:/u:p@h/"): its user information
    // stays hidden.
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to read the cluster config from %v: the path is not absolute",
                                         util::Quote(util::RedactUrl(source_))))};
  }
  auto [info, stat_err] = util::Stat(source_, nullptr);
  util::TimePoint mtime{};
  if (!stat_err) {
    mtime = ModificationTime(info.st);
    if (const util::TimePoint* last = edition.AsTime(); last != nullptr && *last == mtime) {
      return {"", false, Edition::Time(mtime), nullptr};
    }
  }
  auto [bytes, read_err] = util::ReadBoundedFile(source_, kMaxDocumentBytes, util::FinalLink::kFollow, nullptr);
  if (stat_err) return {std::move(bytes), true, Edition(), read_err};
  return {std::move(bytes), true, Edition::Time(ConflictFreeTime(mtime)), read_err};
}

}  // namespace orvo::retriever
