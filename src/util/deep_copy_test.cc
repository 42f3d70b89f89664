/*
 * Checks that deep copies share nothing changeable with their source, and how StructString renders
 * records. The records in testrec cover the kinds of field a copy has to handle: plain values,
 * references, records held by value, loosely typed maps, and lists and maps of references. The
 * copy tests change the copy and then look at the source again. SampleOuter supplies one filled
 * record to both groups, so a change to it also changes the expected text of the rendering test.
 */
#include "util/deep_copy.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/base/struct_string.h"

namespace orvo::util {
namespace testrec {

// The opts field is marked kOmitEmpty, so an empty map disappears from the JSON form while an
// empty nums still shows as [].
struct Inner {
  std::string name;
  std::vector<int> nums;
  TextMap opts;
};
// clang-format off
DVT_RECORD(Inner, "testrec.Inner",
           DVT_FIELD(name, "name", 0),
           DVT_FIELD(nums, "nums", 0),
           DVT_FIELD(opts, "opts", kOmitEmpty))
// clang-format on

struct Outer {
  std::string Name;
  std::string Password;
  std::shared_ptr<Inner> Ref;
  Inner ByValue;
  TextMap Options;
  std::vector<std::shared_ptr<Inner>> Refs;
  // Holds a loosely typed value directly, so its copy goes through the Value overload and not
  // through the record's description.
  Value Any;
  std::vector<std::string> Tags;
  std::map<std::string, std::shared_ptr<Inner>> ByName;
};
// clang-format off
DVT_RECORD(Outer, "testrec.Outer",
           DVT_FIELD(Name, "name", 0),
           DVT_FIELD(Password, "password", kSecret),
           DVT_FIELD(Ref, "ref", 0),
           DVT_FIELD(ByValue, "byValue", 0),
           DVT_FIELD(Options, "options", 0),
           DVT_FIELD(Refs, "refs", 0),
           DVT_FIELD(Any, "any", 0),
           DVT_FIELD(Tags, "tags", 0),
           DVT_FIELD(ByName, "byName", 0))
// clang-format on

struct TagMinMax {
  std::string Field;
  std::string FieldType;
  std::string Value;
};
// clang-format off
DVT_RECORD(TagMinMax, "core.TagMinMax",
           DVT_FIELD(Field, "field", 0),
           DVT_FIELD(FieldType, "fieldType", 0),
           DVT_FIELD(Value, "value", 0))
// clang-format on

// A record whose state is private copies itself.
class Private {
 public:
  explicit Private(std::string digest = "") : digest_(std::move(digest)) {}
  // Copies *this, not a shared_ptr, so the call takes the branch for described records and does
  // not come back here. The counter shows how often a reference led to this hook.
  std::shared_ptr<Private> CustomDeepCopy(const DvtContext* ctx) const {
    ++custom_copies;
    return std::make_shared<Private>(DeepCopy(*this, ctx));
  }
  const std::string& digest() const { return digest_; }
  static inline int custom_copies = 0;

