/*
 * Exercises the identity store and the keyfile path that feeds it, from raw text through
 * squishToBase64 and KeyfileContentsAuthInfo to a loaded store. Store tests work on local objects,
 * while the final test swaps the process-wide store and leaves an empty one behind. In the
 * expected texts the bracketed number is the password's length, so "pwd" shows as [3], and a null
 * entry shows as empty text.
 */
#include "global/globalauth/identity_knowledge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "global/globalauth/keyfile_auth_info.h"
#include "global/globalauth/testing/test_identities.h"
#include "util/files.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"
#include "util/testing/test_checkers.h"

namespace orvo::global::globalauth {
namespace identity_knowledge_test {

using config::authconfig::DoNotAuthorize;
using config::authconfig::NewAuthInfo;
using config::authconfig::NoAuthInfo;

// The local flag is part of the lookup key: the same text with local true names a different
// target.
core::ConnParams Target(const std::string& hp, bool local = false) {
  core::ConnParams cp;
  cp.HostPort = hosts::HostPort(hp);
  cp.Localhost = local;
  return cp;
}

// Names the entries of an identity list by reference, so that "the same identity" and
// "an equal identity" stay apart in the expectations.
std::vector<std::string> Names(const std::vector<Identity>& ids, const std::map<std::string, Identity>& named) {
  std::vector<std::string> out;
  for (const Identity& id : ids) {
    std::string name = "?";
    if (id == nullptr) name = "null";
    for (const auto& [n, candidate] : named) {
      // Comparing shared pointers compares addresses, which keeps A and its equal copy A2 apart.
      // An identity without a name stays "?" and so fails the comparison.
      if (id != nullptr && id == candidate) name = n;
    }
    out.push_back(name);
  }
  return out;
}

// Adds A, Empty, null and S in that order, yet expects S first. Empty and the stored null drop
// out; the final null is the one that closes the list.
TEST(IdentityKnowledgeTest, IdentitiesForOrder) {
  const Identity A = NewAuthInfo("drovant", "pw", "admin", "ORVODB-CR", "");
  const Identity S = NewAuthInfo("__system", "keykey", "local", "ORVODB-CR", "");
  const Identity A2 = NewAuthInfo("drovant", "pw", "admin", "ORVODB-CR", "");  // equal to A, not A
  const Identity Empty = NewAuthInfo("", "", "", "", "");                      // equal to NoAuthInfo
  const std::map<std::string, Identity> named{{"A", A}, {"S", S}, {"A2", A2}, {"Empty", Empty}};

  struct Case {
    std::string name;
    bool set_preference;
    Identity preference;
    std::vector<std::string> want;
  };
  // With A2 preferred, the list is S, then A2 as the preference, then A, because A is another
  // reference and so is not left out. With S preferred, S comes once from the system entries and
  // once as the preference.
  const Case kCases[] = {
      {"no preference", false, nullptr, {"S", "A", "null"}},
      {"preference A", true, A, {"S", "A", "null"}},
      {"preference S is listed twice", true, S, {"S", "S", "A", "null"}},
      {"preference equal to NoAuthInfo", true, NoAuthInfo(), {"S", "A", "null"}},
      {"null preference", true, nullptr, {"S", "A", "null"}},
      {"equal copy of A is not A", true, A2, {"S", "A2", "A", "null"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IdentityKnowledge store;
    store.AddIdentity(A);
    store.AddIdentity(Empty);
    store.AddIdentity(DoNotAuthorize);
    store.AddIdentity(S);
    // Leaving the call out gives the target no entry at all, while a null preference gives it an
    // entry holding null; both must list the same identities.
    if (c.set_preference) store.SetPreference(Target("h:1"), c.preference);
    EXPECT_EQ(Names(store.IdentitiesFor(Target("h:1")), named), c.want);
    // Another target, and the same host:port reached locally, have no preference.
    EXPECT_EQ(Names(store.IdentitiesFor(Target("h:1", true)), named), (std::vector<std::string>{"S", "A", "null"}));
  }

  // Even without identities the list holds one null, so a caller still has the attempt without a
  // login.
  IdentityKnowledge empty;
  EXPECT_EQ(Names(empty.IdentitiesFor(Target("h:1")), named), std::vector<std::string>{"null"});
}

TEST(IdentityKnowledgeTest, AddRemoveAndPreferences) {
  const Identity A = NewAuthInfo("a", "pwd", "admin", "", "");
  const Identity B = NewAuthInfo("b", "secret", "admin", "", "");
  IdentityKnowledge store;
  store.AddIdentity(A);
  store.AddIdentity(NewAuthInfo("a", "pwd", "admin", "", ""));  // equal field by field
  store.AddIdentity(DoNotAuthorize);
  store.AddIdentity(DoNotAuthorize);
  store.AddIdentity(B);
  // Five additions leave three entries: the copy of "a" matches by its fields and the second null
  // by reference.
  EXPECT_EQ(store.String(), "[3 id's: a@admin[3],,b@admin[6]]");

  store.SetEveryPreference(B);
  EXPECT_TRUE(store.UnsafeViewOfInternalsForTesting().preferredIdentity.empty()) << "adds no targets";

  store.SetPreference(Target("x:1"), A);
  store.SetPreference(Target("y:2"), B);
  // A separate object with A's fields, so that removing A below also tests a match by value.
  store.SetPreference(Target("z:3"), NewAuthInfo("a", "pwd", "admin", "", ""));
  EXPECT_EQ(store.GetPreference(Target("x:1")), A);
  EXPECT_EQ(store.GetPreference(Target("nope:1")), nullptr);

  store.RemoveIdentity(A);
  EXPECT_EQ(store.String(), "[3 id's: ,,b@admin[6]]") << "the list keeps its length";
  EXPECT_EQ(store.GetPreference(Target("x:1")), nullptr);
  EXPECT_EQ(store.GetPreference(Target("z:3")), nullptr) << "an equal preference matches too";
  EXPECT_EQ(store.GetPreference(Target("y:2")), B);
  // The preferences of x:1 and z:3 are erased rather than set to null, which leaves y:2 alone.
  EXPECT_EQ(store.UnsafeViewOfInternalsForTesting().preferredIdentity.size(), 1u);
  EXPECT_EQ(store.IdentitiesFor(Target("x:1")), (std::vector<Identity>{B, nullptr}));

  // A need not be in the list to become a preference: it was removed above, and y:2, the one
  // target left, still takes it.
  store.SetEveryPreference(A);
  EXPECT_EQ(store.GetPreference(Target("y:2")), A);
  EXPECT_EQ(store.GetPreference(Target("x:1")), nullptr);

  store.Clear();
  EXPECT_EQ(store.String(), "[0 id's: ]");
  EXPECT_EQ(store.GetPreference(Target("y:2")), nullptr);
}

TEST(KeyfileTest, SquishTable) {
  struct Case {
    std::string contents;
    std::string want;  // the squished text, or the error's text
    bool ok;
  };
  // Positions in the messages are byte offsets into the raw contents, so "abc=def" fails at 3.
  // Length is judged after white space is gone: "a b c d e" is nine bytes but five letters. Some
  // literals are split because a hex escape would otherwise swallow a following c, d, e or f.
  const Case kCases[] = {
      {"abc def\n", "abcdef", true},
      {"\t a+/\r\n\v\fB9z ", "a+/B9z", true},
      {std::string(1024, 'k'), std::string(1024, 'k'), true},
      {"abc=def", "Character number 3 of key file contents is '=', which is not base64.\n", false},
      {"ab\xC3\xA9"
       "cdefg",
       "Character number 2 of key file contents is '\xC3\xA9', which is not base64.\n", false},
      {"abc\xFF"
       "def",
       "Character number 3 of key file contents is '\xEF\xBF\xBD', which is not base64.\n", false},
      {"abc\xC3", "Character number 3 of key file contents is '\xEF\xBF\xBD', which is not base64.\n", false},
      {"a b c d e",
       "The base64 content of the key file contents must be at least 6 and at most 1024 characters long; the "
       "given key is 5",
       false},
      {std::string(1025, 'k'),
       "The base64 content of the key file contents must be at least 6 and at most 1024 characters long; the "
       "given key is 1025",
       false},
      {"",
       "The base64 content of the key file contents must be at least 6 and at most 1024 characters long; "
       "the given key is 0",
       false},
  };
  util::test_support::LogCapture log;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.contents.substr(0, 20));
    auto [squished, err] = squishToBase64(c.contents, nullptr);
    if (c.ok) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(squished, c.want);
    } else {
      EXPECT_EQ(err.Text(), c.want);
      EXPECT_EQ(squished, "");
    }
  }
  // Four rows fail on a character and three on length, which makes seven; the three good rows must
  // log nothing.
  EXPECT_EQ(log.Messages().size(), 7u) << "every failure is logged";
}

TEST(KeyfileTest, ContentsIdentity) {
  auto [id, err] = KeyfileContentsAuthInfo(" abcdef\n", nullptr);
  ASSERT_FALSE(err);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, (config::authconfig::AuthInfo{"__system", "abcdef", "local", "ORVODB-CR", ""}));

