/*
 * Drives small sample records through decoding, encoding, formatting, comparison and cloning, to
 * fix the behaviour that their DVT_RECORD descriptions produce. The flags set beside each struct
 * decide what the tests expect: kOmitEmpty drops an empty field, kSecret masks one and kNoJson
 * keeps one out of documents. Each description follows its struct because it takes pointers to the
 * struct's members.
 */
#include "util/base/record.h"

#include <gtest/gtest.h>

namespace orvo::util {
namespace sample {

struct Creds {
  std::string user;
  std::string pwd;
};
// clang-format off
DVT_RECORD(Creds, "sample.Creds",
           DVT_FIELD(user, "user", 0),
           DVT_FIELD(pwd, "pwd", kSecret))
// clang-format on

struct Proc {
  std::string name;
  int port = 0;
  bool disabled = false;
  std::vector<std::string> tags;
  std::shared_ptr<Creds> creds;  // absent when the document has no key
  Value args;
  std::vector<std::shared_ptr<Creds>> users;
  std::string derived;
};
// clang-format off
DVT_RECORD(Proc, "sample.Proc",
           DVT_FIELD(name, "name", 0),
           DVT_FIELD(port, "port", 0),
           DVT_FIELD(disabled, "disabled", kOmitEmpty),
           DVT_FIELD(tags, "tags", kOmitEmpty),
           DVT_FIELD(creds, "creds", kOmitEmpty),
           DVT_FIELD(args, "args", kOmitEmpty),
           DVT_FIELD(users, "users", kOmitEmpty),
           DVT_FIELD(derived, "derived", kNoJson))
// clang-format on

// References to a map, a list and a record, each left out when empty.
struct Held {
  std::shared_ptr<TextMap> tree;
  std::shared_ptr<List> list;
  std::shared_ptr<Creds> creds;
};
// clang-format off
DVT_RECORD(Held, "sample.Held",
           DVT_FIELD(tree, "tree", kOmitEmpty),
           DVT_FIELD(list, "list", kOmitEmpty),
           DVT_FIELD(creds, "creds", kOmitEmpty))
// clang-format on

class Sealed {
 public:
  std::string visible() const { return hidden_; }