 private:
  std::string digest_;
  // Lets the record description below reach the private digest_.
  DVT_RECORD_FRIEND(Private)
};
DVT_RECORD(Private, "testrec.Private", DVT_FIELD(digest_, "digest", kSecret))

}  // namespace testrec

namespace deep_copy_test {

using testrec::Inner;
using testrec::Outer;

TEST(DeepCopyTest, ValueTreeDropsNullEntriesAtEveryDepth) {
  // {a: 1, b: null, c: {d: [1, 2], e: null}, l: [null, {f: null}]}
  const Value source(TextMap{{"a", Value(1)},
                             {"b", Value()},
                             {"c", Value(TextMap{{"d", Value(List{Value(1), Value(2)})}, {"e", Value()}})},
                             {"l", Value(List{Value(), Value(TextMap{{"f", Value()}})})},
                             {"any", Value(AnyMap{{Value(1), Value()}, {Value(2), Value("x")}})}});
  // An independent snapshot that keeps the null entries. Comparing the source with itself after
  // the changes would prove nothing.
  const Value before = source.Clone();
  Value copy = DeepCopy(source);
  // The entries b, e and f are gone, as is key 1 of the map with loosely typed keys. The null at
  // the head of the list stays, and the map that held only f remains as an empty map.
  const Value want(TextMap{{"a", Value(1)},
                           {"c", Value(TextMap{{"d", Value(List{Value(1), Value(2)})}})},
                           {"l", Value(List{Value(), Value(TextMap{})})},
                           {"any", Value(AnyMap{{Value(2), Value("x")}})}});
  EXPECT_TRUE(copy == want) << ToText(copy);

  // Change every level of the copy: the source stays as it was.
  TextMap& top = *copy.AsTextMap();
  // Each change reaches one container deeper or into another kind; a container shared with the
  // source would make the comparison with the snapshot fail.
  top["a"] = Value(2);
  TextMap& c = *top["c"].AsTextMap();
  c["d"].AsList()->push_back(Value(3));
  c["new"] = Value(true);
  (*top["l"].AsList())[1].AsTextMap()->emplace("g", Value(1));
  top["any"].AsAnyMap()->clear();
  EXPECT_TRUE(source == before) << ToText(source);

  EXPECT_TRUE(DeepCopy(Value()).IsNull());
  EXPECT_TRUE(DeepCopy(Value(5)) == Value(5));
}

TEST(DeepCopyTest, MapDeepCopyOfNullGivesAnEmptyMap) {
  // A null map pointer still yields a usable map, unlike DeepCopy of a null reference, which stays
  // null.
  std::shared_ptr<TextMap> none;
  auto copy = MapDeepCopy(none);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->empty());

