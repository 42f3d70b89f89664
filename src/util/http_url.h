// HttpUrl: an http or https URL as the HTTP library reads it. One parse, libcurl's own URL
// API, decides the scheme and the user information that checks look at, what messages
// show, and what the client sends: the client is handed this very parse, so no
// second reader can find other user information or another host in the same text. Texts a
// more lenient reader could take apart differently are refused. An HttpUrl never changes;
// copies share the parse, and any number of threads may read them at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/base/error.h"

struct Curl_URL;

namespace orvo::util {

class HttpUrl {
 public:
  /// No URL; a client refuses it.
  HttpUrl() = default;

  /// Reads `text`: "http://" or "https://" in lower case, then the host (an empty host,
  /// a third slash, a backslash, a space, a control character or a byte beyond ASCII is
  /// refused), then what the library takes. The error names the text with whatever could
  /// be user information hidden.
  static Result<HttpUrl> Parse(std::string_view text);

  bool Empty() const { return parts_ == nullptr; }
  /// "http" or "https".
  const std::string& Scheme() const;
  /// True for https.
  bool Tls() const { return Scheme() == "https"; }
  /// As the library reads it, percent-decoding done.
  const std::string& Host() const;
  /// The library found a user name, a password or login options, even empty ones (an
  /// "@" with nothing before it counts).
  bool HasUserInfo() const;
  /// The URL as the library normalised it, password and all: what is sent, never printed.
  const std::string& Text() const;
  /// The normalised URL for messages: a password, after a plain or an encoded colon,
  /// shows as "<password>".
  const std::string& Shown() const;
  /// The library's parse itself, which the client sends as it is and never changes.
  Curl_URL* Handle() const;

 private:
  struct Parts;
  std::shared_ptr<const Parts> parts_;
};

/// A text for messages that may be a URL. A URL HttpUrl takes shows as Shown(). Any other
/// text that a reader could take for a URL with user information (a ":" and, after it, an
/// "@"; an absolute path excepted) shows everything between the first ":" with its slashes
/// and the last "@" as "<redacted>". Every other text is returned as it is.
std::string RedactUrl(std::string_view text);

}  // namespace orvo::util