  util::test_support::LogCapture log;
  auto [none, bad] = KeyfileContentsAuthInfo("abc", nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(bad.Text().ends_with("the given key is 3"));
}

class KeyfileLoadTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    util::test_support::Handle(util::WriteFile(path, contents, util::FileMode{0600}, nullptr),
                               util::test_support::CurrentTest(), "write %v", path);
    return path;
  }
  util::test_support::TempDir tmp_{"globalauth_test_"};
  // Must stay declared after tmp_: members are initialised in declaration order, and this one
  // reads tmp_'s path.
  const std::string dir_ = tmp_.path();
};

TEST_F(KeyfileLoadTest, LoadsOnceAndPerKey) {
  util::test_support::LogCapture log;
  IdentityKnowledge store;
  const std::string first = Write("k1", "abcdef\n");
  ASSERT_FALSE(store.EnsureKeyfileLoaded(first, nullptr));
  ASSERT_FALSE(store.EnsureKeyfileLoaded(first, nullptr));
  // Another path and another layout, but without the space the key is "abcdef" again, so nothing
  // is added. Known keys are told by content, not by path.
  ASSERT_FALSE(store.EnsureKeyfileLoaded(Write("k1copy", "abc def"), nullptr));
  EXPECT_EQ(store.String(), "[1 id's: __system@local[6]]");
  // Three loads give one message, so a load that adds nothing must stay silent.
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Loading keyfile at " + first + " into KnownIdentities"});

  ASSERT_FALSE(store.EnsureKeyfileLoaded(Write("k2", "zyxwvu"), nullptr));
  EXPECT_EQ(store.String(), "[2 id's: __system@local[6],__system@local[6]]");
  // Two system identities in the order they were loaded, plus the closing null, make three.
  const auto ids = store.IdentitiesFor(Target("h:1"));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0]->Pwd, "abcdef");
  EXPECT_EQ(ids[1]->Pwd, "zyxwvu");
}

