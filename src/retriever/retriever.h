// Retriever: a source of the cluster configuration's bytes, a local file or an HTTP(S) URL.
// One call gives the whole document, whether it changed since a given edition, and the
// edition to pass next time. A retriever keeps only its source (and credentials); an
// instance is used by one thread at a time, distinct instances may run concurrently.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "retriever/credentials.h"
#include "retriever/document_source.h"
#include "retriever/edition.h"
#include "util/base/error.h"

namespace orvo::retriever {

/// The largest document either source gives: far above a document of 100,000 processes
/// (about 100 MiB written out with indentation), yet a bound on what a file or a reply
/// that never ends can make the tool hold.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

/// The outcome of one Retrieve. Test err first: on most failures changed is true and
/// means nothing. Without an error, changed false means no bytes (keep the document you
/// have) and changed true means bytes is the whole new document.
struct [[nodiscard]] Retrieval {
  std::string bytes;
  bool changed = true;
  Edition edition;
  util::Error err;
};

class Retriever {
 public:
  virtual ~Retriever() = default;
  /// Reads the document unless the source still is at `edition`. Failures come back as
  /// the file system, the HTTP client or the status check reported them, neither logged
  /// nor wrapped.
  virtual Retrieval Retrieve(const Edition& edition) = 0;
  /// Replaces the source; the kind of the retriever stays.
  virtual void SetSource(DocumentSource source) = 0;
  virtual const DocumentSource& Source() const = 0;
};

/// A URL source holding the credentials when the source is a URL, else a file source (the
/// credentials are dropped).
std::unique_ptr<Retriever> BuildRetriever(const DocumentSource& source, const Credentials& credentials);

}  // namespace orvo::retriever
