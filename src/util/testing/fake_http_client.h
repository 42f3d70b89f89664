// FakeHttpClient: an HTTP client for tests that sends nothing. It remembers every request and
// answers each with the next reply queued by Reply or Fail ("no reply queued" when none is).
// One fake belongs to one test thread.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "util/http_client.h"

namespace orvo::util::test_support {

class FakeHttpClient final : public HttpClient {
 public:
  using Answer = Result<HttpResponse>;
  Answer Do(const HttpRequest& request) override {
    requests.push_back(request);
    if (replies.empty()) return {{}, NewError("no reply queued")};
    Answer r = replies.front();
    replies.pop_front();
    return r;
  }
  void Reply(int status, HttpHeaders headers = {}, std::string body = "") {
    replies.push_back({HttpResponse{status, std::move(headers), std::move(body)}, nullptr});
  }
  void Fail(Error err) { replies.push_back({{}, std::move(err)}); }

  std::deque<Answer> replies;
  std::vector<HttpRequest> requests;
};

}  // namespace orvo::util::test_support
