/*
 * Exercises both kinds of retriever, the source and edition values they work on, and the refusals
 * that come before any request. File tests write real files with chosen modification times under a
 * replaced clock. URL tests run first against a fake client that holds queued replies and records
 * requests, then against the real client and a small loopback server. The clock and the URL
 * retriever's client are replaced through global setters, so FixedClock and the URL fixture put
 * the earlier one back when they end.
 */
#include "retriever/retriever.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "retriever/file_retriever.h"
#include "retriever/url_retriever.h"
#include "util/files.h"
#include "util/testing/fake_http_client.h"
#include "util/testing/log_capture.h"
#include "util/testing/loopback_listener.h"
#include "util/testing/temp_dir.h"
#include "util/testing/unprivileged.h"

namespace orvo::retriever {
namespace retriever_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Adds the two parts in nanoseconds before casting to the clock's own duration, so At(5, 7) is
// 5.000000007 s after the epoch.
util::TimePoint At(std::int64_t secs, std::int64_t nanos = 0) {
  return util::TimePoint(std::chrono::duration_cast<util::TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

// The fixed clock of a test.
util::TimePoint g_now;
// Takes no argument, so the time it reports has to come through g_now, which FixedClock sets.
util::TimePoint FixedNow() { return g_now; }

// Makes util::Now report a chosen time for the object's lifetime, then puts back the function that
// was installed before. The time in g_now is shared and not restored: after an inner FixedClock
// ends, an outer one would report the inner one's time, so use one at a time.
class FixedClock {
 public:
  explicit FixedClock(util::TimePoint now) : previous_(util::SetNowForTesting(&FixedNow)) { g_now = now; }
  ~FixedClock() { util::SetNowForTesting(previous_); }

 private:
  util::NowFunc previous_;
};

// ---------------------------------------------------------------------------------------
// Choice of source and editions

TEST(BuildRetrieverTest, SchemeInLowerCaseAloneMakesAUrlSource) {
  // Only the exact lower-case prefixes make a URL source. A capital letter or a leading space
  // turns the same text into a path; building accepts that, and the refusal comes when the file
  // source is read.
  struct Case {
    std::string source;
    bool url;
  };
  // clang-format off
  const Case cases[] = {
      {"http://h/c.json",       true},
      {"https://h:8443/c.json", true},
      {"HTTP://h/c.json",       false},
      {"Https://h/c.json",      false},
      {"/var/lib/c.json",       false},
      {"ftp://h/c.json",        false},
      {" http://h/c.json",      false},
      {"",                      false},
  };
  // clang-format on
  const Credentials creds{"group", "key"};
  for (const auto& c : cases) {
    auto r = BuildRetriever(DocumentSource::Of(c.source), creds);
    // The interface does not tell its kind, so the concrete class is asked for. Testing both
    // classes makes sure that exactly one of them matches.
    EXPECT_EQ(dynamic_cast<UrlRetriever*>(r.get()) != nullptr, c.url) << c.source;
    EXPECT_EQ(dynamic_cast<FileRetriever*>(r.get()) != nullptr, !c.url) << c.source;
    // None of these texts holds user information, so the shown form equals the input.
    EXPECT_EQ(r->Source().Shown(), c.source);
    EXPECT_EQ(r->Source().IsUrl(), c.url);
    // The kind stays whatever the new source looks like.
    r->SetSource(DocumentSource::Of(c.url ? "/etc/x" : "https://h/x"));
    // The swap is checked through Source() alone; nothing is read in this test.
    EXPECT_EQ(r->Source().Shown(), c.url ? "/etc/x" : "https://h/x");
    EXPECT_EQ(dynamic_cast<UrlRetriever*>(r.get()) != nullptr, c.url) << c.source;
  }
}

// The source text is read once: its kind, the parse of a URL (or why there is none), and the
// one form that messages show, never with a password.
TEST(DocumentSourceTest, ReadOnceWithTheFormThatMayBeShown) {
  struct Case {
    std::string text;
    bool url;
    std::string scheme, path, shown;
    bool refused;
  };
  // clang-format off
  const Case cases[] = {
      {"/srv/c.json",                   false, "",      "/srv/c.json", "/srv/c.json",                      false},
      {"https://ops:s3cret@h:8443/c",   true,  "https", "",            "https://ops:<password>@h:8443/c",  false},
      {"http://h/c",                    true,  "http",  "",            "http://h/c",                       false},
      {"https://ops:s3cret@/c",         true,  "https", "",            "https://<redacted>@/c",            true},
      {"HTTP://ops:s3cret@h/c",         false, "HTTP",  "HTTP://ops:s3cret@h/c", "HTTP://<redacted>@h/c",  false},
      {"ftp://h/c",                     false, "ftp",   "ftp://h/c",   "ftp://h/c",                        false},
      {"c.json",                        false, "",      "c.json",      "c.json",                           false},
  };
  // clang-format on
  for (const Case& c : cases) {
    const DocumentSource source = DocumentSource::Of(c.text);
    EXPECT_EQ(source.IsUrl(), c.url) << c.text;
    EXPECT_EQ(source.Scheme(), c.scheme) << c.text;
    EXPECT_EQ(source.Path(), c.path) << c.text;
    EXPECT_EQ(source.Shown(), c.shown) << c.text;
    EXPECT_EQ(static_cast<bool>(source.UrlError()), c.refused) << c.text;
    // Empty in two cases: a path, which is not parsed, and a URL whose parse was refused.
    EXPECT_EQ(source.Url().Empty(), !c.url || c.refused) << c.text;
    if (c.refused) {
      EXPECT_THAT(source.UrlError().Text(), Not(HasSubstr("s3cret"))) << c.text;
    }
  }
}

// Keeps three things apart: no edition, a time and a tag. The empty tag is an edition of its own
// and not the same as none, a difference the URL source relies on: the empty tag is sent as an
// empty If-None-Match, while no edition sends no such header.
TEST(EditionTest, KindsAndTexts) {
  const Edition none, tag = Edition::Tag("\"v1\""), empty_tag = Edition::Tag(""), time = Edition::Time(At(5, 7));
  EXPECT_TRUE(none.IsNone());
  EXPECT_FALSE(empty_tag.IsNone());
  EXPECT_EQ(none.AsTag(), nullptr);
  EXPECT_EQ(none.AsTime(), nullptr);
  EXPECT_EQ(tag.AsTime(), nullptr);
  EXPECT_EQ(time.AsTag(), nullptr);
  ASSERT_NE(time.AsTime(), nullptr);
  EXPECT_EQ(*time.AsTime(), At(5, 7));
  EXPECT_NE(empty_tag, none);
  EXPECT_EQ(Edition::Time(At(5, 7)), time);
  EXPECT_NE(Edition::Time(At(5, 8)), time);

  EXPECT_EQ(none.String(), "<nil>");
  EXPECT_EQ(tag.String(), "\"v1\"");
  EXPECT_EQ(empty_tag.String(), "");
  // The year may start with 196 or 197, because five seconds after the epoch is still 1969 in
  // zones west of Greenwich. Offset and zone name also depend on the machine, so only their shape
  // is matched.
  EXPECT_THAT(time.String(),
              MatchesRegex(R"(19[67][0-9]-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.000000007 [-+][0-9]{4} .+)"));
}

// ---------------------------------------------------------------------------------------
// File source

class FileRetrieverTest : public ::testing::Test {
 protected:
  // Gives the file exactly the modification time asked for, whatever the real time is. A second
  // call with the same name rewrites the file in place, which is how the tests imitate an edit
  // with or without a visible change of time.
  std::string Write(const std::string& name, const std::string& data, util::TimePoint mtime) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the data is flushed and
    // the file closed before utimensat runs. A later flush would move the modification time again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    const auto since = mtime.time_since_epoch();
    // Rounding down keeps the nanosecond part between 0 and 999999999, the range a timespec needs:
    // At(100, 999999999) splits into 100 and 999999999.
    const auto secs = std::chrono::floor<seconds>(since);
    // The first entry is the access time and the second the modification time; both get the same
    // value, though only the second matters to the retriever.
    const timespec times[2] = {{secs.count(), static_cast<long>((since - secs) / nanoseconds(1))},
                               {secs.count(), static_cast<long>((since - secs) / nanoseconds(1))}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  // Must stay above dir_, whose initialiser calls tmp_.path(): members are constructed in the
  // order of their declaration.
  util::test_support::TempDir tmp_{"retriever_test."};
  const std::string dir_ = tmp_.path();
};

TEST_F(FileRetrieverTest, ConflictFreeTime) {
  struct Case {
    const char* name;
    util::TimePoint mtime, now, want;
  };
  // Whole seconds are compared, not distances. In "earlier second" the times are one nanosecond
  // apart, yet 100 is below 101, so mtime is kept. In "same second" both round down to 101, and
  // the result is 101 s less 1 ns, which is 100.999999999. A future time goes the same way, as
  // 3000 is not below 101.
  const Case cases[] = {
      {"earlier second", At(100, 999999999), At(101, 0), At(100, 999999999)},
      {"long ago", At(5, 3), At(2000, 400), At(5, 3)},
      {"same second", At(101, 0), At(101, 500), At(100, 999999999)},
      {"same instant", At(101, 7), At(101, 7), At(100, 999999999)},
      {"in the future", At(3000, 1), At(101, 2), At(100, 999999999)},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.now);
    EXPECT_EQ(ConflictFreeTime(c.mtime), c.want) << c.name;
  }
}

// Chains three reads, each given the edition of the one before, as a polling caller would do. The
// clock stands at second 2000, well past the file's second 1000, so ConflictFreeTime returns the
// real modification time and the second read can be skipped.
TEST_F(FileRetrieverTest, FileLastModifiedInAnEarlierSecondIsReadOnceUntilItChanges) {
  FixedClock clock(At(2000, 500));
  const std::string path = Write("c.json", "{\"a\":1}", At(1000, 5));
  FileRetriever r(DocumentSource::Of(path));

  auto first = r.Retrieve(Edition());
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.bytes, "{\"a\":1}");
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.edition, Edition::Time(At(1000, 5)));

  auto second = r.Retrieve(first.edition);
  ASSERT_FALSE(second.err);
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(second.bytes, "");
  EXPECT_EQ(second.edition, Edition::Time(At(1000, 5)));

  // A change one nanosecond later is a new edition.
  Write("c.json", "{\"a\":2}", At(1000, 6));
  auto third = r.Retrieve(second.edition);
  ASSERT_FALSE(third.err);
  EXPECT_TRUE(third.changed);
  EXPECT_EQ(third.bytes, "{\"a\":2}");
  EXPECT_EQ(third.edition, Edition::Time(At(1000, 6)));
}

// File and clock share second 2000, so the first edition is 1999.999999999 and not the file's own
// time. The rewrite then keeps the very same modification time; had that time been remembered, the
// second read would have reported no change and "y" would have been missed.
TEST_F(FileRetrieverTest, FileModifiedInTheCurrentSecondIsReadAgain) {
  FixedClock clock(At(2000, 900));
  const std::string path = Write("c.json", "x", At(2000, 100));
  FileRetriever r(DocumentSource::Of(path));
  auto first = r.Retrieve(Edition());
  ASSERT_FALSE(first.err);
  EXPECT_EQ(first.edition, Edition::Time(At(1999, 999999999)));
  // Rewritten later in the same second without the reader seeing a new time of its own.
  Write("c.json", "y", At(2000, 100));
  auto second = r.Retrieve(first.edition);
  ASSERT_FALSE(second.err);
  EXPECT_TRUE(second.changed);
  EXPECT_EQ(second.bytes, "y");
}

// The tag "1000" has the digits of the file's second, but AsTime() gives nullptr for any tag, so
// no comparison with the modification time takes place and the file is read.
TEST_F(FileRetrieverTest, EditionOfAnotherKindCountsAsNone) {
  FixedClock clock(At(2000));
  const std::string path = Write("c.json", "x", At(1000));
  for (const Edition& e : {Edition(), Edition::Tag(""), Edition::Tag("1000")}) {
    auto got = FileRetriever(DocumentSource::Of(path)).Retrieve(e);
    ASSERT_FALSE(got.err);
    EXPECT_TRUE(got.changed) << e.String();
    EXPECT_EQ(got.bytes, "x");
  }
}

// Covers two kinds of failure: refusals made from the source text before the file system is asked,
// and missing files, where the status fails first but the error reported is that of the read.
TEST_F(FileRetrieverTest, Failures) {
  util::test_support::LogCapture logs;
  const std::string missing = dir_ + "/missing.json";
  struct Case {
    std::string source;
    std::string text;
  };
  const Case cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {dir_ + "/no/such/dir/c.json", "open " + dir_ + "/no/such/dir/c.json: no such file or directory"},
      // A configuration path never depends on the working directory.
      {"c.json", R"(Refusing to read the cluster config from "c.json": the path is not absolute)"},
      {"./etc/c.json", R"(Refusing to read the cluster config from "./etc/c.json": the path is not absolute)"},
      // Another scheme, or this one in capitals, is named as such.
      {"HTTP://h/c.json", R"(Refusing to read the cluster config from "HTTP://h/c.json": the scheme "HTTP://" is not )"
                          "supported; give an http:// or https:// URL (in lower case) or an absolute file path"},
      {"ftp://h/c.json", R"(Refusing to read the cluster config from "ftp://h/c.json": the scheme "ftp://" is not )"
                         "supported; give an http:// or https:// URL (in lower case) or an absolute file path"},
      {"file:///etc/c.json",
       R"(Refusing to read the cluster config from "file:///etc/c.json": the scheme "file://" )"
       "is not supported; give an http:// or https:// URL (in lower case) or an absolute file path"},
      {"/srv/x://y", "open /srv/x://y: no such file or directory"},
      {"", R"(Refusing to read the cluster config from "": the path is not absolute)"},
  };
  for (const auto& c : cases) {
    // The edition given is a time, the kind a file source compares, to show that a failed read
    // does not hand it back.
    auto got = FileRetriever(DocumentSource::Of(c.source)).Retrieve(Edition::Time(At(1)));
    ASSERT_TRUE(got.err) << c.source;
    EXPECT_EQ(got.err.Text(), c.text);
    EXPECT_TRUE(got.changed);
    EXPECT_TRUE(got.edition.IsNone());
    EXPECT_EQ(got.bytes, "");
  }
  // A caller can recognise a missing file by the kind of error, without matching its text.
  EXPECT_TRUE(util::IsNotExist(FileRetriever(DocumentSource::Of(missing)).Retrieve(Edition()).err));
  // Reporting is left to the caller, so refusals and failed reads leave no log line.
  EXPECT_THAT(logs.Lines(), ::testing::IsEmpty());
}

