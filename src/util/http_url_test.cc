/*
 * Pins down which texts HttpUrl::Parse accepts, which it refuses and how user information is
 * hidden in messages. Accepted texts go through the accessors and then a second parse of their
 * normal form; refused ones are checked through the error text. RedactUrl runs over both kinds and
 * also over paths, arguments and other texts that are no URL. The expected strings are spelled out
 * in the tables rather than computed, so a change in how libcurl normalises a URL shows up as a
 * failing row.
 */
#include "util/http_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvo::util {
namespace http_url_test {

using ::testing::HasSubstr;
using ::testing::Not;

// Covers the path through Parse on which libcurl accepts the text, including the branches that
// mask a plain password and one that begins at an encoded colon.
TEST(HttpUrlTest, WhatTheLibraryReads) {
  struct Case {
    std::string text;
    std::string scheme, host;
    bool user_info;
    std::string sent, shown;
  };
  // clang-format off
  const Case cases[] = {
      {"http://h/c.json",             "http",  "h",         false, "http://h/c.json",             "http://h/c.json"},
      {"https://u:p@h/c.json",        "https", "h",         true,  "https://u:p@h/c.json",        "https://u:<password>@h/c.json"},
      {"https://u:p:q@h:8443",        "https", "h",         true,  "https://u:p:q@h:8443/",       "https://u:<password>@h:8443/"},
      {"https://u@h/c",               "https", "h",         true,  "https://u@h/c",               "https://u@h/c"},
      {"http://@h/c",                 "http",  "h",         true,  "http://@h/c",                 "http://@h/c"},
      {"http://:p@h/c",               "http",  "h",         true,  "http://:p@h/c",               "http://:<password>@h/c"},
      // An encoded "@" stays in the user name; an encoded colon begins the password (the
      // library writes the escape of the part it is given back in lower case).
      {"http://u%40x:p@h/c",          "http",  "h",         true,  "http://u%40x:p@h/c",          "http://u%40x:<password>@h/c"},
      {"https://u%3Ap4ss@h/c",        "https", "h",         true,  "https://u%3Ap4ss@h/c",        "https://u%3a<password>@h/c"},
      {"https://u%3ap:q@h/c",         "https", "h",         true,  "https://u%3ap:q@h/c",         "https://u%3a<password>@h/c"},
      // An "@" after the host is no user information.
      {"http://h/c@x.json",           "http",  "h",         false, "http://h/c@x.json",           "http://h/c@x.json"},
      {"http://h/c?next=u:p@x",       "http",  "h",         false, "http://h/c?next=u:p@x",       "http://h/c?next=u:p@x"},
      {"http://h/c#u:p@x",            "http",  "h",         false, "http://h/c#u:p@x",            "http://h/c#u:p@x"},
      // What is sent is the library's normal form.
      {"http://%68/a/../c",           "http",  "h",         false, "http://h/c",                  "http://h/c"},
      {"http://[::1]:8080/c",         "http",  "[::1]",     false, "http://[::1]:8080/c",         "http://[::1]:8080/c"},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto [url, err] = HttpUrl::Parse(c.text);
    // An assertion rather than an expectation: after a refusal the URL is empty and the checks
    // below would only repeat the failure. The streamed text tells which row broke.
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(url.Scheme(), c.scheme) << c.text;
    // Tls() compares the scheme libcurl reported, so this ties it to the expected scheme and not
    // to the input text.
    EXPECT_EQ(url.Tls(), c.scheme == "https") << c.text;
    EXPECT_EQ(url.Host(), c.host) << c.text;
    EXPECT_EQ(url.HasUserInfo(), c.user_info) << c.text;
    EXPECT_EQ(url.Text(), c.sent) << c.text;
    EXPECT_EQ(url.Shown(), c.shown) << c.text;
    // RedactUrl parses the text itself and returns Shown() on success, so for an accepted text
    // both must agree.
    EXPECT_EQ(RedactUrl(c.text), c.shown) << c.text;
    // The normal form reads back as itself: nothing is left for a second reading to change.
    auto [again, again_err] = HttpUrl::Parse(url.Text());
    ASSERT_FALSE(again_err) << c.text;
    EXPECT_EQ(again.Text(), url.Text()) << c.text;
    EXPECT_EQ(again.HasUserInfo(), url.HasUserInfo()) << c.text;
  }
}

// Each of these a lenient reader (the library itself, given the text with its own defaults)
// takes for user "u" with a password at some host; every one is refused, and the refusal
// names the text without the password.
TEST(HttpUrlTest, TextsReadersCouldTakeApartDifferentlyAreRefused) {
  struct Case {
    // The error is a prefix of the whole refusal. Rows refused by libcurl stop before its own
    // wording, which Parse appends in brackets, so that wording is not pinned.
    std::string text, error;
  };
  const std::string pw = "PASSWORD";
  // The rows follow the order of the checks: scheme prefix, empty host, third slash, then a scan
  // for forbidden bytes, and libcurl only for what passes them. The expected texts hold the quoted
  // form, in which a backslash is doubled and a tab is written as an escape.
  const Case cases[] = {
      {"http:///u:" + pw + "@127.0.0.1:8083/c.json",
       R"(Refusing the URL "http:///<redacted>@127.0.0.1:8083/c.json": the host is empty: more than two slashes follow the scheme)"},
      {"http:////u:" + pw + "@h/c.json", R"(Refusing the URL "http:////<redacted>@h/c.json": the host is empty)"},
      {"http:\\\\u:" + pw + "@h/c.json",
       R"(Refusing the URL "http:\\\\<redacted>@h/c.json": it does not begin with http:// or https://)"},
      {"http://\\u:" + pw + "@h/c.json",
       R"(Refusing the URL "http://\\<redacted>@h/c.json": it holds a backslash (byte 8))"},
      {"http://h\\@u:" + pw + "@x/c", R"(Refusing the URL "http://<redacted>@x/c": it holds a backslash (byte 9))"},
      {"http:/u:" + pw + "@h/", R"(Refusing the URL "http:/<redacted>@h/": it does not begin with http://)"},
      {"http:u:" + pw + "@h/", R"(Refusing the URL "http:<redacted>@h/": it does not begin with http://)"},
      {"HTTP://u:" + pw + "@h/c.json",
       R"(Refusing the URL "HTTP://<redacted>@h/c.json": it does not begin with http://)"},
      {"Https://u:" + pw + "@h/c.json", R"(Refusing the URL "Https://<redacted>@h/c.json": it does not begin)"},
      {" http://u:" + pw + "@h/c.json", R"(Refusing the URL " http://<redacted>@h/c.json": it does not begin)"},
      {"http://u:" + pw + "@h/c\t.json",
       R"(Refusing the URL "http://<redacted>@h/c\t.json": it holds a space, a control character or a byte beyond ASCII (byte 22))"},
      {"http://u:" + pw + "\t@h/c.json", R"(Refusing the URL "http://<redacted>@h/c.json": it holds a space)"},
      {"http://u:" + pw + "@h/c .json", R"(Refusing the URL "http://<redacted>@h/c .json": it holds a space)"},
      {"http://u:" + pw + "@h/c.json\n", R"(Refusing the URL "http://<redacted>@h/c.json\n": it holds a space)"},
      {"http://u:" + pw + "@h/c\x7f", R"(Refusing the URL "http://<redacted>@h/c\x7f": it holds a space)"},
      {"http://u:" + pw + "@h/\xc3\xa9", R"(Refusing the URL "http://<redacted>@h/é": it holds a space)"},
      {"http://u:" + pw + "@h@x/c", R"(Refusing the URL "http://<redacted>@x/c": the HTTP library cannot read it)"},
      {"http://u:" + pw + "@/c", R"(Refusing the URL "http://<redacted>@/c": the HTTP library cannot read it)"},
      {"https://u:" + pw + "@h:99999/c", R"(Refusing the URL "https://<redacted>@h:99999/c": the HTTP library)"},
      {"ftp://u:" + pw + "@h/c", R"(Refusing the URL "ftp://<redacted>@h/c": it does not begin)"},
      {"http://", R"(Refusing the URL "http://": the host is empty)"},
      {"", R"(Refusing the URL "": it does not begin)"},
  };
  for (const auto& c : cases) {
    auto [url, err] = HttpUrl::Parse(c.text);
    ASSERT_TRUE(err) << c.text;
    // A refusal carries a default HttpUrl, so a caller that overlooks the error holds no half-read
    // host.
    EXPECT_TRUE(url.Empty()) << c.text;
    EXPECT_THAT(err.Text(), ::testing::StartsWith(c.error)) << c.text;
    EXPECT_THAT(err.Text(), Not(HasSubstr(pw))) << c.text;
    // Parse refuses these texts, so RedactUrl falls back to hiding everything from the first colon
    // and its slashes up to the last "@".
    EXPECT_THAT(RedactUrl(c.text), Not(HasSubstr(pw))) << c.text;
  }
}

// With no parse behind it, each text accessor returns a reference to one shared empty string and
// Handle() returns null, so nothing here dereferences a missing parse.
TEST(HttpUrlTest, NoUrl) {
  const HttpUrl none;
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(none.Shown(), "");
  EXPECT_FALSE(none.HasUserInfo());
  EXPECT_EQ(none.Handle(), nullptr);
}

// Any text a message may show: arguments of the command line, file paths, URLs of any form.
TEST(RedactUrlTest, UserInformationHiddenWhereverAReaderCouldFindIt) {
  struct Case {
    std::string text, want;
  };
  // clang-format off
  const Case cases[] = {
      {"/etc/c.json",                   "/etc/c.json"},
      {"/srv/a:b@c.json",               "/srv/a:b@c.json"},  // a path, which no URL reader takes
      {"debian",                        "debian"},
      {"ops@h:/c.json",                 "ops@h:/c.json"},   // no colon before the "@"
      {"https://h/c",                   "https://h/c"},
      {"https://u:p@h/c",               "https://u:<password>@h/c"},
      {"ftp://u:p@h/c",                 "ftp://<redacted>@h/c"},
      {"ftp://h/c",                     "ftp://h/c"},
      {"HTTP://u:p@h/c",                "HTTP://<redacted>@h/c"},
      {"http:/u:p@h/c",                 "http:/<redacted>@h/c"},
      {"http:///u:p@h/c",               "http:///<redacted>@h/c"},
      {"http:\\\\u:p@h/c",              "http:\\\\<redacted>@h/c"},
      {"https://u:p@x@h/c",             "https://<redacted>@h/c"},
      {"https://u:p@h/c x@y",           "https://<redacted>@y"},
      {"u:p@h/c.json",                  "u:<redacted>@h/c.json"},
      {"-cluster=https://u:p@h/c",      "-cluster=https://<redacted>@h/c"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(RedactUrl(c.text), c.want) << c.text;
}

}  // namespace http_url_test
}  // namespace orvo::util
