// DocumentSource: where the cluster configuration comes from, read once from the text that
// names it (the -cluster value): a URL when the text begins with "http://" or "https://" in
// lower case, parsed once by util::HttpUrl (the parse that is checked, shown and sent), else
// a file path. Every later step (the read, its retriever, the messages) takes this value,
// never the text: Shown() is the form a message may show, a URL's password hidden, and the
// value gives no other text of a URL, so no caller has to remember to hide it.
// Immutable; copy it freely; any number of threads may read it.
#pragma once

#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/http_url.h"

namespace orvo::retriever {

class DocumentSource {
 public:
  /// The empty path.
  DocumentSource() = default;

  /// Reads the text once. A URL that util::HttpUrl refuses is still a URL source: the
  /// refusal is UrlError(), which its read reports.
  static DocumentSource Of(std::string_view text);

  bool IsUrl() const { return is_url_; }
  /// The URL's parse; empty for a path and for a refused URL.
  const util::HttpUrl& Url() const { return url_; }
  /// Why the URL was refused; null for a path and for a URL that parsed.
  const util::Error& UrlError() const { return url_err_; }
  /// The file path as given; empty for a URL.
  const std::string& Path() const { return path_; }
  /// The scheme the text is written with: "http" or "https" for a URL; for a path written as
  /// a URL of a scheme not served, that scheme ("ftp" of "ftp://h/x", "HTTP" of "HTTP://h/x");
  /// empty for a path.
  const std::string& Scheme() const { return scheme_; }
  /// The form messages show: a URL as HttpUrl::Shown writes it, any other text as
  /// util::RedactUrl leaves it (an absolute path as it is).
  const std::string& Shown() const { return shown_; }

 private:
  bool is_url_ = false;
  util::HttpUrl url_;
  util::Error url_err_;
  std::string path_;
  std::string scheme_;
  std::string shown_;
};

}  // namespace orvo::retriever