// Needs root to create files and then read them as another user. Root itself is not stopped by
// file modes, so the reads run in an unprivileged child.
TEST_F(FileRetrieverTest, PermissionFailuresHaveCode100) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can read the files as another user";
  // The child must be able to pass through the temporary directory, or the first row would fail on
  // the directory and not on the file.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string unreadable = Write("secret.json", "{}", At(1000));
  ASSERT_EQ(chmod(unreadable.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/closed").c_str(), 0700), 0);
  const std::string hidden = Write("closed/c.json", "{}", At(1000));
  struct Case {
    std::string path;
    // The error comes first; the edition (the file's time when its status could be
    // taken) means nothing beside it.
    std::string report;
  };
  // For the unreadable file the status succeeds and only the read fails, so the file's time comes
  // back beside the error. Behind the closed directory the status fails too, which leaves no
  // edition.
  const Case cases[] = {
      {unreadable, "100|1|edition|"},
      {hidden, "100|1|none|"},
  };
  for (const auto& c : cases) {
    // The outcome comes back from the child as one string: code, changed flag, kind of edition,
    // bytes and error text, joined by "|". The expected prefix plus one more bar, "100|1|none||",
    // therefore also requires that the bytes are empty.
    util::test_support::ChildReport child = util::test_support::RunUnprivileged([&] {
      auto got = FileRetriever(DocumentSource::Of(c.path)).Retrieve(Edition());
      return std::to_string(got.err.Code()) + "|" + (got.changed ? "1" : "0") + "|" +
             (got.edition.IsNone() ? "none" : "edition") + "|" + got.bytes + "|" + got.err.Text();
    });
    ASSERT_TRUE(child.ran) << child.report;
    EXPECT_THAT(child.report, ::testing::StartsWith(c.report + "|")) << c.path;
    EXPECT_THAT(child.report, HasSubstr("Error reading file from " + c.path + " : open " + c.path)) << c.path;
    EXPECT_THAT(child.report, EndsWith("permission denied")) << c.path;
  }
}

// ---------------------------------------------------------------------------------------
// URL source against a fake client

using util::test_support::FakeHttpClient;

// Puts a fake client behind UrlRetriever for each test and restores the earlier client afterwards.
// The fake answers with what Reply or Fail queued and records the requests, so a test can check
// the result, what was sent, and also that nothing was sent.
class UrlRetrieverTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetUrlRetrieverHttpClient(&client_); }
  void TearDown() override { SetUrlRetrieverHttpClient(previous_); }

  // The value of the request's header, or nullopt when it was not sent.
  static std::optional<std::string> Header(const util::HttpRequest& req, const std::string& name) {
    // Names are compared with their exact case, so a test must spell a header as the retriever
    // writes it.
    for (const auto& [k, v] : req.headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }

  FakeHttpClient client_;
  util::HttpClient* previous_ = nullptr;
};

