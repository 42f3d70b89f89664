#include "util/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "util/base/format.h"

namespace orvo::util {
namespace {

using Clock = std::chrono::steady_clock;

std::once_flag& GlobalInitOnce() {
  static std::once_flag& once = *new std::once_flag();
  return once;
}

CURLcode& GlobalInitResult() {
  static CURLcode& code = *new CURLcode(CURLE_OK);
  return code;
}

CURLcode GlobalInit() {
  std::call_once(GlobalInitOnce(), [] { GlobalInitResult() = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return GlobalInitResult();
}

}  // namespace

struct HttpTransport::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

  std::mutex& MutexFor(curl_lock_data data) {
    const auto index = static_cast<size_t>(data);
    return mutexes[index < mutexes.size() ? index : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->MutexFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->MutexFor(data).unlock(); }
};

namespace {

// What one exchange collects while libcurl runs it.
struct Exchange {
  HttpResponse response;
  std::chrono::milliseconds header_limit{0};
  // Waiting for a status line since this moment; false once the final reply's came.
  bool awaiting_headers = true;
  Clock::time_point awaiting_since = Clock::now();
  bool header_time_out = false;
  std::size_t max_body = 0;  // 0: no limit
  bool body_too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply: interim and redirect replies are replaced by the one that follows.
    ex->response.headers.clear();
    ex->awaiting_headers = false;
    const size_t blank = line.find(' ');
    ex->response.status = blank == std::string_view::npos ? 0
                                                          : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (line.empty()) {
    const int status = ex->response.status;
    if ((status >= 100 && status < 200) || (status >= 300 && status < 400)) {
      // Another reply follows (after an interim reply, or for the redirected request).
      ex->awaiting_headers = true;
      ex->awaiting_since = Clock::now();
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
    while (value.ends_with(' ') || value.ends_with('\t')) value.remove_suffix(1);
    ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->max_body > 0 && size * count > ex->max_body - ex->response.body.size()) {
    ex->body_too_large = true;
    return 0;  // libcurl ends the exchange
  }
  ex->response.body.append(data, size * count);
  return size * count;
}

// libcurl calls this about once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->awaiting_headers && ex->header_limit.count() > 0 && Clock::now() - ex->awaiting_since > ex->header_limit) {
    ex->header_time_out = true;
    return 1;
  }
  return 0;
}

constexpr int kMaxRedirects = 10;

// A part of the library's parse, the port with its scheme's default; "" when absent.
std::string UrlPart(const HttpUrl& url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url.Handle(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

// The same scheme, host and port: where credentials given for one may go to the other.
bool SameOrigin(const HttpUrl& a, const HttpUrl& b) {
  return a.Scheme() == b.Scheme() && strcasecmp(a.Host().c_str(), b.Host().c_str()) == 0 &&
         UrlPart(a, CURLUPART_PORT) == UrlPart(b, CURLUPART_PORT);
}

// "GET" -> "Get", as the exchange's failures name it.
std::string OperationName(std::string_view method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    const char c = method[i];
    op += i == 0 ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return op;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::chrono::milliseconds time_limit, HttpTransport& transport)
      : time_limit_(time_limit), transport_(transport) {}

  Result<HttpResponse> Do(const HttpRequest& request) override {
    const auto fail = [&request](std::string_view reason, bool timeout) {
      return Result<HttpResponse>{
          {},
          Error(std::make_shared<const HttpError>(
              Sprintf("%v %v: %v", OperationName(request.method), Quote(request.url.Shown()), reason), timeout))};
    };
    if (request.url.Empty()) return fail("no URL", false);
    if (const CURLcode init = GlobalInit(); init != CURLE_OK) return fail(curl_easy_strerror(init), false);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return fail("cannot create an HTTP handle", false);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
      // libcurl drops "Name: " with nothing after it; "Name;" sends the header empty.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return fail("out of memory", false);
      headers.release();
      headers.reset(grown);
    }

    Exchange ex;
    ex.header_limit = transport_.settings().response_header;
    ex.max_body = request.max_body;
    char error_text[CURL_ERROR_SIZE] = "";
    CURL* h = curl.get();
    if (CURLSH* share = transport_.shared().share) curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one request at a time, so that each hop is judged on the
    // library's parse before anything is sent to it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy overrides http_proxy, HTTPS_PROXY and the like.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!transport_.settings().ca_file.empty())
      curl_easy_setopt(h, CURLOPT_CAINFO, transport_.settings().ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport_.settings().tls_handshake.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const Clock::time_point start = Clock::now();
    HttpUrl url = request.url;
    for (int redirects = 0;; ++redirects) {
      // The parse the caller (or the check of the redirect) made is the one sent; the
      // library does not read the text again.
      curl_easy_setopt(h, CURLOPT_CURLU, url.Handle());
      // Credentials go only where the request was addressed: the same scheme, host and port.
      if (request.basic_auth && SameOrigin(url, request.url)) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
      } else {
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
      }
      if (time_limit_.count() > 0) {
        // The limit covers the whole exchange, every redirect included.
        const auto left = time_limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
      }
      ex.response = HttpResponse{};
      ex.awaiting_headers = true;
      ex.awaiting_since = Clock::now();
      error_text[0] = '\0';
      const CURLcode code = curl_easy_perform(h);
      if (ex.header_time_out) return fail("timeout awaiting response headers", true);
      if (ex.body_too_large) {
        return fail(Sprintf("response body larger than the limit of %v bytes", request.max_body), false);
      }
      if (code != CURLE_OK) {
        return fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(code), code == CURLE_OPERATION_TIMEDOUT);
      }
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      ex.response.status = static_cast<int>(status);
      // The library's own reading of the Location header against the URL just asked.
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return {std::move(ex.response), nullptr};
      if (redirects == kMaxRedirects) return fail(Sprintf("stopped after %v redirects", kMaxRedirects), false);
      auto [next, parse_err] = HttpUrl::Parse(location);
      if (parse_err) {
        return fail(Sprintf("refusing the redirect from %v: %v", Quote(url.Shown()), parse_err), false);
      }
      // The document holds passwords and keys: once asked for over TLS, it never travels
      // in clear.
      if (url.Tls() && !next.Tls()) {
        return fail(Sprintf("refusing the redirect from %v to %v: after an https URL only https redirects are "
                            "followed",
                            Quote(url.Shown()), Quote(next.Shown())),
                    false);
      }
      url = next;
    }
  }

 private:
  std::chrono::milliseconds time_limit_;
  HttpTransport& transport_;
};

HttpClient*& DefaultClientSlot() {
  static HttpClient*& client = *new HttpClient*(nullptr);
  return client;
}

std::once_flag& DefaultClientOnce() {
  static std::once_flag& once = *new std::once_flag();
  return once;
}

}  // namespace

HttpTransport::HttpTransport(const HttpTransportSettings& settings)
    : settings_(settings), shared_(std::make_unique<Shared>()) {
  if (GlobalInit() != CURLE_OK) return;
  CURLSH* share = curl_share_init();
  if (share == nullptr) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get());
  // Not the connection cache: libcurl does not support sharing it between threads, and
  // clients are used from any number of them. Each exchange has its own connection.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  shared_->share = share;
}

HttpTransport::~HttpTransport() {
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return "";
}

HttpTransport& DefaultHttpTransport() {
  static HttpTransport& transport = *new HttpTransport(HttpTransportSettings{});
  return transport;
}

std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds time_limit, HttpTransport& transport) {
  return std::make_shared<CurlHttpClient>(time_limit, transport);
}

Error InitDefaultHttpClient() {
  if (const CURLcode code = GlobalInit(); code != CURLE_OK) {
    return NewError(Sprintf("Failed to initialise the HTTP library: %v", curl_easy_strerror(code)));
  }
  std::call_once(DefaultClientOnce(),
                 [] { DefaultClientSlot() = new CurlHttpClient(kDefaultHttpTimeLimit, DefaultHttpTransport()); });
  return nullptr;
}

HttpClient& DefaultHttpClient() {
  (void)InitDefaultHttpClient();
  return *DefaultClientSlot();
}

}  // namespace orvo::util
