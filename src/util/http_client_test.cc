#include "util/http_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util/testing/env_guard.h"
#include "util/testing/loopback_listener.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace http_client_test {

// A one-thread HTTP server on 127.0.0.1 for the test's own exchanges. Each connection's
// request head is read, recorded and handed to the handler, which writes what it likes.
// The handler may wait for Stopping(); the destructor ends everything.
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request, LoopbackServer& server)>;

  // The socket listens and the stop pipe exists before the thread starts, because Serve polls both
  // at once. A test may connect as soon as the constructor returns: early connections wait in the
  // listen backlog.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = test_support::ListenOnLoopback(16);
    pipe2(stop_pipe_, O_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  // The flag is set before the byte is written, so a thread woken by the pipe already sees
  // stopping_ as true. The byte is never read back, which keeps the pipe readable for every later
  // poll on it. The pipe is closed after the join because the thread uses it until then.
  ~LoopbackServer() {
    stopping_ = true;
    (void)!write(stop_pipe_[1], "x", 1);
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }

  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  bool stopping() const { return stopping_; }
  /// Waits until the server is being destroyed.
  void WaitForStop() {
    // The pipe wakes this poll when the destructor writes to it; the 100 ms timeout merely bounds
    // how long the loop goes without looking at the flag again.
    pollfd pfd{stop_pipe_[0], POLLIN, 0};
    while (!stopping_) poll(&pfd, 1, 100);
  }

  // Loops because send may take just part of the data. MSG_NOSIGNAL turns a write to a connection
  // the client has closed into an error return, where SIGPIPE would end the test process; the rest
  // of the data is then dropped silently.
  static void Send(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  // Serves one connection at a time, so a handler that waits holds up all later connections. The
  // poll without a timeout relies on the stop pipe to end it.
  void Serve() {
    for (;;) {
      pollfd pfds[2] = {{listener_.fd.get(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      poll(pfds, 2, -1);
      // Checked before the listener, so a connection still queued when the server stops is not
      // accepted.
      if (pfds[1].revents != 0) return;
      const int fd = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the request head. If the peer closes early, the loop
      // ends with a partial or empty head, which is still recorded and handed on.
      while (request.find("\r\n\r\n") == std::string::npos) {
        // The stop pipe is watched here too, otherwise a client that connects and sends nothing
        // would block the destructor's join.
        pollfd pfd[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        poll(pfd, 2, -1);
        if (pfd[1].revents != 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the handler runs, so once a client has its reply, Requests() already
        // includes the request that caused it.
        requests_.push_back(request);
      }
      if (!stopping_) handler_(fd, request, *this);
      // Closing also marks the end of the body for a handler that sent no Content-Length.
      close(fd);
    }
  }

  Handler handler_;
  test_support::LoopbackListener listener_;
  int stop_pipe_[2] = {-1, -1};
  // Atomic because the destructor sets it on the test's thread while the server's thread and its
  // handlers read it.
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Each entry in headers must end with its own CRLF, since Content-Length is appended directly
// after it. "Connection: close" announces what Serve does once the handler returns.
void Reply(int fd, const std::string& status_line, const std::string& headers, const std::string& body) {
  LoopbackServer::Send(fd, "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The parse of a URL the test knows to be good.
HttpUrl Parsed(const std::string& text) {
  // A bad URL is reported with EXPECT because gtest's ASSERT macros return without a value and so
  // don't compile in a function that returns one.
  auto [url, err] = HttpUrl::Parse(text);
  EXPECT_FALSE(err) << err.Text();
  return url;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(InitDefaultHttpClient()); }
};

TEST_F(HttpClientTest, ExchangeWithHeadersAndBasicAuth) {
  LoopbackServer server([](int fd, const std::string&, LoopbackServer&) {
    // The blanks around "spaced" check that the client strips whitespace around a header's value;
    // the quotes of the ETag belong to its value and must survive.
    Reply(fd, "200 OK", "ETag: \"v2\"\r\nX-Extra:  spaced  \r\n", "{\"a\":1}");
  });
  HttpRequest request;
  request.url = Parsed(server.Url("/config"));
  request.headers = {{"If-None-Match", "\"v1\""}};
  request.basic_auth = true;
  request.user = "group";
  request.password = "key";
  auto [response, err] = DefaultHttpClient().Do(request);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"a\":1}");
  // Looked up in lower case although the server sent "ETag", to cover matching without regard to
  // case.
  EXPECT_EQ(response.Header("etag"), "\"v2\"");
  EXPECT_EQ(response.Header("X-Extra"), "spaced");
  EXPECT_EQ(response.Header("Missing"), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind with position 0 can match at the start alone, so this is a prefix test; the same idiom
  // is used throughout these tests.
  EXPECT_EQ(requests[0].rfind("GET /config HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("If-None-Match: \"v1\"\r\n"), std::string::npos);
  // The token is the Base64 form of "group:key", the user and password set above.
  EXPECT_NE(requests[0].find("Authorization: Basic Z3JvdXA6a2V5\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, AnyStatusIsAReplyNotAnError) {
  for (const char* status : {"304 Not Modified", "404 Not Found", "500 Internal Server Error"}) {
    LoopbackServer server([status](int fd, const std::string&, LoopbackServer&) {
      // A 304 reply carries no body by the HTTP standard, so "oops" is sent with the other two
      // statuses only.
      Reply(fd, status, "", std::string(status).rfind("304", 0) == 0 ? "" : "oops");
    });
    HttpRequest request;
    request.url = Parsed(server.Url());
    auto [response, err] = DefaultHttpClient().Do(request);
    ASSERT_FALSE(err) << err.Text();
    // atoi stops at the first non-digit, so "404 Not Found" gives 404.
    EXPECT_EQ(response.status, std::atoi(status));
  }
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsTheFinalReplysHeaders) {
  LoopbackServer server([](int fd, const std::string& request, LoopbackServer&) {
    // The space after the path makes the match exact: "/old" is matched, "/older" would not be.
    if (request.rfind("GET /old ", 0) == 0) {
      Reply(fd, "302 Found", "Location: /new\r\nETag: \"old\"\r\n", "");
    } else if (request.rfind("GET /loop ", 0) == 0) {
      Reply(fd, "307 Temporary Redirect", "Location: /loop\r\n", "");
    } else {
      Reply(fd, "200 OK", "ETag: \"new\"\r\n", "moved");
    }
  });
  HttpRequest request;
  request.url = Parsed(server.Url("/old"));
  auto [response, err] = DefaultHttpClient().Do(request);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(response.Header("ETag"), "\"new\"");
  // One request for /old and one for /new.
  EXPECT_EQ(server.Requests().size(), 2u);

  // Ten redirects are followed, not an eleventh.
  request.url = Parsed(server.Url("/loop"));
  auto [looped, loop_err] = DefaultHttpClient().Do(request);
  EXPECT_EQ(loop_err.Text(), "Get \"" + server.Url("/loop") + "\": stopped after 10 redirects");
  // The two requests from before, then the original /loop request and its ten followed redirects:
  // 2 + 11 = 13. The eleventh redirect reply ends the exchange without a further request.
  EXPECT_EQ(server.Requests().size(), 2u + 11u);
}

TEST_F(HttpClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  test_support::EnvGuard env;
  // A client that honoured any of these would connect to port 9 instead of the server, and the
  // body "direct" would not come back.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.Set(name, "http://127.0.0.1:9");
  env.Unset("no_proxy");
  env.Unset("NO_PROXY");
  LoopbackServer server([](int fd, const std::string&, LoopbackServer&) { Reply(fd, "200 OK", "", "direct"); });
  HttpRequest request;
  request.url = Parsed(server.Url());
  auto [response, err] = DefaultHttpClient().Do(request);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(response.body, "direct");
}

TEST_F(HttpClientTest, TimeLimitCoversReadingTheBody) {
  LoopbackServer server([](int fd, const std::string&, LoopbackServer& self) {
    // Promises 100 bytes and sends 4, so the headers are complete and the client is left waiting
    // in the middle of the body.
    LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    // Returning would close the connection and end the exchange as a reply cut short; holding it
    // open leaves the time limit as what ends it.
    self.WaitForStop();
  });
  auto client = NewHttpClient(std::chrono::milliseconds(500));
  HttpRequest request;
  request.url = Parsed(server.Url());
  auto [response, err] = client->Do(request);
  ASSERT_TRUE(err);
  ASSERT_NE(err.As<HttpError>(), nullptr);
  EXPECT_TRUE(err.As<HttpError>()->Timeout()) << err.Text();
  EXPECT_EQ(err.Text().rfind("Get \"" + server.Url() + "\": ", 0), 0u) << err.Text();
}

// A body that never ends must not grow without bound: the exchange stops at the limit.
TEST_F(HttpClientTest, BodyBeyondTheLimitEndsTheExchange) {
  // 64 << 10 is 65536, the number the error text below must show.
  constexpr std::size_t kLimit = 64 << 10;
  LoopbackServer endless([](int fd, const std::string&, LoopbackServer& self) {
    // Without a Content-Length the client can't refuse the reply from its headers and has to count
    // the bytes as they arrive.
    LoopbackServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string chunk(8192, 'z');
    // Ends when send fails because the client has dropped the connection, or when the server is
    // being destroyed. Eight chunks of 8192 bytes make exactly the limit; the ninth goes beyond
    // it.
    while (!self.stopping() && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  LoopbackServer exact(
      [](int fd, const std::string&, LoopbackServer&) { Reply(fd, "200 OK", "", std::string(kLimit, 'y')); });
  HttpRequest request;
  request.max_body = kLimit;
  request.url = Parsed(endless.Url());
  auto [cut, err] = DefaultHttpClient().Do(request);
  ASSERT_NE(err.As<HttpError>(), nullptr) << err.Text();
  EXPECT_EQ(err.Text(), "Get \"" + endless.Url() + "\": response body larger than the limit of 65536 bytes");
  EXPECT_FALSE(err.As<HttpError>()->Timeout());

  // The request keeps its max_body, so this body of exactly 65536 bytes shows that the limit
  // itself is still allowed.
  request.url = Parsed(exact.Url());
  auto [whole, whole_err] = DefaultHttpClient().Do(request);
  EXPECT_FALSE(whole_err) << whole_err.Text();
  EXPECT_EQ(whole.body.size(), kLimit);
}

TEST_F(HttpClientTest, ReplyHeadersMustArriveWithinTheTransportsLimit) {
  LoopbackServer server([](int, const std::string&, LoopbackServer& self) { self.WaitForStop(); });
  HttpTransportSettings settings;
  settings.response_header = std::chrono::milliseconds(500);
  // Declared before the client so that it is destroyed after it, as the client uses the transport
  // by reference.
  HttpTransport transport(settings);
  // Zero switches off the limit on the whole exchange, leaving the transport's 500 ms header limit
  // to produce the timeout.
  auto client = NewHttpClient(std::chrono::milliseconds(0), transport);
  HttpRequest request;
  request.url = Parsed(server.Url());
  auto [response, err] = client->Do(request);
  ASSERT_TRUE(err);
  ASSERT_NE(err.As<HttpError>(), nullptr);
  EXPECT_TRUE(err.As<HttpError>()->Timeout());
  EXPECT_EQ(err.Text(), "Get \"" + server.Url() + "\": timeout awaiting response headers");
}

// The failure names the URL with its password hidden.
TEST_F(HttpClientTest, RefusedConnectionIsAnError) {
  std::string host_port;
  {
    // Started and destroyed at once to obtain a port that was free a moment ago and no longer has
    // this listener behind it.
    LoopbackServer gone([](int, const std::string&, LoopbackServer&) {});
    host_port = gone.Url().substr(7, gone.Url().size() - 8);
  }
  HttpRequest request;
  request.url = Parsed("http://u:s3cret@" + host_port + "/c");
  auto [response, err] = DefaultHttpClient().Do(request);
  ASSERT_TRUE(err);
  ASSERT_NE(err.As<HttpError>(), nullptr);
  EXPECT_FALSE(err.As<HttpError>()->Timeout());
  // Only the start is compared, as the reason after it comes from the failed connection. The user
  // name stays visible; the password is replaced.
  EXPECT_EQ(err.Text().rfind("Get \"http://u:<password>@" + host_port + "/c\": ", 0), 0u) << err.Text();
}

// Other schemes are refused when parsed; a request without a URL sends nothing.
TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  EXPECT_TRUE(HttpUrl::Parse("file:///etc/passwd").err);
  auto [response, err] = DefaultHttpClient().Do(HttpRequest{});
  EXPECT_EQ(err.Text(), "Get \"\": no URL");
  EXPECT_EQ(response.body, "");
}

// A redirect to another scheme is not followed.
TEST_F(HttpClientTest, RedirectsStayWithHttpAndHttps) {
  LoopbackServer server([](int fd, const std::string&, LoopbackServer&) {
    Reply(fd, "302 Found", "Location: file:///etc/passwd\r\n", "");
  });
  HttpRequest request;
  request.url = Parsed(server.Url());
  auto [response, err] = DefaultHttpClient().Do(request);
  ASSERT_TRUE(err);
  // An empty body shows that nothing was read from the local file the redirect pointed to.
  EXPECT_EQ(response.body, "");
}

// A self-signed certificate for 127.0.0.1 and its key, made in memory; the certificate is
// also written to a file that a client's transport takes as its only authority.
struct LoopbackCertificate {
  // Declared before ca_file, whose initialiser calls dir.Path: members are initialised in the
  // order of their declaration.
  test_support::TempDir dir{"http_client_test."};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), &EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), &X509_free};
  std::string ca_file = dir.Path("ca.pem");

  LoopbackCertificate() {
    X509* c = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    // Starts an hour in the past and ends a day ahead, so small clock differences don't make the
    // certificate invalid.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which is what makes the certificate self-signed.
    X509_set_issuer_name(c, name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    // A client that connects to an IP address checks it against the certificate's IP alternative
    // names. CA:TRUE lets the same certificate act as the authority that signed it.
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext stores a copy, so the extension is still owned here and must be freed.
      X509_add_ext(c, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field and extension set above.
    EXPECT_GT(X509_sign(c, key.get(), EVP_sha256()), 0);
    FILE* out = std::fopen(ca_file.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return;
    PEM_write_X509(out, c);
    std::fclose(out);
  }
};

// A one-thread HTTPS server on 127.0.0.1: each connection's request head is recorded and
// answered with what the handler returns.
class TlsLoopbackServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  TlsLoopbackServer(const LoopbackCertificate& certificate, Handler handler)
      : ctx_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free), handler_(std::move(handler)) {
    // The context takes its own references to the certificate and key.
    SSL_CTX_use_certificate(ctx_.get(), certificate.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), certificate.key.get());
    listener_ = test_support::ListenOnLoopback(16);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket makes the blocked accept4 fail, which ends Serve. A
  // connection being served is finished first, so the handler must not wait for the destructor.
  ~TlsLoopbackServer() {
    shutdown(listener_.fd.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), &SSL_free);
      SSL_set_fd(ssl.get(), fd);
      // A connection whose handshake fails, for instance because the client rejects the
      // certificate, is closed without being recorded.
      if (SSL_accept(ssl.get()) == 1) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl.get(), buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(request);
        }
        const std::string reply = handler_(request);
        SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
        // Sends the TLS close notice, so the client can tell a finished reply from a connection
        // cut off midway.
        SSL_shutdown(ssl.get());
      }
      // SSL_set_fd leaves the descriptor with its caller, so SSL_free won't close it.
      close(fd);
    }
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  Handler handler_;
  test_support::LoopbackListener listener_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Returns the text instead of sending it, because a TLS handler's reply has to go through
// SSL_write. As with Reply, each header passed in needs its own CRLF.
std::string ReplyText(const std::string& status_line, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The document holds passwords and keys: once asked for over TLS it never travels in
// clear. A redirect from https to http is refused before the http server is reached, and
// the refusal names both URLs with their passwords hidden; https to https, and a plain
// http URL to https, are still followed. Credentials go only to the origin they were
// given for.
TEST_F(HttpClientTest, ARedirectNeverLeavesHttps) {
  LoopbackCertificate certificate;
  HttpTransportSettings settings;
  settings.ca_file = certificate.ca_file;
  HttpTransport transport(settings);
  auto client = NewHttpClient(std::chrono::seconds(60), transport);
  // Where the plain server sends /to-tls; set before each request that goes there.
  std::mutex target_mu;
  std::string tls_target;
  // The two servers redirect to each other, but the TLS server's port isn't known when the plain
  // one is built. The target is therefore filled in later, under a lock because the plain server's
  // thread reads it.
  const auto redirect_to = [&](const std::string& url) {
    std::lock_guard<std::mutex> lock(target_mu);
    tls_target = url;
  };
  LoopbackServer plain([&](int fd, const std::string& request, LoopbackServer&) {
    if (request.rfind("GET /to-tls ", 0) == 0) {
      std::lock_guard<std::mutex> lock(target_mu);
      Reply(fd, "302 Found", "Location: " + tls_target + "\r\n", "");
    } else {
      Reply(fd, "200 OK", "", "clear document");
    }
  });
  TlsLoopbackServer tls(certificate, [&plain](const std::string& request) {
    if (request.rfind("GET /old ", 0) == 0) return ReplyText("301 Moved Permanently", "Location: /new\r\n", "");
    if (request.rfind("GET /to-plain ", 0) == 0) {
      const std::string target = "http://u:pl41n@" + plain.Url("/doc").substr(7);
      return ReplyText("302 Found", "Location: " + target + "\r\n", "");
    }
    return ReplyText("200 OK", "", "secret document");
  });
  redirect_to(tls.Url("/to-plain"));

  HttpRequest request;
  request.url = Parsed("https://ops:s3cret@" + tls.Url("/to-plain").substr(8));
  request.basic_auth = true;
  request.user = "ops";
  request.password = "s3cret";
  auto [refused, err] = client->Do(request);
  ASSERT_NE(err.As<HttpError>(), nullptr) << err.Text();
  const std::string from = "\"https://ops:<password>@" + tls.Url("/to-plain").substr(8) + "\"";
  // The same URL appears twice because the first hop is the one refused: it is both the URL asked
  // for and the source of the redirect.
  EXPECT_EQ(err.Text(), "Get " + from + ": refusing the redirect from " + from + " to \"http://u:<password>@" +
                            plain.Url("/doc").substr(7) + "\": after an https URL only https redirects are followed");
  EXPECT_EQ(refused.body, "");
  // The streamed part is evaluated only when the check fails, when the list has a first element to
  // show.
  EXPECT_TRUE(plain.Requests().empty()) << plain.Requests().front();

  // Plain http to https, which redirects to plain http again: the second hop is refused.
  request = HttpRequest{};
  request.url = Parsed(plain.Url("/to-tls"));
  auto [twice, twice_err] = client->Do(request);
  // The text opens with the URL first asked for, while the redirect is reported from the TLS URL
  // that issued it.
  EXPECT_EQ(twice_err.Text(), "Get \"" + plain.Url("/to-tls") + "\": refusing the redirect from \"" +
                                  tls.Url("/to-plain") + "\" to \"http://u:<password>@" + plain.Url("/doc").substr(7) +
                                  "\": after an https URL only https redirects are followed");
  // The single request is /to-tls; a second one would mean /doc had been fetched in clear.
  EXPECT_EQ(plain.Requests().size(), 1u);

  request.url = Parsed(tls.Url("/old"));
  request.basic_auth = true;
  request.user = "ops";
  request.password = "s3cret";
  auto [moved, moved_err] = client->Do(request);
  ASSERT_FALSE(moved_err) << moved_err.Text();
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "secret document");
  ASSERT_GE(tls.Requests().size(), 2u);
  EXPECT_NE(tls.Requests().back().find("GET /new "), std::string::npos) << tls.Requests().back();
  EXPECT_NE(tls.Requests().back().find("Authorization: Basic "), std::string::npos) << "same origin";

  // http to https: followed, and the credentials given for the plain URL stay behind.
  redirect_to(tls.Url("/doc"));
  // The request still has basic_auth, user and password from the exchange before, so there are
  // credentials that the redirect to another origin must leave out.
  request.url = Parsed(plain.Url("/to-tls"));
  auto [upgraded, upgraded_err] = client->Do(request);
  ASSERT_FALSE(upgraded_err) << upgraded_err.Text();
  EXPECT_EQ(upgraded.body, "secret document");
  EXPECT_EQ(tls.Requests().back().find("Authorization"), std::string::npos) << tls.Requests().back();
}

// A keep-alive HTTP server on 127.0.0.1 with a thread per connection. It answers every
// request on a connection with 200 and the request's X-Caller header as the body, and
// records which callers each connection served.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    listener_ = test_support::ListenOnLoopback(64);
    acceptor_ = std::thread([this] { Accept(); });
  }
  // Joining the acceptor first means no connection is added afterwards, so the last two loops need
  // no lock. They must not hold it either: Serve takes mu_, and a join under it could deadlock.
  // Descriptors are shut down to wake blocked reads and closed after the joins, so no thread is
  // left using a number the system may hand out again.
  ~KeepAliveServer() {
    shutdown(listener_.fd.get(), SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
    for (int fd : fds_) close(fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/"; }
  /// For each connection, the distinct callers it served.
  std::vector<std::set<std::string>> CallersByConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    return callers_;
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(fd);
      callers_.emplace_back();
      // Captures the index of the entry just added, not a reference to it, because callers_ may
      // move its elements as it grows. The new thread waits for mu_ before touching callers_.
      connections_.emplace_back([this, fd, index = callers_.size() - 1] { Serve(fd, index); });
    }
  }
  void Serve(int fd, size_t index) {
    std::string in;
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
      }
      const std::string head = in.substr(0, end);
      // Removes the head and the 4 characters of the blank line; bytes of a following request stay
      // in the buffer for the next round.
      in.erase(0, end + 4);
      std::string caller;
      if (const size_t at = head.find("X-Caller: "); at != std::string::npos) {
        // "X-Caller: " has 10 characters. With at = 30 and the line's CRLF at 42, the length is 42
        // - 30 - 10 = 2, as for "t3". If it is the last header, find returns npos, the length
        // becomes huge and substr stops at the end of the head.
        caller = head.substr(at + 10, head.find("\r\n", at) - at - 10);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        callers_[index].insert(caller);
      }
      // Without "Connection: close" an HTTP/1.1 connection stays open, giving the client every
      // chance to reuse it.
      LoopbackServer::Send(fd,
                           "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(caller.size()) + "\r\n\r\n" + caller);
    }
  }

  test_support::LoopbackListener listener_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> connections_;
  std::vector<std::set<std::string>> callers_;
};

// libcurl's connection cache may not be shared between threads, so no connection may carry
// the exchanges of two threads: first one after another, then all at once (the sanitizer
// build runs this too).
TEST_F(HttpClientTest, ThreadsNeverShareAConnection) {
  KeepAliveServer server;
  auto client = NewHttpClient(std::chrono::seconds(20));
  auto exchange = [&](const std::string& caller) {
    HttpRequest request;
    request.url = Parsed(server.Url());
    request.headers = {{"X-Caller", caller}};
    auto [response, err] = client->Do(request);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(response.body, caller);
  };
  // Joined at once, so the first exchange is over before the second thread starts. A connection
  // left idle in a cache common to both threads would be picked up there and show two callers.
  std::thread([&] { exchange("first"); }).join();
  std::thread([&] { exchange("second"); }).join();

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // One thread uses the same caller name for its ten exchanges, so reuse within a thread would
      // not fail the check below.
      for (int i = 0; i < 10; ++i) exchange("t" + std::to_string(t));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& callers : server.CallersByConnection()) {
    // Zero is accepted too, for a connection that was opened but carried no request.
    EXPECT_LE(callers.size(), 1u) << ::testing::PrintToString(callers);
  }
}

}  // namespace http_client_test
}  // namespace orvo::util