// A 200 gives the body with its ETag as edition, and a 304 gives no bytes and the tag that was
// sent. The other statuses tried are errors without bytes or edition; that includes 204, although
// it is a success in HTTP terms.
TEST_F(UrlRetrieverTest, StatusesAndEditions) {
  // Of its 20000 bytes the error message shows the first 200 and counts the remaining 19800.
  const std::string long_body = std::string(16384, 'a') + std::string(20000 - 16384, 'b');
  const std::string fail_prefix = "Failed to fetch url https://h/c. Expected status code to be 200, but was ";
  struct Case {
    const char* name;
    Edition given;
    int status;
    util::HttpHeaders headers;
    std::string body;
    std::optional<std::string> if_none_match;  // what the request carried
    std::string bytes;
    bool changed;
    Edition edition;
    std::string error;
  };
  // A 304 after no tag, be it no edition or a time, comes back as the empty tag and not as no
  // edition. The "v9" that arrives with a 304 is ignored in favour of the "v1" sent. On a 200 an
  // empty ETag counts as none, and the header is found as "etag" as well as "ETag".
  const Case cases[] = {
      {"200 with an ETag",
       Edition(),
       200,
       {{"ETag", "\"v2\""}},
       "{}",
       std::nullopt,
       "{}",
       true,
       Edition::Tag("\"v2\""),
       ""},
      {"200 after a tag",
       Edition::Tag("\"v1\""),
       200,
       {{"etag", "W/\"v2\""}},
       "{}",
       "\"v1\"",
       "{}",
       true,
       Edition::Tag("W/\"v2\""),
       ""},
      {"200 without an ETag", Edition::Tag("\"v1\""), 200, {}, "{}", "\"v1\"", "{}", true, Edition(), ""},
      {"200 with an empty ETag", Edition(), 200, {{"ETag", ""}}, "{}", std::nullopt, "{}", true, Edition(), ""},
      {"304 to a tag",
       Edition::Tag("\"v1\""),
       304,
       {{"ETag", "\"v9\""}},
       "",
       "\"v1\"",
       "",
       false,
       Edition::Tag("\"v1\""),
       ""},
      {"304 without a tag", Edition(), 304, {}, "", std::nullopt, "", false, Edition::Tag(""), ""},
      {"304 to the empty tag", Edition::Tag(""), 304, {}, "", "", "", false, Edition::Tag(""), ""},
      {"a time is no tag", Edition::Time(At(9)), 304, {}, "", std::nullopt, "", false, Edition::Tag(""), ""},
      {"500 with a long body",
       Edition::Tag("\"v1\""),
       500,
       {{"ETag", "\"v2\""}},
       long_body,
       "\"v1\"",
       "",
       true,
       Edition(),
       fail_prefix + "500. Response body: " + std::string(200, 'a') + "... (19800 more bytes)"},
      {"404 with a short body",
       Edition(),
       404,
       {},
       "not here",
       std::nullopt,
       "",
       true,
       Edition(),
       fail_prefix + "404. Response body: not here"},
      {"204", Edition(), 204, {}, "", std::nullopt, "", true, Edition(), fail_prefix + "204. Response body: "},
  };
  for (const auto& c : cases) {
    // The fake client is shared by the rows, so its record is emptied to make requests[0] this
    // row's request.
    client_.requests.clear();
    client_.Reply(c.status, c.headers, c.body);
    auto got = UrlRetriever(DocumentSource::Of("https://h/c"), Credentials{}).Retrieve(c.given);
    ASSERT_EQ(client_.requests.size(), 1u) << c.name;
    const util::HttpRequest& req = client_.requests[0];
    EXPECT_EQ(req.method, "GET") << c.name;
    EXPECT_EQ(req.url.Text(), "https://h/c") << c.name;
    // Both sides are optional: nullopt demands that the header was not sent at all, while ""
    // demands that it was sent with an empty value.
    EXPECT_EQ(Header(req, "If-None-Match"), c.if_none_match) << c.name;
    // A null error has an empty text, so this one comparison covers the successful rows too.
    EXPECT_EQ(got.err.Text(), c.error) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
    EXPECT_EQ(got.changed, c.changed) << c.name;
    EXPECT_EQ(got.edition, c.edition) << c.name;
  }
}