TEST_F(KeyfileLoadTest, Failures) {
  util::test_support::LogCapture log;
  IdentityKnowledge store;
  const std::string missing = dir_ + "/missing";
  util::Error err = store.EnsureKeyfileLoaded(missing, nullptr);
  EXPECT_TRUE(err.Text().starts_with("Failed to read in keyfile at " + missing + " : ")) << err.Text();

  const std::string bad = Write("bad", "abc=def");
  err = store.EnsureKeyfileLoaded(bad, nullptr);
  EXPECT_EQ(err.Text(), "Failed to squish contents of keyfile at " + bad +
                            " to base64 : Character number 3 of key file contents is '=', which is not base64.\n");
  EXPECT_EQ(store.String(), "[0 id's: ]");
}

TEST(IdentityKnowledgeTest, ConcurrentReadersAndWriters) {
  IdentityKnowledge store;
  const Identity S = NewAuthInfo("__system", "keykey", "local", "ORVODB-CR", "");
  store.AddIdentity(S);
  std::vector<Identity> users;
  for (int i = 0; i < 8; ++i) users.push_back(NewAuthInfo("u" + std::to_string(i), "pw", "admin", "", ""));

  std::atomic<bool> bad_order{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    // r is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, r] {
      for (int i = 0; i < 2000; ++i) {
        const auto ids = store.IdentitiesFor(Target("h:" + std::to_string((i + r) % 4)));
        // Holds at any moment: S is added before the threads start and is not removed by the
        // writers, and the list closes with null.
        if (ids.empty() || ids.back() != nullptr || ids.front() != S) bad_order = true;
        (void)store.String();
      }
    });
  }
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        const Identity& u = users[static_cast<std::size_t>((i + w) % 8)];
        store.AddIdentity(u);
        store.SetPreference(Target("h:" + std::to_string(i % 4)), u);
        // Removing a known user leaves a null entry and a later addition appends a new one, so the
        // list grows while readers walk it.
        if (i % 7 == 0) store.RemoveIdentity(u);
        if (i % 11 == 0) store.SetEveryPreference(S);
        (void)store.GetPreference(Target("h:0"));
      }
    });
  }
  // Joining comes before the flag is checked and before the locals that the threads hold by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad_order);
}

TEST(KnownIdentitiesTest, ResetterReplacesTheStore) {
  struct RecordingTest : reset::TestHandle {
    void Fatal(const std::string& m) override { messages.push_back(m); }
    std::vector<std::string> messages;
  } test;

  // The count of 1 expected further down needs a process-wide store that is still empty here, so
  // no earlier test may add to it.
  const std::shared_ptr<IdentityKnowledge> before = KnownIdentities();
  before->AddIdentity(NewAuthInfo("old", "pw", "admin", "", ""));
  reset::Clear();
  RegisterIdentityResetter();
  auto resetters = reset::Resetters();
  ASSERT_TRUE(resetters.contains("clearauthreg"));
  EXPECT_FALSE(resetters["clearauthreg"](&test, nullptr));
  reset::Clear();

  EXPECT_TRUE(test.messages.empty());
  EXPECT_NE(KnownIdentities(), before);
  EXPECT_EQ(before->String(), "[1 id's: old@admin[2]]") << "holders of the old store keep it whole";
  EXPECT_EQ(KnownIdentities()->String(), "[3 id's: ,__system@local[19],testuser@admin[7]]");
  // Adding the same three again changes nothing: null matches by reference, the other two, though
  // newly made objects, by their fields.
  TellDrovantAboutKeyfileForTesting(&test);
  EXPECT_EQ(KnownIdentities()->String(), "[3 id's: ,__system@local[19],testuser@admin[7]]");
  ReplaceKnownIdentities(NewIdentityKnowledge());
}

}  // namespace identity_knowledge_test
}  // namespace orvo::global::globalauth
