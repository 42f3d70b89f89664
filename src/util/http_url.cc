#include "util/http_url.h"

#include <curl/curl.h>

#include <algorithm>

#include "util/base/format.h"

namespace orvo::util {

struct HttpUrl::Parts {
  ~Parts() { curl_url_cleanup(handle); }
  CURLU* handle = nullptr;
  std::string scheme, host, text, shown;
  bool user_info = false;
};

namespace {

// No flag at all is the library's strictest reading: a scheme it speaks and writes out, an
// authority, no spaces, no guessing, the user information reported as found.
constexpr unsigned int kStrict = 0;

using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Copies the part into *out; false when the library holds none.
bool GetPart(CURLU* handle, CURLUPart part, std::string* out) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return false;
  const CurlText owned(raw, &curl_free);
  *out = raw;
  return true;
}

// Why `text` is refused before the library sees it, or "" when the library may read it.
// These are the places where readers differ: a lenient one skips a third slash or takes a
// backslash for a slash and finds user information where the strict one finds a path.
std::string Unsafe(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else {
    return "it does not begin with http:// or https:// (the scheme in lower case, two slashes)";
  }
  if (rest.empty()) return "the host is empty";
  if (rest.front() == '/') return "the host is empty: more than two slashes follow the scheme";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') return Sprintf("it holds a backslash (byte %v)", i + 1);
    if (c <= ' ' || c >= 0x7f) {
      return Sprintf("it holds a space, a control character or a byte beyond ASCII (byte %v)", i + 1);
    }
  }
  return "";
}

// A text no parse took: user information lies after a scheme's colon and before an "@",
// however a reader counts the slashes between, so all that could be it is hidden.
std::string HideUserInfo(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t at = text.rfind('@');
  if (text.starts_with('/') || colon == std::string_view::npos || at == std::string_view::npos || at < colon) {
    return std::string(text);
  }
  std::size_t begin = colon + 1;
  while (begin < at && (text[begin] == '/' || text[begin] == '\\')) ++begin;
  return std::string(text.substr(0, begin)) + "<redacted>" + std::string(text.substr(at));
}

Error Refusal(std::string_view text, std::string_view why) {
  return NewError(Sprintf("Refusing the URL %v: %v", Quote(HideUserInfo(text)), why));
}

// The library's own writing of the parse with the password shown as "<password>": the
// password part, or the user name's rest from an encoded colon on. "" when out of memory.
std::string MaskedText(CURLU* handle, const std::string& user, std::size_t encoded_colon) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> masked(curl_url_dup(handle), &curl_url_cleanup);
  if (masked == nullptr) return "";
  if (encoded_colon != std::string::npos) {
    const std::string shown_user = user.substr(0, encoded_colon + 3) + "<password>";
    if (curl_url_set(masked.get(), CURLUPART_USER, shown_user.c_str(), 0) != CURLUE_OK ||
        curl_url_set(masked.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
      return "";
    }
  } else if (curl_url_set(masked.get(), CURLUPART_PASSWORD, "<password>", 0) != CURLUE_OK) {
    return "";
  }
  std::string text;
  return GetPart(masked.get(), CURLUPART_URL, &text) ? text : "";
}

const std::string& NoText() {
  static const std::string& none = *new std::string();
  return none;
}

}  // namespace

Result<HttpUrl> HttpUrl::Parse(std::string_view text) {
  if (const std::string why = Unsafe(text); !why.empty()) return {{}, Refusal(text, why)};
  auto parts = std::make_shared<Parts>();
  parts->handle = curl_url();
  if (parts->handle == nullptr) return {{}, Refusal(text, "out of memory")};
  const std::string copy(text);
  if (const CURLUcode code = curl_url_set(parts->handle, CURLUPART_URL, copy.c_str(), kStrict); code != CURLUE_OK) {
    return {{}, Refusal(text, Sprintf("the HTTP library cannot read it (%v)", curl_url_strerror(code)))};
  }
  std::string ignored;
  if (!GetPart(parts->handle, CURLUPART_SCHEME, &parts->scheme) ||
      !GetPart(parts->handle, CURLUPART_HOST, &parts->host) || !GetPart(parts->handle, CURLUPART_URL, &parts->text)) {
    return {{}, Refusal(text, "the HTTP library cannot read it")};
  }
  // What Tls() says rests on the library's reading of the scheme, not on the text's.
  if (parts->scheme != "http" && parts->scheme != "https") {
    return {{}, Refusal(text, Sprintf("the HTTP library reads the scheme %v", Quote(parts->scheme)))};
  }
  if (parts->host.empty()) return {{}, Refusal(text, "the host is empty")};
  std::string user;
  const bool has_user = GetPart(parts->handle, CURLUPART_USER, &user);
  const bool password = GetPart(parts->handle, CURLUPART_PASSWORD, &ignored);
  parts->user_info = has_user || password || GetPart(parts->handle, CURLUPART_OPTIONS, &ignored);
  // The library decodes the user name before it sends it: an encoded colon in it begins a
  // password just as a plain one does.
  std::size_t encoded_colon = std::string::npos;
  for (const char* colon : {"%3A", "%3a"}) encoded_colon = std::min(encoded_colon, user.find(colon));
  parts->shown = parts->text;
  if (password || encoded_colon != std::string::npos) {
    parts->shown = MaskedText(parts->handle, user, encoded_colon);
    if (parts->shown.empty()) return {{}, Refusal(text, "out of memory")};
  }
  HttpUrl url;
  url.parts_ = std::move(parts);
  return {std::move(url), nullptr};
}

const std::string& HttpUrl::Scheme() const { return parts_ ? parts_->scheme : NoText(); }

const std::string& HttpUrl::Host() const { return parts_ ? parts_->host : NoText(); }

bool HttpUrl::HasUserInfo() const { return parts_ && parts_->user_info; }

const std::string& HttpUrl::Text() const { return parts_ ? parts_->text : NoText(); }

const std::string& HttpUrl::Shown() const { return parts_ ? parts_->shown : NoText(); }

Curl_URL* HttpUrl::Handle() const { return parts_ ? parts_->handle : nullptr; }

std::string RedactUrl(std::string_view text) {
  if (auto [url, err] = HttpUrl::Parse(text); !err) return url.Shown();
  return HideUserInfo(text);
}

}  // namespace orvo::util