// Follows one edition through four reads. The reply to one request decides the header of the next:
// a 200 without ETag leads to no header, the 304 after it to an empty one, and the "v3" of the
// third reply to "v3" in the fourth request.
TEST_F(UrlRetrieverTest, EditionTravelsFromOneReadToTheNext) {
  UrlRetriever r(DocumentSource::Of("https://h/c"), Credentials{});
  client_.Reply(200, {}, "a");                    // no ETag: no tag next time
  client_.Reply(304);                             // unchanged without a tag: the empty tag
  client_.Reply(200, {{"ETag", "\"v3\""}}, "b");  // a tag: sent next time
  client_.Reply(304);
  Edition e;
  for (int i = 0; i < 4; ++i) {
    auto got = r.Retrieve(e);
    ASSERT_FALSE(got.err) << i;
    e = got.edition;
  }
  ASSERT_EQ(client_.requests.size(), 4u);
  EXPECT_EQ(Header(client_.requests[0], "If-None-Match"), std::nullopt);
  EXPECT_EQ(Header(client_.requests[1], "If-None-Match"), std::nullopt);
  EXPECT_EQ(Header(client_.requests[2], "If-None-Match"), "");
  EXPECT_EQ(Header(client_.requests[3], "If-None-Match"), "\"v3\"");
  // The last 304 carried no ETag; the edition is the tag the request had sent.
  EXPECT_EQ(e, Edition::Tag("\"v3\""));
}