  auto tree = std::make_shared<TextMap>(TextMap{{"x", Value()}, {"y", Value(TextMap{{"z", Value(1)}})}});
  auto tree_copy = MapDeepCopy(tree);
  EXPECT_TRUE(Value(tree_copy) == Value(TextMap{{"y", Value(TextMap{{"z", Value(1)}})}}));
  (*(*tree_copy)["y"].AsTextMap())["z"] = Value(2);
  EXPECT_TRUE((*tree)["y"] == Value(TextMap{{"z", Value(1)}}));
}

// Fills every field. Nulls sit in three kinds of place: loosely typed maps, where a copy drops
// them, and a list and a typed map of references, where it keeps them. The secret text appears in
// a marked field and under telling keys inside loosely typed maps, so that masking is tested for
// both.
Outer SampleOuter() {
  Outer o;
  o.Name = "n";
  o.Password = "hunter2";
  o.Ref = std::make_shared<Inner>(Inner{"r", {1}, TextMap{{"gone", Value()}}});
  o.ByValue = Inner{"v", {2, 3}, TextMap{{"m", Value(TextMap{{"k", Value(1)}})}}};
  o.Options = TextMap{{"a", Value(1)}, {"pwd", Value("hunter2")}, {"nothing", Value()}};
  o.Refs = {std::make_shared<Inner>(Inner{"e", {}, {}}), nullptr};
  o.Any = Value(TextMap{{"clusterPassword", Value("hunter2")}});
  o.Tags = {"a", "b"};
  o.ByName = {{"x", std::make_shared<Inner>(Inner{"x", {}, {}})}, {"null", nullptr}};
  return o;
}

TEST(DeepCopyTest, RecordsShareNothing) {
  auto source = std::make_shared<Outer>(SampleOuter());
  // The argument is a shared_ptr, so the copy makes a new Outer and then follows each reference
  // inside it.
  auto copy = DeepCopy(source);
  ASSERT_NE(copy, source);
  EXPECT_NE(copy->Ref, source->Ref);
  EXPECT_NE(copy->Refs[0], source->Refs[0]);
  EXPECT_EQ(copy->Refs[1], nullptr);  // a null list element stays
  EXPECT_NE(copy->ByName["x"], source->ByName["x"]);
  EXPECT_EQ(copy->ByName.count("null"), 1u);  // typed maps of references keep null entries
  EXPECT_EQ(copy->Options.count("nothing"), 0u);
  EXPECT_EQ(copy->Ref->opts.count("gone"), 0u);

  // A record held by value is copied deeply too: its map is not shared.
  (*copy->ByValue.opts["m"].AsTextMap())["k"] = Value(9);
  // Changes to the copy's loosely typed field and to a referenced record's vector must not reach
  // the source.
  copy->Any.AsTextMap()->clear();
  copy->Ref->nums.push_back(7);
  EXPECT_TRUE(source->ByValue.opts["m"] == Value(TextMap{{"k", Value(1)}}));
  EXPECT_FALSE(source->Any.AsTextMap()->empty());
  EXPECT_EQ(source->Ref->nums.size(), 1u);

  Outer empty;
  auto empty_copy = DeepCopy(empty);
  EXPECT_EQ(empty_copy.Ref, nullptr);  // an absent reference stays absent
  EXPECT_TRUE(empty_copy.Any.IsNull());
}

TEST(DeepCopyTest, CustomDeepCopyIsUsedThroughReferences) {
  // The counter is static and outlives a test, so it is reset before counting.
  testrec::Private::custom_copies = 0;
  auto source = std::make_shared<testrec::Private>("digest");
  std::vector<std::shared_ptr<testrec::Private>> list{source, nullptr};
  auto copy = DeepCopy(list);
  // Two elements but one call: the null reference is returned as null before the hook is reached.
  EXPECT_EQ(testrec::Private::custom_copies, 1);
  ASSERT_NE(copy[0], source);
  EXPECT_EQ(copy[0]->digest(), "digest");
  EXPECT_EQ(copy[1], nullptr);
}

// A null pointer, raw or shared, renders as an empty string without even the type name.
TEST(StructStringTest, TypeNameAndFields) {
  testrec::TagMinMax bound{"x", "int", "5"};
  EXPECT_EQ(StructString(&bound), "core.TagMinMax(Field=x, FieldType=int, Value=5)");
  EXPECT_EQ(StructString(static_cast<const testrec::TagMinMax*>(nullptr)), "");
  EXPECT_EQ(StructString(std::shared_ptr<testrec::TagMinMax>()), "");
}

TEST(StructStringTest, NestedRecordsAndMapsAsJsonWithSecretsMasked) {
  const Outer o = SampleOuter();
  const std::string text = StructString(&o);
  // No copy is involved, so null map entries show up. References and records become JSON, where
  // the mask's angle brackets appear escaped; a list of references and a loosely typed value use
  // the bracketed text form instead. The record named x has no opts key because its map is empty.
  EXPECT_EQ(text,
            "testrec.Outer(Name=n, Password=<password>, Ref={\"name\":\"r\",\"nums\":[1],\"opts\":{\"gone\":null}}, "
            "ByValue={\"name\":\"v\",\"nums\":[2,3],\"opts\":{\"m\":{\"k\":1}}}, "
            "Options={\"a\":1,\"nothing\":null,\"pwd\":\"\\u003cpassword\\u003e\"}, Refs=[&{e [] map[]} <nil>], "
            "Any=map[clusterPassword:<password>], Tags=[a b], "
            "ByName={\"null\":null,\"x\":{\"name\":\"x\",\"nums\":[]}})");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  Outer empty;
  // A marked field shows the mask even when it is empty, so the text does not tell whether a
  // password was set.
  EXPECT_EQ(StructString(&empty),
            "testrec.Outer(Name=, Password=<password>, Ref=<nil>, ByValue={\"name\":\"\",\"nums\":[]}, Options={}, "
            "Refs=[], Any=<nil>, Tags=[], ByName={})");
}

TEST(StructStringTest, UnencodableFieldShowsTheMarshallingFailure) {
  Outer o;
  // JSON has no form for NaN, so encoding this one field fails. The failure text takes the place
  // of the field's value and StructString still returns.
  o.Options = TextMap{{"nan", Value(std::numeric_limits<double>::quiet_NaN())}};
  const std::string text = StructString(&o);
  EXPECT_NE(text.find("Options=((marshalling error for map[nan:NaN]:map[string]interface {}, err="), std::string::npos)
      << text;
}

}  // namespace deep_copy_test
}  // namespace orvo::util
