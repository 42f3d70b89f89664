/*
 * Runs the nested-path functions over small literal trees and checks the value, the missing flag
 * and the error text, mostly word for word, so rewording a message or changing its order of keys
 * fails here. The fixture captures the log, and several tests also count its lines, which ties
 * them to how often a call logs, not only to what it returns. The last test turns the same calls
 * on a tree of secrets and searches both errors and log for the plain text.
 */
#include "util/nested.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/testing/log_capture.h"

namespace orvo::util {
namespace nested_test {

class NestedTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the line counts below cover the calls of one
  // test alone.
  std::vector<std::string> Lines() { return log_.Messages(); }
  test_support::LogCapture log_;
};

// {a: {b: 1}}
Value Ab1() { return Value(TextMap{{"a", Value(TextMap{{"b", Value(1)}})}}); }

TEST_F(NestedTest, GetNestedValueWalks) {
  struct Case {
    Value tree;
    std::string path;
    Value want;
    // Empty when the lookup must succeed; a missing path is such a success, with a null value.
    std::string err;
  };
  const Value tree = Ab1();
  // The refusal of "a.b." quotes only "b.", the part still unwalked once "a" is taken. "a..b"
  // steps through the key "" between the dots, while a key that itself holds a dot ("a.b") can't
  // be reached, since the path is split first.
  const Case cases[] = {
      {tree, "a.b", Value(1), ""},
      {tree, "a.c", Value(), ""},
      {tree, "x.y", Value(), ""},
      {tree, "a.b.c", Value(), "Cannot get value for k=c in a non-map 1 of type int"},
      {tree, "a.b.", Value(), "Cannot have a dot at the end of a map key: b."},
      {tree, "a", tree.AsTextMap()->at("a"), ""},
      {Value(TextMap{{"a", Value(TextMap{{"", Value(TextMap{{"b", Value(2)}})}})}}), "a..b", Value(2), ""},
      {Value(TextMap{{"a.b", Value(3)}}), "a.b", Value(), ""},
      {Value(TextMap{{"", Value(4)}}), "", Value(4), ""},
      {Value(TextMap{{"a", Value()}}), "a.b.c", Value(), ""},
      {Value(), "a", Value(), "Cannot call GetNestedValue on a non-map <nil> of type <nil>"},
      {Value("text"), "a", Value(), "Cannot call GetNestedValue on a non-map text of type string"},
      {Value(AnyMap{{Value("a"), Value(AnyMap{{Value("b"), Value(5)}})}}), "a.b", Value(5), ""},
      // A key of another kind never matches a text key.
      {Value(AnyMap{{Value(1), Value(5)}}), "1", Value(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [got, err] = GetNestedValue(c.tree, c.path, nullptr);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_TRUE(got == c.want) << ToText(got);
  }
}

TEST_F(NestedTest, MapHasNestedKey) {
  const Value a_null(TextMap{{"a", Value()}});
  // An entry that holds null is present, but nothing can lie below it, so "a" is found and "a.b"
  // is not.
  EXPECT_TRUE(MapHasNestedKey(a_null, "a"));
  EXPECT_FALSE(MapHasNestedKey(a_null, "a.b"));
  EXPECT_FALSE(MapHasNestedKey(Value(TextMap{{"a", Value(TextMap{})}}), "a.b"));
  EXPECT_TRUE(MapHasNestedKey(Ab1(), "a.b"));
  EXPECT_FALSE(MapHasNestedKey(Ab1(), "a.b."));
  EXPECT_FALSE(MapHasNestedKey(Ab1(), "a.b.c"));
  EXPECT_FALSE(MapHasNestedKey(Value(5), "a"));
  EXPECT_TRUE(MapHasNestedKey(Value(TextMap{{"a", Value(AnyMap{{Value("b"), Value()}})}}), "a.b"));
  // Failed lookups stay silent here: this function takes no context and reports no error.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NestedTest, DeleteNestedValue) {
  TextMap tree = *Ab1().AsTextMap();
  EXPECT_FALSE(DeleteNestedValue(tree, "a.b", nullptr));
  // Only the entry goes: the map under "a" is now empty and must still be there.
  EXPECT_TRUE(Value(tree) == Value(TextMap{{"a", Value(TextMap{})}}));

  TextMap five{{"a", Value(5)}};
  EXPECT_EQ(DeleteNestedValue(five, "a.b", nullptr).Text(), "Attempted to delete value for key a in a non-map 5");

  TextMap empty;
  // Deleting below or at a key that does not exist succeeds and must not create the key, as the
  // check for an empty tree shows.
  EXPECT_FALSE(DeleteNestedValue(empty, "a.b", nullptr));
  EXPECT_FALSE(DeleteNestedValue(empty, "a", nullptr));
  EXPECT_TRUE(empty.empty());

  // An any-keyed map on the way is an error for deletion, though GetNestedValue reads through one.
  TextMap any{{"a", Value(AnyMap{{Value("b"), Value(1)}})}};
  EXPECT_TRUE(DeleteNestedValue(any, "a.b", nullptr));

  TextMap trailing = *Ab1().AsTextMap();
  EXPECT_EQ(DeleteNestedValue(trailing, "a.", nullptr).Text(), "Cannot have a dot at the end of a map key: a.");
  // One line for each of the three refusals above (the number, the any-keyed map, the trailing
  // dot); the successful deletions log nothing.
  EXPECT_EQ(Lines().size(), 3u);
}

// The getter matrix: each getter over missing, null, wrong kind and nested null.
TEST_F(NestedTest, StringFieldAndStringLikeField2) {
  const TextMap tree{{"a", Value(5)}, {"n", Value()}, {"s", Value("x")}, {"m", Value(TextMap{{"b", Value()}})}};
  struct Case {
    std::string path;
    std::string want;
    bool missing;
    std::string err;
    std::string like;
    bool like_missing;
  };
  // The two getters part on null: "n" is missing for StringField but present as "<nil>" for
  // StringLikeField2, which sets its flag only when the path leads nowhere, as with "m.b.c" below
  // a null. A trailing dot ("s.") counts as missing in both, without the error that GetNestedValue
  // gives.
  const Case cases[] = {
      {"s", "x", false, "", "x", false},
      {"x", "", true, "", "<nil>", true},
      {"n", "", true, "", "<nil>", false},
      {"m.b", "", true, "", "<nil>", false},
      {"m.b.c", "", true, "", "<nil>", true},
      {"s.", "", true, "", "<nil>", true},
      {"a", "", true,
       "Expected key a to have string value, not 5 of type int, in map map[a:5 m:map[b:<nil>] n:<nil> s:x]", "5",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [s, missing, err] = StringField(tree, c.path, nullptr);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(err.Text(), c.err);
    auto like = StringLikeField2(tree, c.path, nullptr);
    EXPECT_EQ(like.value, c.like);
    EXPECT_EQ(like.missing, c.like_missing);
    EXPECT_FALSE(like.err);
  }
}

TEST_F(NestedTest, IntAndUint64Field) {
  const TextMap tree{{"t", Value("42")}, {"f", Value(42.9)}, {"h", Value("4.5")}, {"n", Value()}, {"neg", Value(-1)}};
  auto [i, missing, err] = IntField(tree, "t", nullptr);
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(missing || err);
  // A float loses its fraction (42.9 gives 42), while the text "4.5" below is refused, because
  // text must parse as a whole number.
  EXPECT_EQ(IntField(tree, "f", nullptr).value, 42);

  auto bad = IntField(tree, "h", nullptr);
  EXPECT_EQ(bad.value, 0);
  EXPECT_TRUE(bad.missing);
  EXPECT_EQ(bad.err.Text(),
            "Expected key h to have int value : could not convert 4.5:string to an int (in map "
            "map[f:42.9 h:4.5 n:<nil> neg:-1 t:42]) : ParseInt: parsing \"4.5\": invalid syntax");

  // Null is an error here, unlike in StringField, where it is merely missing.
  auto null = IntField(tree, "n", nullptr);
  EXPECT_TRUE(null.missing);
  EXPECT_TRUE(null.err);

  auto absent = IntField(tree, "zz", nullptr);
  EXPECT_TRUE(absent.missing);
  EXPECT_FALSE(absent.err);

  // A negative number wraps instead of failing: -1 becomes 2^64 - 1.
  EXPECT_EQ(Uint64Field(tree, "neg", nullptr).value, 18446744073709551615u);
  auto ubad = Uint64Field(tree, "h", nullptr);
  EXPECT_TRUE(ubad.missing);
  EXPECT_EQ(ubad.err.Text(),
            "Expected key h to have uint64 value : could not convert 4.5:string to a uint64 (in map "
            "map[f:42.9 h:4.5 n:<nil> neg:-1 t:42]) : ParseUint: parsing \"4.5\": invalid syntax");
}

TEST_F(NestedTest, BoolOrStringBoolField) {
  const TextMap tree{
      {"t", Value(true)}, {"f", Value("false")}, {"T", Value("True")}, {"one", Value(1)}, {"n", Value()}};
  EXPECT_TRUE(BoolOrStringBoolField(tree, "t", nullptr).value);
  auto f = BoolOrStringBoolField(tree, "f", nullptr);
  EXPECT_FALSE(f.value || f.missing || f.err);
  // Checked before the refusals, so that the six lines counted later come from the loop alone.
  EXPECT_TRUE(Lines().empty());

  // "True" fails because only the lower-case spellings are accepted; 1 and null are not converted
  // either.
  for (const char* path : {"T", "one", "n"}) {
    auto [b, missing, err] = BoolOrStringBoolField(tree, path, nullptr);
    EXPECT_FALSE(b);
    EXPECT_FALSE(missing) << path;  // a refusal does not set the flag
    EXPECT_TRUE(err) << path;
  }
  // Two lines per refusal: ToBool's own, then the getter's.
  const auto lines = Lines();
  // Three refusals at two lines each; the assertion stops the test before a short list is indexed.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Invalid bool input: True");
  EXPECT_EQ(lines[1],
            "Expected key=T to have bool value, not True of type=string in m=map[T:True f:false n:<nil> "
            "one:1 t:true]");

  auto absent = BoolOrStringBoolField(tree, "x", nullptr);
  EXPECT_TRUE(absent.missing);
  EXPECT_FALSE(absent.err);
}

TEST_F(NestedTest, MapFieldReturnsTheMapItself) {
  auto inner = std::make_shared<TextMap>(TextMap{{"b", Value(1)}});
  TextMap tree{{"a", Value(inner)}, {"n", Value()}, {"s", Value("x")}};
  auto [m, missing, err] = MapField(tree, "a", nullptr);
  ASSERT_FALSE(err);
  EXPECT_FALSE(missing);
  // Compares the pointers, not the contents: a copy of the map would fail, and the write through m
  // below must show in inner.
  EXPECT_EQ(m, inner);
  (*m)["c"] = Value(2);
  EXPECT_EQ(inner->size(), 2u);

  auto null = MapField(tree, "n", nullptr);
  EXPECT_TRUE(null.missing);
  // This message names the kind of the value, not the value, so a text gives "string" and null
  // gives "<nil>".
  EXPECT_EQ(null.err.Text(), "Element 'n' of a map ought to be a map itself, but instead it is <nil>");
  EXPECT_EQ(MapField(tree, "s", nullptr).err.Text(),
            "Element 's' of a map ought to be a map itself, but instead it is string");
  auto absent = MapField(tree, "zz", nullptr);
  EXPECT_TRUE(absent.missing && !absent.err && !absent.value);
}

TEST_F(NestedTest, InterfaceField) {
  TextMap tree{{"n", Value()}, {"l", Value(List{Value(1)})}};
  auto null = InterfaceField(tree, "n", nullptr);
  // Null is a valid answer here, neither missing nor an error; only the absent key "x" sets the
  // flag.
  EXPECT_TRUE(null.value.IsNull());
  EXPECT_FALSE(null.missing || null.err);
  auto list = InterfaceField(tree, "l", nullptr);
  list.value.AsList()->push_back(Value(2));  // the list itself, not a copy
  EXPECT_EQ(tree["l"].AsList()->size(), 2u);
  EXPECT_TRUE(InterfaceField(tree, "x", nullptr).missing);
}

// A secret in a tree never reaches a getter's message or log line.
TEST_F(NestedTest, SecretsAreMaskedInEveryMessage) {
  const std::string sentinel = "Sentinel-hunter2";
  // Secrets sit at the top level, two maps deep and inside a list, under differently spelled keys;
  // "port" is the one harmless entry.
  const TextMap tree{
      {"net", Value(TextMap{{"ssl", Value(TextMap{{"PEMKeyPassword", Value(sentinel)},
                                                  {"clusterPassword", Value(List{Value(sentinel)})}})}})},
      {"auth", Value(TextMap{{"key", Value(sentinel)}, {"autoPwd", Value(sentinel)}})},
      {"sslPEMKeyPassword", Value(sentinel)},
      {"port", Value("x")}};
  // The order matters, as entries 0, 3 and 4 are checked by index below. Some calls fail on a
  // secret itself; others, like the one on "port", fail on a harmless value but print the whole
  // tree around it.
  std::vector<Error> errors = {
      GetNestedValue(Value(tree), "net.ssl.PEMKeyPassword.x", nullptr).err,
      StringField(tree, "net.ssl.clusterPassword", nullptr).err,
      StringField(tree, "net", nullptr).err,
      IntField(tree, "net.ssl.PEMKeyPassword", nullptr).err,
      IntField(tree, "port", nullptr).err,
      Uint64Field(tree, "sslPEMKeyPassword", nullptr).err,
      BoolOrStringBoolField(tree, "auth.key", nullptr).err,
      BoolOrStringBoolField(tree, "auth", nullptr).err,
      MapField(tree, "auth.autoPwd", nullptr).err,
      GetNestedValue(Value(tree), "auth.key.x", nullptr).err,
  };
  // The copy shares its inner maps with tree, which does no harm because this deletion fails
  // before it removes anything.
  TextMap deletable = tree;
  errors.push_back(DeleteNestedValue(deletable, "sslPEMKeyPassword.x", nullptr));
  for (const Error& err : errors) {
    // Without a real error the text would be empty and the search for the sentinel would pass
    // without proving anything.
    EXPECT_TRUE(err);
    EXPECT_EQ(err.Text().find(sentinel), std::string::npos) << err.Text();
  }
  // The mask must be present, not just the secret absent, which shows that the tree was printed
  // with its keys kept.
  EXPECT_NE(errors[4].Text().find("PEMKeyPassword:<password>"), std::string::npos) << errors[4].Text();
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is the printed tree.
  EXPECT_EQ(errors[3].Text().rfind("Expected key net.ssl.PEMKeyPassword to have int value : could not convert "
                                   "<password>:string to an int (in map ",
                                   0),
            0u)
      << errors[3].Text();
  EXPECT_EQ(errors[0].Text(), "Cannot get value for k=x in a non-map <password> of type string");
  const auto lines = Lines();
  // At least, not exactly: each Bool refusal logs two lines.
  EXPECT_GE(lines.size(), errors.size());
  for (const auto& line : lines) EXPECT_EQ(line.find(sentinel), std::string::npos) << line;
  // The getters still give the value itself.
  EXPECT_EQ(StringField(tree, "auth.key", nullptr).value, sentinel);
}

}  // namespace nested_test
}  // namespace orvo::util