// Either half alone switches authentication on, because Credentials::Empty() asks for both to be
// empty. The missing half is then sent as an empty string.
TEST_F(UrlRetrieverTest, BasicAuthenticationOnlyWithCredentials) {
  struct Case {
    Credentials creds;
    bool auth;
  };
  const Case cases[] = {
      {{"", ""}, false},
      {{"group", ""}, true},
      {{"", "key"}, true},
      {{"group", "key"}, true},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.Reply(200, {}, "{}");
    // Goes through BuildRetriever, so the test also shows that the credentials are passed on to
    // the URL source.
    auto got = BuildRetriever(DocumentSource::Of("https://h/c"), c.creds)->Retrieve(Edition());
    ASSERT_FALSE(got.err);
    ASSERT_EQ(client_.requests.size(), 1u);
    const util::HttpRequest& req = client_.requests[0];
    EXPECT_EQ(req.basic_auth, c.auth) << c.creds.group_id << "/" << c.creds.api_key;
    EXPECT_EQ(req.user, c.auth ? c.creds.group_id : "");
    EXPECT_EQ(req.password, c.auth ? c.creds.api_key : "");
  }
}

// The first read has no reply queued, because the refusal must come before the client is called.
// The message names the URL and the kind of secret but not its value, and the tag passed in is not
// handed back.
TEST_F(UrlRetrieverTest, CredentialsAreNeverSentOverPlainHttp) {
  auto got =
      BuildRetriever(DocumentSource::Of("http://h/c"), Credentials{"group", "k3y-s3cret"})->Retrieve(Edition::Tag("t"));
  EXPECT_TRUE(client_.requests.empty());
  EXPECT_EQ(got.err.Text(), "Refusing to send the group id and API key to http://h/c: credentials need an https URL");
  EXPECT_TRUE(got.changed);
  EXPECT_TRUE(got.edition.IsNone());
  // Without credentials plain http is fine.
  client_.Reply(200, {}, "{}");
  EXPECT_FALSE(BuildRetriever(DocumentSource::Of("http://h/c"), Credentials{})->Retrieve(Edition()).err);
}

TEST_F(UrlRetrieverTest, UserInformationInTheUrlIsNeverSentOverPlainHttp) {
  struct Case {
    std::string url, err;
  };
  const Case cases[] = {
      {"http://u:s3cret@h/c",
       "Refusing to send the user information of http://u:<password>@h/c: credentials need an https URL"},
      {"http://u:@h/c",
       "Refusing to send the user information of http://u:<password>@h/c: credentials need an https URL"},
      // The client decodes "%3A" into the colon that starts the password.
      {"http://u%3Ap4ss@h/c",
       "Refusing to send the user information of http://u%3a<password>@h/c: credentials need an https URL"},
      {"http://u%3ap4ss@h:80/c?x=y@z",
       "Refusing to send the user information of http://u%3a<password>@h:80/c?x=y@z: credentials need an https URL"},
      {"http://u@h/c", "Refusing to send the user information of http://u@h/c: credentials need an https URL"},
      {"http://@h/c", "Refusing to send the user information of http://@h/c: credentials need an https URL"},
      {"http://h/c?next=u:p@x", ""},
      {"https://u:s3cret@h/c", ""},
      {"https://u%3Ap4ss@h/c", ""},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.Reply(200, {}, "{}");
    auto got = BuildRetriever(DocumentSource::Of(c.url), Credentials{})->Retrieve(Edition());
    EXPECT_EQ(got.err ? got.err.Text() : "", c.err) << c.url;
    // The error text alone would not prove that nothing went out, so the requests are counted as
    // well.
    EXPECT_EQ(client_.requests.size(), c.err.empty() ? 1u : 0u) << c.url;
  }
}