 private:
  // The description forms a pointer to the private hidden_, so its function has to be a friend.
  // The friend declaration names a function in the enclosing namespace, which is why DVT_RECORD
  // for this type must stand in that same namespace.
  DVT_RECORD_FRIEND(Sealed)
  std::string hidden_ = "h";
};
DVT_RECORD(Sealed, "sample.Sealed", DVT_FIELD(hidden_, "hidden", 0))

}  // namespace sample

namespace record_test {

using sample::Creds;
using sample::Proc;

TEST(RecordTest, JsonDecodeRules) {
  auto [p, err] = DecodeJson<Proc>(
      R"({"NAME":"db1","name":"exact","Port":27017,"unknown":{"x":1},"tags":["a","b"],)"
      R"("args":{"net":{"port":1}},"users":[{"user":"u","pwd":"s3cret"},null],"derived":"no"})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(p.name, "exact");  // the exact key wins over a case-folded one
  EXPECT_EQ(p.port, 27017);    // "Port" matched without regard to case
  EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.creds, nullptr);  // absent sub-record stays absent
  EXPECT_EQ(p.derived, "");     // not a document field
  // A null element keeps its slot: the list has two entries, and the second is a null pointer.
  ASSERT_EQ(p.users.size(), 2u);
  EXPECT_EQ(p.users[0]->pwd, "s3cret");
  EXPECT_EQ(p.users[1], nullptr);
  // Generic subtrees keep every number as float64.
  EXPECT_EQ((*(*p.args.AsTextMap())["net"].AsTextMap())["port"], Value(1.0));
}

TEST(RecordTest, JsonDecodeErrorsNameTheField) {
  struct Case {
    std::string json, want;
  };
  // 1.5 fails the whole-number test, while 1e300 is whole but beyond the int range. The error for
  // creds names the record type and not a pointer, because the shared_ptr step hands its place on
  // to the record step. The last document fails at the root, where the place is still empty, so
  // the message says "value".
  const Case cases[] = {
      {R"({"port":1.5})", "json: cannot unmarshal number 1.5 into field sample.Proc.port of type int"},
      {R"({"port":"1"})", "json: cannot unmarshal string into field sample.Proc.port of type int"},
      {R"({"port":1e300})", "json: cannot unmarshal number 1e+300 into field sample.Proc.port of type int"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field sample.Proc.tags of type []string"},
      {R"({"creds":[]})", "json: cannot unmarshal array into field sample.Proc.creds of type sample.Creds"},
      {R"([1])", "json: cannot unmarshal array into value of type sample.Proc"},
  };
  for (const auto& c : cases) {
    auto [p, err] = DecodeJson<Proc>(c.json);
    EXPECT_EQ(err.Text(), c.want) << c.json;
  }
  // Unfinished text already fails in ParseJson, so its error comes back and no field is decoded.
  EXPECT_TRUE(DecodeJson<Proc>("{").err);
}

TEST(RecordTest, SecretsAreMaskedInEveryRenderer) {
  Proc p;
  p.name = "db1";
  p.creds = std::make_shared<Creds>(Creds{"u", "s3cret"});
  // Four of these texts come from the formatter and one from the JSON encoder. The two test
  // kSecret in separate code, so a change to one does not carry over to the other.
  const std::string texts[] = {Sprintf("%v", p), Sprintf("%#v", p), Sprintf("%v", p.creds), EncodeJson(p).value,
                               Sprintf("%v", std::vector<std::shared_ptr<Creds>>{p.creds})};
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("password"), std::string::npos) << text;  // JSON escapes the brackets
  }
  EXPECT_NE(EncodeJson(p, Secrets::kClear).value.find("s3cret"), std::string::npos);
}

TEST(RecordTest, JsonMasksSecretKeysInsideTrees) {
  Proc p;
  // No field flag marks these keys: args is a generic tree, so masking goes by key name and has to
  // reach the innermost map. The mode entry shows that a neighbour of a masked key keeps its
  // value.
  p.args = TextMap{{"net", TextMap{{"ssl", TextMap{{"PEMKeyPassword", "s3cret"}, {"mode", "requireSSL"}}}}}};
  const std::string masked = EncodeJson(p).value;
  EXPECT_EQ(masked.find("s3cret"), std::string::npos) << masked;
  EXPECT_NE(masked.find("requireSSL"), std::string::npos) << masked;
  EXPECT_NE(EncodeJson(p, Secrets::kClear).value.find("s3cret"), std::string::npos);
  // A typed map does not pass through MaskSecrets; the encoder's own map branch tests the key with
  // IsSecretKey. The mask is then quoted as JSON, which turns its angle brackets into escapes.
  const std::map<std::string, std::string> typed{{"autoPwd", "s3cret"}};
  EXPECT_EQ(EncodeJson(typed).value, R"({"autoPwd":"\u003cpassword\u003e"})");
}

TEST(RecordTest, TextForms) {
  Creds c{"u", "p"};
  EXPECT_EQ(Sprintf("%v", c), "{u <password>}");
  // The mask is written without the quotes that %#v puts around user, so it cannot be mistaken for
  // a password that really is that text.
  EXPECT_EQ(Sprintf("%#v", c), "sample.Creds{user:\"u\", pwd:<password>}");
  EXPECT_EQ(Sprintf("%v", std::make_shared<Creds>(c)), "&{u <password>}");
  EXPECT_EQ(Sprintf("%T %T", c, std::make_shared<Creds>(c)), "sample.Creds *sample.Creds");
}

TEST(RecordTest, JsonEncodeRoundTrip) {
  Proc p;
  p.name = "db1";
  p.port = 27017;
  p.tags = {"x"};
  p.args = TextMap{{"b", 1.5}, {"a", List{true, Value()}}};
  p.derived = "not written";
  // The fields disabled, creds and users are empty and marked kOmitEmpty, so they are missing from
  // the text. Record fields keep the order of the description, while the keys of args are sorted:
  // b was given first but a is written first.
  auto [text, err] = EncodeJson(p, Secrets::kClear);
  ASSERT_FALSE(err);
  EXPECT_EQ(text, R"({"name":"db1","port":27017,"tags":["x"],"args":{"a":[true,null],"b":1.5}})");
  auto [back, err2] = DecodeJson<Proc>(text);
  ASSERT_FALSE(err2);
  // The document never held derived, so it is empty in back; DeepEqual compares kNoJson fields as
  // well and would fail if p kept its text.
  p.derived.clear();
  EXPECT_TRUE(DeepEqual(back, p));
}

TEST(RecordTest, OmitEmptyTreatsAHeldMapOrListWithoutEntriesAsEmpty) {
  struct Case {
    const char* what;
    sample::Held held;
    const char* want;
  };
  const Case cases[] = {
      {"all absent", {}, "{}"},
      {"empty map and list", {std::make_shared<TextMap>(), std::make_shared<List>(), nullptr}, "{}"},
      {"entries",
       {std::make_shared<TextMap>(TextMap{{"a", 1}}), std::make_shared<List>(List{true}), nullptr},
       R"({"tree":{"a":1},"list":[true]})"},
      // A record held by reference is left out only when absent, whatever its fields hold.
      {"record with empty fields", {nullptr, nullptr, std::make_shared<Creds>()}, R"({"creds":{"user":"","pwd":""}})"},
  };
  for (const Case& c : cases) {
    auto [text, err] = EncodeJson(c.held, Secrets::kClear);
    ASSERT_FALSE(err) << c.what;
    EXPECT_EQ(text, c.want) << c.what;
  }
}

TEST(RecordTest, DeepEqualityAndCloneFollowReferences) {
  Proc a;
  a.creds = std::make_shared<Creds>(Creds{"u", "p"});
  a.args = TextMap{{"k", List{1}}};
  Proc b = Clone(a);
  EXPECT_NE(a.creds, b.creds);  // nothing shared
  EXPECT_NE(a.args.AsTextMap(), b.args.AsTextMap());
  EXPECT_TRUE(DeepEqual(a, b));  // but equal by content
  // Writing through the clone must not reach a. Had Clone copied the pointer, a.creds->pwd would
  // now read "other" as well.
  b.creds->pwd = "other";
  EXPECT_FALSE(DeepEqual(a, b));
  EXPECT_EQ(a.creds->pwd, "p");
  Proc c = Clone(a);
  c.creds = nullptr;
  // Null against non-null counts as different, and DeepEqual settles that before it follows either
  // pointer.
  EXPECT_FALSE(DeepEqual(a, c));
  Proc d, e;
  EXPECT_TRUE(DeepEqual(d, e));  // two null references are equal
}

TEST(RecordTest, PrivateFieldsThroughFriend) {
  auto [s, err] = DecodeJson<sample::Sealed>(R"({"hidden":"x"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(s.visible(), "x");
  // The member name hidden_ appears here, while the document above uses the key hidden; DVT_FIELD
  // records the two separately.
  EXPECT_EQ(Sprintf("%#v", s), "sample.Sealed{hidden_:\"x\"}");
}

}  // namespace record_test
}  // namespace orvo::util
