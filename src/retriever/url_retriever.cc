#include "retriever/url_retriever.h"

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

}  // namespace

void InitUrlRetrieverHttpClient() { ClientSlot().store(&util::DefaultHttpClient()); }

util::HttpClient* SetUrlRetrieverHttpClient(util::HttpClient* client) { return ClientSlot().exchange(client); }

Retrieval UrlRetriever::Retrieve(const Edition& edition) {
  // The source's one parse decides what is checked, shown and sent.
  if (source_.UrlError()) return {"", true, Edition(), source_.UrlError()};
  const util::HttpUrl& url = source_.Url();
  if (url.Empty()) {
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to fetch %v: it is not a URL", util::Quote(source_.Shown())))};
  }
  // The client sends the user information of the URL as Basic authentication, in clear
  // without TLS: whatever the library finds there is refused unsent.
  if (url.HasUserInfo() && !url.Tls()) {
    return {"", true, Edition(),
            util::NewError(util::Sprintf("Refusing to send the user information of %v: credentials need an https URL",
                                         url.Shown()))};
  }
  util::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_body = kMaxDocumentBytes;
  const std::string* tag = edition.AsTag();
  if (tag != nullptr) request.headers.emplace_back("If-None-Match", *tag);
  if (!credentials_.Empty()) {
    // Basic authentication is the API key in clear: only inside TLS.
    if (!url.Tls()) {
      return {"", true, Edition(),
              util::NewError(util::Sprintf(
                  "Refusing to send the group id and API key to %v: credentials need an https URL", url.Shown()))};
    }
    request.basic_auth = true;
    request.user = credentials_.group_id;
    request.password = credentials_.api_key;
  }

  // The client names the URL in its failures as Shown() writes it.
  auto [response, err] = Client().Do(request);
  if (err) return {"", true, Edition(), err};

  if (response.status == 200) {
    std::string etag = response.Header("ETag");
    return {std::move(response.body), true, etag.empty() ? Edition() : Edition::Tag(std::move(etag)), nullptr};
  }
  if (response.status == 304) return {"", false, Edition::Tag(tag != nullptr ? *tag : ""), nullptr};
  // The client has read the whole reply, so quoting a part of it cannot fail.
  const std::string quoted = util::ShortText(response.body, kMaxQuotedBody);
  return {"", true, Edition(),
          util::NewError(util::Sprintf("Failed to fetch url %s. Expected status code to be 200, but was %d. %v",
                                       url.Shown(), response.status, "Response body: " + quoted))};
}

}  // namespace orvo::retriever