// URLs that a lenient reader takes for user information at some host (the HTTP library
// itself does, given the text with its own defaults). Each is refused before any request,
// or sent as the one parse read it: without user information over plain http. The
// password shows in no error and no log line.
TEST_F(UrlRetrieverTest, HostileUrlsAreRefusedOrSentWithoutCredentials) {
  util::test_support::LogCapture logs;
  const std::string pw = "PASSWORD";
  struct Case {
    std::string url;
    std::string err;   // the beginning of the refusal; "" when sent
    std::string sent;  // what the client was given
  };
  const Case cases[] = {
      {"http:///u:" + pw + "@127.0.0.1:8083/c.json",
       R"(Refusing the URL "http:///<redacted>@127.0.0.1:8083/c.json": the host is empty)", ""},
      {"http:////u:" + pw + "@127.0.0.1:8083/c.json", R"(Refusing the URL "http:////<redacted>@127.0.0.1:8083)", ""},
      {"http:\\\\u:" + pw + "@h/c.json",
       R"(Refusing to read the cluster config from "http:\\\\<redacted>@h/c.json": the path is not absolute)", ""},
      {"http://\\u:" + pw + "@h/c.json", R"(Refusing the URL "http://\\<redacted>@h/c.json": it holds a backslash)",
       ""},
      {"http:/u:" + pw + "@h/", R"(Refusing to read the cluster config from "http:/<redacted>@h/": the path is not)",
       ""},
      {"HTTP://u:" + pw + "@h/c.json",
       R"(Refusing to read the cluster config from "HTTP://<redacted>@h/c.json": the scheme "HTTP://" is not)", ""},
      {"http://u%40x:" + pw + "@h/c.json",
       "Refusing to send the user information of http://u%40x:<password>@h/c.json: credentials need an https URL", ""},
      {"http://u%3A" + pw + "@h/c.json",
       "Refusing to send the user information of http://u%3a<password>@h/c.json: credentials need an https URL", ""},
      {"http://u:" + pw + "@h@x/c.json", R"(Refusing the URL "http://<redacted>@x/c.json": the HTTP library)", ""},
      {"http://u:" + pw + "@h/c\t.json", R"(Refusing the URL "http://<redacted>@h/c\t.json": it holds a space)", ""},
      {"http://u:" + pw + "\t@h/c.json", R"(Refusing the URL "http://<redacted>@h/c.json": it holds a space)", ""},
      {"http://u:" + pw + "@h/c.json ", R"(Refusing the URL "http://<redacted>@h/c.json ": it holds a space)", ""},
      // An "@" in the path is no user information: sent as it is, without credentials.
      {"http://h/u:x@y/c.json", "", "http://h/u:x@y/c.json"},
      {"http://h/c.json?u:x@y", "", "http://h/c.json?u:x@y"},
      {"http://h/c.json", "", "http://h/c.json"},
      {"https://u:" + pw + "@h/c.json", "", "https://u:" + pw + "@h/c.json"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    // A refused row leaves its reply unused, so the queue is emptied before the next row adds its
    // own.
    client_.replies.clear();
    // The status is 500 so that a row that is sent also ends in an error, whose text can then be
    // searched for the password.
    client_.Reply(500, {}, "no");
    auto got = BuildRetriever(DocumentSource::Of(c.url), Credentials{})->Retrieve(Edition());
    ASSERT_TRUE(got.err) << c.url;
    if (c.err.empty()) {
      ASSERT_EQ(client_.requests.size(), 1u) << c.url;
      const util::HttpRequest& req = client_.requests[0];
      EXPECT_EQ(req.url.Text(), c.sent) << c.url;
      // Among the rows that are sent only the https one has user information, so the two flags
      // must agree.
      EXPECT_EQ(req.url.HasUserInfo(), req.url.Tls()) << c.url;
      EXPECT_FALSE(req.basic_auth) << c.url;
      EXPECT_THAT(got.err.Text(), ::testing::StartsWith("Failed to fetch url ")) << c.url;
    } else {
      EXPECT_TRUE(client_.requests.empty()) << c.url;
      EXPECT_THAT(got.err.Text(), ::testing::StartsWith(c.err)) << c.url;
    }
    EXPECT_THAT(got.err.Text(), Not(HasSubstr(pw))) << c.url;
  }
  EXPECT_THAT(logs.Lines(), ::testing::IsEmpty());
}

// A failure of the client has to reach the caller unwrapped, hence SameAs with the queued error
// and not a match on its text. The tag passed in is dropped: after a failed read there is no
// edition to continue from.
TEST_F(UrlRetrieverTest, SendFailureIsPassedThrough) {
  const util::Error failure(std::make_shared<const util::HttpError>("Get \"https://h/c\": timed out", true));
  client_.Fail(failure);
  auto got = UrlRetriever(DocumentSource::Of("https://h/c"), Credentials{"g", "k"}).Retrieve(Edition::Tag("t"));
  EXPECT_TRUE(got.err.SameAs(failure));
  EXPECT_TRUE(got.changed);
  EXPECT_TRUE(got.edition.IsNone());
  EXPECT_EQ(got.bytes, "");
}

// Puts an API key and a URL password through four outcomes: a 500, a 304, a refusal of credentials
// over plain http, and a refusal where the URL carries user information as well. Only the first
// two use up a queued reply.
TEST_F(UrlRetrieverTest, SecretsNeverInTexts) {
  util::test_support::LogCapture logs;
  const std::string key = "Ap1-k3y-0f-th3-gr0up";
  const std::string url = "https://user:url-pa55@h/c?x=1";
  client_.Reply(500, {}, "internal error");
  client_.Reply(304);
  std::vector<util::Error> errors;
  for (int i = 0; i < 2; ++i) {
    auto got = UrlRetriever(DocumentSource::Of(url), Credentials{"group", key}).Retrieve(Edition());
    errors.push_back(got.err);
  }
  errors.push_back(UrlRetriever(DocumentSource::Of("http://h/c"), Credentials{"group", key}).Retrieve(Edition()).err);
  errors.push_back(
      UrlRetriever(DocumentSource::Of("http://u:url-pa55@h/c"), Credentials{"group", key}).Retrieve(Edition()).err);

  EXPECT_EQ(errors[0].Text(),
            "Failed to fetch url https://user:<password>@h/c?x=1. Expected status code to be 200, but was 500. "
            "Response body: internal error");
  // The 304 is a success, so this entry is a null error; it stays in the list and goes through the
  // same text checks as the others.
  EXPECT_FALSE(errors[1]);
  for (const util::Error& err : errors) {
    EXPECT_THAT(err.Text(), Not(HasSubstr(key)));
    EXPECT_THAT(err.Text(), Not(HasSubstr("url-pa55")));
  }
  EXPECT_THAT(logs.Lines(), ::testing::IsEmpty());
}

// ---------------------------------------------------------------------------------------
// URL source over the real client and a loopback server of the test's own

// Answers each connection with the next canned reply and keeps the request heads.
class LoopbackServer {
 public:
  // The listener is opened before the thread starts, so the port is known as soon as the
  // constructor returns, and a client may connect before Serve reaches accept4. The number of
  // replies is also the number of connections answered: after the last one Serve returns.
  explicit LoopbackServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = util::test_support::ListenOnLoopback(8);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket makes a blocked accept4 fail, so Serve can leave its loop
  // even when a test made fewer connections than it queued replies. The join has to follow,
  // because the thread uses members that are destroyed next.
  ~LoopbackServer() {
    shutdown(listener_.fd.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/config.json"; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(listener_.port); }
  // Copies under the lock, as the serving thread may still be adding. A request is stored before
  // its reply is sent, so once a client has its answer the request is in this list.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Each header passed in must end in "\r\n", because the text is placed straight before
  // Content-Length; "" adds none. "Connection: close" keeps the client from reusing a connection,
  // which matters because Serve answers one request on each.
  static std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  void Serve() {
    for (const std::string& reply : replies_) {
      const int fd = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      // A head may arrive in pieces, so reading goes on until the blank line that ends it. The
      // search covers all of head, so an end mark split over two reads is found. Bodies are not
      // waited for, as the requests made here are GETs.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A closed connection or an error ends the reading early; what did arrive is still
        // recorded.
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        // The lock covers only the append, so Requests() does not have to wait while a reply is
        // being sent.
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      // One send may take only part of a long reply such as the 20000-byte body, so the loop goes
      // on from the offset reached. MSG_NOSIGNAL turns a peer that has gone into an error return;
      // otherwise SIGPIPE could end the whole test process.
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fd);
    }
  }

  std::vector<std::string> replies_;
  util::test_support::LoopbackListener listener_;
  // Guards requests_, which Serve fills on its own thread while the test reads it.
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Repeats over real HTTP the chain of a 200 with a tag, a 304 and a failure, using one retriever
// and passing each edition on to the next read. It shows that the tag really stands in the request
// head and that a long body is shortened in the error.
TEST(UrlRetrieverLoopbackTest, RealExchanges) {
  const std::string long_body(20000, 'z');
  LoopbackServer server({
      LoopbackServer::Reply("200 OK", "ETag: \"v1\"\r\n", "{\"a\":1}"),
      LoopbackServer::Reply("304 Not Modified", "", ""),
      LoopbackServer::Reply("500 Internal Server Error", "", long_body),
  });
  // The setter gets a bare pointer, so this shared pointer must stay alive until the earlier
  // client has been put back.
  const std::shared_ptr<util::HttpClient> client = util::NewHttpClient(std::chrono::seconds(60));
  util::HttpClient* previous = SetUrlRetrieverHttpClient(client.get());
  auto r = BuildRetriever(DocumentSource::Of(server.Url()), Credentials{});

  auto first = r->Retrieve(Edition());
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.bytes, "{\"a\":1}");
  EXPECT_EQ(first.edition, Edition::Tag("\"v1\""));
  auto second = r->Retrieve(first.edition);
  ASSERT_FALSE(second.err) << second.err.Text();
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(second.edition, Edition::Tag("\"v1\""));
  auto third = r->Retrieve(second.edition);
  EXPECT_EQ(third.err.Text(), "Failed to fetch url " + server.Url() +
                                  ". Expected status code to be 200, but was 500. Response body: " +
                                  std::string(200, 'z') + "... (19800 more bytes)");
  SetUrlRetrieverHttpClient(previous);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0], HasSubstr("GET /config.json HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], Not(HasSubstr("If-None-Match")));
  // The line break in front ties the match to the start of a header line, and the one behind it to
  // the whole value, quotes included.
  EXPECT_THAT(requests[1], HasSubstr("\r\nIf-None-Match: \"v1\"\r\n"));
  for (const auto& req : requests) EXPECT_THAT(req, Not(HasSubstr("Authorization")));
}

// Disabled: the shared client writes an empty header as "If-None-Match: ", which the HTTP
// library takes as "remove this header", so the empty tag never reaches the server.
TEST(UrlRetrieverLoopbackTest, EmptyTagIsSentOverTheWire) {
  LoopbackServer server({LoopbackServer::Reply("304 Not Modified", "", "")});
  const std::shared_ptr<util::HttpClient> client = util::NewHttpClient(std::chrono::seconds(60));
  util::HttpClient* previous = SetUrlRetrieverHttpClient(client.get());
  auto got = BuildRetriever(DocumentSource::Of(server.Url()), Credentials{})->Retrieve(Edition::Tag(""));
  SetUrlRetrieverHttpClient(previous);
  ASSERT_FALSE(got.err) << got.err.Text();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], HasSubstr("\r\nIf-None-Match:"));
}

// The real client is given the parse that was checked: what a lenient reading of the text
// would send as credentials never leaves, and the server sees no Authorization.
TEST(UrlRetrieverLoopbackTest, HostileUrlsSendNoCredentials) {
  // Two replies for eleven URLs: only the last two, which have no user information, may reach the
  // server. If an earlier one got through, it would take the first reply and the check of
  // requests[0] would fail.
  LoopbackServer server(
      {LoopbackServer::Reply("404 Not Found", "", ""), LoopbackServer::Reply("404 Not Found", "", "")});
  // The server's real address goes into each URL, so a lenient reading would find someone
  // listening and be recorded, not just fail to connect.
  const std::string at = server.HostPort();
  const std::shared_ptr<util::HttpClient> client = util::NewHttpClient(std::chrono::seconds(60));
  util::HttpClient* previous = SetUrlRetrieverHttpClient(client.get());
  for (const std::string& url : {
           "http:///u:PASSWORD@" + at + "/c.json",
           "http:////u:PASSWORD@" + at + "/c.json",
           "http:/u:PASSWORD@" + at + "/c.json",
           "http:\\\\u:PASSWORD@" + at + "/c.json",
           "HTTP://u:PASSWORD@" + at + "/c.json",
           "http://u%40x:PASSWORD@" + at + "/c.json",
           "http://u%3APASSWORD@" + at + "/c.json",
           "http://@" + at + "/c.json",
           "http://u:PASSWORD@" + at + "/c\t.json",
           "http://" + at + "/u:p@x/c.json",
           "http://" + at + "/c.json",
       }) {
    auto got = BuildRetriever(DocumentSource::Of(url), Credentials{})->Retrieve(Edition());
    // The first nine URLs are refused and the last two get the 404, so each read leaves an error
    // text to search.
    ASSERT_TRUE(got.err) << url;
    EXPECT_THAT(got.err.Text(), Not(HasSubstr("PASSWORD"))) << url;
  }
  SetUrlRetrieverHttpClient(previous);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The "@" lies in the path here, so it is sent unchanged in the request line.
  EXPECT_THAT(requests[0], ::testing::StartsWith("GET /u:p@x/c.json HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], ::testing::StartsWith("GET /c.json HTTP/1.1\r\n"));
  for (const auto& req : requests) EXPECT_THAT(req, Not(HasSubstr("Authorization")));
}

// The client names the URL in its failures as the parse shows it, password hidden.
TEST(UrlRetrieverLoopbackTest, SendFailureShowsNoPassword) {
  std::string url;
  {
    // Exists only to obtain a port. With no replies its thread ends without accepting, and at the
    // end of the block the listener is gone, so the request below finds nobody there.
    LoopbackServer gone({});
    url = "https://user:url-pa55@" + gone.HostPort() + "/c";
  }
  const std::shared_ptr<util::HttpClient> client = util::NewHttpClient(std::chrono::seconds(60));
  util::HttpClient* previous = SetUrlRetrieverHttpClient(client.get());
  // The URL is https, so neither its user information nor the credentials are refused beforehand.
  // The failure therefore comes from the client itself, with both secrets already in its hands.
  auto got = BuildRetriever(DocumentSource::Of(url), Credentials{"group", "Ap1-k3y"})->Retrieve(Edition());
  SetUrlRetrieverHttpClient(previous);
  ASSERT_NE(got.err.As<util::HttpError>(), nullptr) << got.err.Text();
  // The match stops after the address, because the port changes from run to run.
  EXPECT_THAT(got.err.Text(), ::testing::StartsWith("Get \"https://user:<password>@127.0.0.1:"));
  EXPECT_THAT(got.err.Text(), Not(HasSubstr("url-pa55")));
  EXPECT_THAT(got.err.Text(), Not(HasSubstr("Ap1-k3y")));
}

}  // namespace retriever_test
}  // namespace orvo::retriever
