// FileRetriever: the document source that reads a local file. Its editions are the file's
// modification time, so that an untouched file is not read again. The path must be absolute:
// a configuration path is never taken relative to the working directory. One thread at a
// time per instance.
#pragma once

#include <string>

#include "retriever/retriever.h"
#include "util/base/clock.h"

namespace orvo::retriever {

class FileRetriever final : public Retriever {
 public:
  explicit FileRetriever(DocumentSource source) : source_(std::move(source)) {}

  /// Unchanged (no bytes, the modification time as edition) when `edition` is a time equal
  /// to the file's modification time; else the whole file with ConflictFreeTime of that
  /// time as edition. A relative path, and a URL source, are refused before the file system is asked. A missing
  /// file gives the read's failure and no edition; a permission failure has code 100.
  Retrieval Retrieve(const Edition& edition) override;
  void SetSource(DocumentSource source) override { source_ = std::move(source); }
  const DocumentSource& Source() const override { return source_; }

 private:
  DocumentSource source_;
};

/// The edition to remember for a file modified at `mtime` when the clock (util::Now) reads
/// now: mtime itself when it lies in an earlier whole second than now, else the last
/// nanosecond of the second before now's, which no modification time seen later can equal
/// (a write later in the same second must not go unnoticed).
util::TimePoint ConflictFreeTime(util::TimePoint mtime);

}  // namespace orvo::retriever
