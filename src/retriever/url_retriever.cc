#include "retriever/url_retriever.h"

#include <algorithm>
#include <atomic>

#include "util/base/format.h"
#include "util/base/short_text.h"

namespace orvo::retriever {
namespace {

std::atomic<util::HttpClient*>& ClientSlot() {
  static std::atomic<util::HttpClient*>& slot = *new std::atomic<util::HttpClient*>(nullptr);
  return slot;
}

util::HttpClient& Client() {
  util::HttpClient* client = ClientSlot().load();
  return client != nullptr ? *client : util::DefaultHttpClient();
}

// Where the user information of an absolute URL lies: [begin, end) before the "@".
struct UserInfo {
  size_t begin = 0, end = 0;
  bool found = false;
};

UserInfo FindUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const size_t begin = scheme + 3;
  const size_t authority_end = url.find_first_of("/?#", begin);
  const std::string_view authority = std::string_view(url).substr(
      begin, authority_end == std::string::npos ? std::string::npos : authority_end - begin);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return {begin, begin + at, true};
}

// The client names the URL in its failures; the redacted form takes its place there.
util::Error RedactedSendFailure(const util::Error& err, const std::string& url) {
  const std::string redacted = RedactUrl(url);
  if (redacted == url) return err;
  std::string text = err.Text();
  const std::string quoted = util::Quote(url);
  for (size_t pos = text.find(quoted); pos != std::string::npos; pos = text.find(quoted, pos)) {
    text.replace(pos, quoted.size(), util::Quote(redacted));
    pos += util::Quote(redacted).size();
  }
  for (size_t pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos)) {
    text.replace(pos, url.size(), redacted);
    pos += redacted.size();
  }
  const auto* http = err.As<util::HttpError>();
  if (http == nullptr) return util::NewError(std::move(text));
  return util::Error(std::make_shared<const util::HttpError>(std::move(text), http->Timeout()));
}

}  // namespace

std::string RedactUrl(const std::string& url) {
  const UserInfo info = FindUserInfo(url);
  if (!info.found) return url;
  // The client decodes the user information: an encoded colon ("%3A") starts the password
  // just as a plain one does.
  const std::string_view user_info = std::string_view(url).substr(info.begin, info.end - info.begin);
  size_t colon = user_info.find(':');
  for (const char* encoded : {"%3A", "%3a"}) colon = std::min(colon, user_info.find(encoded));
  if (colon == std::string_view::npos) return url;
  const size_t password = info.begin + colon + (user_info[colon] == ':' ? 1 : 3);
  return url.substr(0, password) + "<password>" + url.substr(info.end);
}

void InitUrlRetrieverHttpClient() { ClientSlot().store(&util::DefaultHttpClient()); }

util::HttpClient* SetUrlRetrieverHttpClient(util::HttpClient* client) { return ClientSlot().exchange(client); }

Retrieval UrlRetriever::Retrieve(const Edition& edition) {
  util::HttpRequest request;
  request.method = "GET";
  request.url = source_;
  request.max_body = kMaxDocumentBytes;
  const std::string* tag = edition.AsTag();
  if (tag != nullptr) request.headers.emplace_back("If-None-Match", *tag);
  // The client decodes the user information of the URL and sends it as Basic
  // authentication, in clear without TLS: whatever it holds (a password behind an encoded
  // colon included) is refused unsent.
  if (FindUserInfo(source_).found && !source_.starts_with("https://")) {
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to send the user information of %v: credentials need an https URL",
                                         RedactUrl(source_)))};
  }
  if (!credentials_.Empty()) {
    // Basic authentication is the API key in clear: only inside TLS.
    if (!source_.starts_with("https://")) {
      return {
          "", true, Edition(),
          util::NewError(util::Sprintf("Refusing to send the group id and API key to %v: credentials need an https URL",
                                       RedactUrl(source_)))};
    }
    request.basic_auth = true;
    request.user = credentials_.group_id;
    request.password = credentials_.api_key;
  }

  auto [response, err] = Client().Do(request);
  if (err) return {"", true, Edition(), RedactedSendFailure(err, source_)};

  if (response.status == 200) {
    std::string etag = response.Header("ETag");
    return {std::move(response.body), true, etag.empty() ? Edition() : Edition::Tag(std::move(etag)), nullptr};
  }
  if (response.status == 304) return {"", false, Edition::Tag(tag != nullptr ? *tag : ""), nullptr};
  // The client has read the whole reply, so quoting a part of it cannot fail.
  const std::string quoted = util::ShortText(response.body, kMaxQuotedBody);
  return {"", true, Edition(),
          util::NewError(util::Sprintf("Failed to fetch url %s. Expected status code to be 200, but was %d. %v",
                                       RedactUrl(source_), response.status, "Response body: " + quoted))};
}

}  // namespace orvo::retriever
