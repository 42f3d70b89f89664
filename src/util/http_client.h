// HttpClient: the system's HTTP(S) client, behind an interface so that its users (the URL
// source of the cluster configuration) can be tested with a fake. The real clients run over
// one shared HttpTransport: its name look-ups and TLS sessions are reused across clients and
// threads, its connections are not (each exchange opens its own, so no connection is ever
// used by two threads); a TLS handshake may take 10 seconds, a reply's headers must
// arrive within 600 seconds, no proxy is used whatever the environment says, and server
// certificates are always verified. Clients and the transport may be used by any number of
// threads at once. InitDefaultHttpClient runs during start-up, before any thread starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/base/error.h"
#include "util/http_url.h"

namespace orvo::util {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  /// Sent as parsed: the client never reads the URL's text again.
  HttpUrl url;
  HttpHeaders headers;
  /// Basic authentication is sent when set; after a redirect only to the same scheme, host
  /// and port.
  bool basic_auth = false;
  std::string user;
  std::string password;
  /// A reply whose body grows beyond this many bytes ends the exchange with an error;
  /// 0 means no limit.
  std::size_t max_body = 0;
};

struct HttpResponse {
  int status = 0;
  /// The headers of the final reply (after redirects), in arrival order.
  HttpHeaders headers;
  std::string body;
  /// The first header of that name (compared without regard to case); "" when absent.
  std::string Header(std::string_view name) const;
};

/// A failed exchange (no reply, or a reply cut short, or no URL): `Get "<url>": <reason>`,
/// the URL as HttpUrl::Shown writes it.
class HttpError final : public ErrorNode {
 public:
  HttpError(std::string text, bool timeout) : ErrorNode(std::move(text)), timeout_(timeout) {}
  std::string_view TypeName() const override { return "*url.Error"; }
  /// True when a time limit ended the exchange.
  bool Timeout() const { return timeout_; }

 private:
  bool timeout_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Sends the request, following up to 10 redirects, and returns the reply whatever its
  /// status. An error only when no whole reply came (connection, TLS, time limit, a
  /// redirect refused). A redirect never leaves https: after an https URL only https
  /// redirects are followed; the refusal names both URLs, passwords hidden.
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

struct HttpTransportSettings {
  /// Connecting and the TLS handshake together.
  std::chrono::milliseconds tls_handshake{std::chrono::seconds(10)};
  /// From the start of an exchange (or of the request after a redirect) to the reply's
  /// status line.
  std::chrono::milliseconds response_header{std::chrono::seconds(600)};
  /// A PEM file of the authorities that server certificates are verified against; empty:
  /// the system's.
  std::string ca_file;
};

/// The shared state of clients: name look-ups and TLS sessions.
class HttpTransport {
 public:
  explicit HttpTransport(const HttpTransportSettings& settings);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  const HttpTransportSettings& settings() const { return settings_; }
  /// The HTTP library's share handle with its locks.
  struct Shared;
  Shared& shared() const { return *shared_; }

 private:
  HttpTransportSettings settings_;
  std::unique_ptr<Shared> shared_;
};

/// The process-wide transport with the standard settings; immortal.
HttpTransport& DefaultHttpTransport();

/// A client over the transport whose time limit covers a whole exchange: connecting, every
/// redirect and reading the body. Zero means no limit. The transport must outlive it.
std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds time_limit,
                                          HttpTransport& transport = DefaultHttpTransport());

/// The limit of the shared client.
inline constexpr std::chrono::seconds kDefaultHttpTimeLimit{300};

/// Start-up step: initialises the HTTP library (it must happen before any thread starts)
/// and makes the shared client. Only the first call does anything.
[[nodiscard]] Error InitDefaultHttpClient();

/// The shared client with a 300-second time limit; InitDefaultHttpClient must have run.
HttpClient& DefaultHttpClient();

}  // namespace orvo::util
