// UrlRetriever: the document source that GETs an HTTP(S) URL. Its editions are entity tags:
// the last "ETag" goes back as "If-None-Match", and 304 means unchanged. Requests go through
// one process-wide HTTP client, set at start-up and shared by every URL source; tests put a
// fake in its place. One thread at a time per instance; the client itself is thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "retriever/credentials.h"
#include "retriever/retriever.h"
#include "util/base/short_text.h"
#include "util/http_client.h"

namespace orvo::retriever {

/// How much of a failed reply's body an error quotes: enough for a server's own message, not
/// a whole error page in one line (the error says how many bytes it left out).
inline constexpr std::size_t kMaxQuotedBody = util::kShortTextBytes;

class UrlRetriever final : public Retriever {
 public:
  UrlRetriever(DocumentSource source, Credentials credentials)
      : source_(std::move(source)), credentials_(std::move(credentials)) {}

  /// GET with "If-None-Match" when `edition` is a tag (also an empty one) and basic
  /// authentication when either credential is set. 200: the body, with the reply's "ETag"
  /// as edition when it is not empty. 304: unchanged, no bytes, the tag sent (or the empty
  /// tag) as edition. Any other status: an error naming the status and quoting at most
  /// kMaxQuotedBody bytes of the body. A source util::HttpUrl refused, a path, and credentials or
  /// any user information of the URL over plain http, are refused unsent. A password
  /// inside the URL never shows in an error.
  Retrieval Retrieve(const Edition& edition) override;
  void SetSource(DocumentSource source) override { source_ = std::move(source); }
  const DocumentSource& Source() const override { return source_; }

 private:
  DocumentSource source_;
  Credentials credentials_;
};

/// Start-up step: URL sources use the shared client (util::DefaultHttpClient).
void InitUrlRetrieverHttpClient();
/// Puts `client` in place of the process-wide client of URL sources and returns the one it
/// replaces; nullptr falls back to the shared client. For tests; the client must outlive
/// its use.
util::HttpClient* SetUrlRetrieverHttpClient(util::HttpClient* client);

}  // namespace orvo::retriever
