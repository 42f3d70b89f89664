/*
 * Checks the message framing against fixed bytes, then feeds it malformed input, and also covers
 * deadlines and the SCRAM-SHA-1 helpers. The golden tests encode a message, compare it byte for
 * byte and parse the same bytes back, so an error made alike in both directions still shows.
 * Broken frames go through ReadMessage on a socket pair, whose writing end is closed before the
 * read starts.
 */
#include "kesh/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "crypto/base64.h"
#include "kesh/scram_sha1.h"
#include "kesh/testserver/server_stream.h"

namespace orvo::kesh {
namespace wire_test {

// Takes ints so that values such as 0xff can be listed without a cast; in a list of char they
// would be a narrowing error.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out.push_back(static_cast<char>(c));
  return out;
}

TEST(WireTest, CommandGoldenBytes) {
  auto [bytes, err] = EncodeCommand(7, "admin", Document{{"ping", util::Value(1)}});
  ASSERT_FALSE(err) << err.Text();
  // The total 0x25 is 37: 16 for the header, 6 for "admin" with its NUL and 15 for the document.
  // Those 15 are 4 for its length, 1 for the type, 5 for "ping" with its NUL, 4 for the int32 and
  // 1 for the closing zero. The explicit 6 keeps the NUL in the string.
  const std::string want = Bytes({0x25, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) + std::string("admin\0", 6) +
                           Bytes({0x0f, 0, 0, 0, 0x10, 'p', 'i', 'n', 'g', 0, 1, 0, 0, 0, 0});
  EXPECT_EQ(bytes, want);

  auto [header, herr] = ParseHeader(bytes);
  ASSERT_FALSE(herr);
  EXPECT_EQ(header.length, 0x25);
  EXPECT_EQ(header.request_id, 7);
  EXPECT_EQ(header.op_code, static_cast<int>(OpCode::kCommand));
  auto [body, berr] = ParseCommandBody(std::string_view(bytes).substr(kHeaderSize));
  ASSERT_FALSE(berr) << berr.Text();
  EXPECT_EQ(body.database, "admin");
  EXPECT_EQ(body.command, (Document{{"ping", util::Value(1)}}));
}

TEST(WireTest, ReplyGoldenBytes) {
  auto [bytes, err] = EncodeReply(9, 7, Document{{"ok", util::Value(1.0)}});
  ASSERT_FALSE(err) << err.Text();
  // The total 0x21 is 33, a 16-byte header and a document of 17. The double 1.0 ends in f0 3f
  // because its highest bytes come last.
  const std::string want = Bytes({0x21, 0, 0, 0,    9,   0,   0, 0, 7, 0, 0, 0, 2, 0,    0,    0, 0x11,
                                  0,    0, 0, 0x01, 'o', 'k', 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0});
  EXPECT_EQ(bytes, want);
  auto [doc, derr] = ParseReplyBody(std::string_view(bytes).substr(kHeaderSize));
  ASSERT_FALSE(derr);
  EXPECT_EQ(doc, (Document{{"ok", util::Value(1.0)}}));
}

TEST(WireTest, EncodeRefusesBadDatabaseNames) {
  // An empty name, a name with a NUL inside and a name one byte over the limit.
  for (const std::string& db : {std::string(), std::string("a\0b", 3), std::string(kMaxDatabaseName + 1, 'd')}) {
    EXPECT_TRUE(EncodeCommand(1, db, Document{{"ping", util::Value(1)}}).err) << db.size();
  }
}

TEST(WireTest, MalformedCommandBodies) {
  // The smallest document. Used alone as a body, its first byte 5 is taken for a one-letter name
  // and the NUL after it for the end, which leaves three bytes that are no document.
  const std::string doc = Bytes({5, 0, 0, 0, 0});
  for (const std::string& body : {doc,                                    // no database name
                                  std::string("\0", 1) + doc,             // empty name
                                  std::string("admin"),                   // no NUL
                                  std::string("admin\0", 6) + doc + "x",  // trailing bytes
                                  std::string(300, 'a')}) {
    EXPECT_TRUE(ParseCommandBody(body).err) << body.size();
  }
}

// Frames a hostile peer might send: each is read from a real socket and must give an
// error, without waiting for bytes that never come and without allocating the claimed size.
TEST(WireTest, HostileFramesFailCleanly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool eof;
  };
  // Announces 100 bytes, so a body of 84 should follow; the truncated case sends only 20 of them.
  const std::string ok_header_100 = Bytes({100, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
  // A bad header must give an error of its own, while input that ends too early must give
  // util::Eof(). The frame with the unknown op code has the valid minimum length of 21, so that
  // only its op code is wrong.
  const Case cases[] = {
      {"huge length", Bytes({0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}), false},
      {"negative length", Bytes({0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}), false},
      {"length below minimum", Bytes({16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}), false},
      {"unknown op code", Bytes({21, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 5, 0, 0, 0, 0}), false},
      {"truncated header", Bytes({100, 0, 0}), true},
      {"truncated body", ok_header_100 + std::string(20, 'x'), true},
      {"nothing at all", "", true},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // With the writing end closed, a short frame ends in end of file at once and does not run into
    // the deadline.
    close(fds[1]);
    auto stream = testserver::StreamFromSocket(util::UniqueFd(fds[0]));
    auto [msg, err] = ReadMessage(*stream, Deadline::After(std::chrono::seconds(10)));
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.SameAs(util::Eof()), c.eof) << c.name << ": " << err.Text();
  }
}

TEST(WireTest, DeadlinesOfLimits) {
  // A limit of zero means no deadline at all, while a negative one has already passed. PollMillis
  // follows poll's convention: 0 returns at once and -1 waits without limit.
  EXPECT_FALSE(Deadline::After(Duration::zero()).at.has_value());
  EXPECT_TRUE(Deadline::After(Duration(-5)).Passed());
  EXPECT_EQ(Deadline::After(Duration(-5)).PollMillis(), 0);
  EXPECT_EQ(Deadline::None().PollMillis(), -1);
  EXPECT_FALSE(Deadline::After(std::chrono::hours(1)).Passed());
}

// Known answers: the digest computed independently with openssl dgst -md5, and the
// SCRAM-SHA-1 example exchange of RFC 5802 section 5.
TEST(ScramSha1Test, KnownAnswers) {
  EXPECT_EQ(PasswordDigest("user", "pencil"), "c80ed9a6d9af3a4f7f1e3928ed1bfbb0");

  std::string salt;
  ASSERT_TRUE(crypto::Base64Decode("QSXCR+Q6sek8bf92", &salt));
  auto [keys, err] = DeriveScramKeys("pencil", salt, 4096);
  ASSERT_FALSE(err);
  const std::string auth_message =
      "n=user,r=fyko+d2lbbFgONRv9qkxdawL,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,"
      "i=4096,c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j";
  // The client's proof is its key XORed with a signature made from the stored key; the server's
  // signature below is sent as it is.
  EXPECT_EQ(crypto::Base64Encode(XorBytes(keys.client_key, HmacSha1(keys.stored_key, auth_message))),
            "v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
  EXPECT_EQ(crypto::Base64Encode(HmacSha1(keys.server_key, auth_message)), "rmF9pqV8S7suAoZWja4dJRkFsKQ=");

  // Iteration counts of zero and of one above the maximum are refused.
  EXPECT_TRUE(DeriveScramKeys("p", salt, 0).err);
  EXPECT_TRUE(DeriveScramKeys("p", salt, kMaxScramIterations + 1).err);
}

TEST(ScramSha1Test, UserEscaping) {
  EXPECT_EQ(ScramEscapeUser("a=b,c"), "a=3Db=2Cc");
  std::string user;
  ASSERT_TRUE(ScramUnescapeUser("a=3Db=2Cc", &user));
  EXPECT_EQ(user, "a=b,c");
  // An escape cut short and a bare comma are both errors, since ScramEscapeUser produces neither.
  EXPECT_FALSE(ScramUnescapeUser("a=4", &user));
  EXPECT_FALSE(ScramUnescapeUser("a,b", &user));
}

}  // namespace wire_test
}  // namespace orvo::kesh
