/*
 * Exercises the list helpers on plain types, on Values of mixed kinds and on records behind shared
 * pointers. The cases concentrate on how elements become text and on equality that takes the type
 * into account, since counting, intersection, unordered equality and removal all rest on those
 * two.
 */
#include "util/list_helpers.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::util {
namespace list_helpers_test {

// Gives TextOf its special paths: a String() that can throw and a NullText() for null pointers.
struct Named {
  std::string name;
  std::string String() const {
    if (name == "bad") throw std::runtime_error("no text");
    return "<" + name + ">";
  }
  static std::string NullText() { return "null"; }
  friend bool operator==(const Named&, const Named&) = default;
};

TEST(ListHelpersTest, IntRange) {
  EXPECT_EQ(IntRange(0, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_TRUE(IntRange(3, 3).empty());
  EXPECT_TRUE(IntRange(3, 1).empty());
}

TEST(ListHelpersTest, Texts) {
  EXPECT_EQ(PrintableSlice(std::vector<std::string>{"a", "b"}), "a,b");
  EXPECT_EQ(PrintableSlice(List{Value(1), Value("x"), Value()}), "1,x,<nil>");
  EXPECT_EQ(JoinSlice(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(JoinSlice(std::vector<double>{1.5, 27017, 1e6}, " "), "1.5 27017 1e+06");
  // Byte order puts capitals before small letters, so "B" comes first.
  EXPECT_EQ(SortedJoinSlice(std::vector<std::string>{"b", "a", "B"}, ","), "B,a,b");
  const std::vector<std::shared_ptr<Named>> named{std::make_shared<Named>(Named{"x"}), nullptr,
                                                  std::make_shared<Named>(Named{"bad"})};
  // The throwing element yields an empty text but keeps its place, hence the trailing comma.
  EXPECT_EQ(JoinSlice(named, ","), "<x>,null,");
  EXPECT_EQ(SliceToStringSlice2(std::vector<Named>{{"y"}}), std::vector<std::string>{"<y>"});
}

TEST(ListHelpersTest, MembershipIsByExactType) {
  const List int64s{Value(I64{2})};
  // Both hold the number 2, but the kinds differ, so they do not match.
  EXPECT_FALSE(SliceContains(int64s, Value(I32{2})));
  EXPECT_TRUE(SliceContains(int64s, Value(I64{2})));
  EXPECT_FALSE(SliceContains(List{Value(2)}, Value(2.0)));
  EXPECT_EQ(SliceContainsCount(std::vector<int>{1, 2, 2}, 2), 2);
  // Records behind references compare by their targets.
  const std::vector<std::shared_ptr<Named>> named{std::make_shared<Named>(Named{"x"})};
  EXPECT_TRUE(SliceContains(named, std::make_shared<Named>(Named{"x"})));
}

TEST(ListHelpersTest, SlicesIntersect) {
  // The order of the first list decides: 2 is reached before 3, although the second list holds 3
  // earlier.
  auto [yes, common] = SlicesIntersect(std::vector<int>{1, 2, 3}, std::vector<int>{5, 3, 2});
  EXPECT_TRUE(yes);
  EXPECT_EQ(common, 2);
  auto none = SlicesIntersect(std::vector<int>{1}, std::vector<int>{});
  EXPECT_FALSE(none.intersects);
  // Without a match the common element is value-initialised, so only the flag tells a miss from a
  // genuine 0.
  EXPECT_EQ(none.common_element, 0);
}

TEST(ListHelpersTest, SliceUnorderedEqual) {
  // The second row has equal sizes and the same distinct numbers; only the counts differ, as 1
  // occurs once on the left and twice on the right.
  struct Case {
    std::vector<int> a, b;
    bool want;
  };
  // clang-format off
  const Case cases[] = {
      {{1, 2, 2}, {2, 1, 2}, true},
      {{1, 2, 2}, {1, 1, 2}, false},
      {{},        {},        true},
      {{1},       {1, 1},    false},
      {{3, 1},    {1, 3},    true},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(SliceUnorderedEqual(c.a, c.b), c.want);
  EXPECT_FALSE(SliceUnorderedEqual(List{Value(1)}, List{Value(I64{1})}));
}

TEST(ListHelpersTest, SliceRemoveElt) {
  const std::vector<int> input{1, 2, 1, 1, 3};
  EXPECT_EQ(SliceRemoveElt(input, 1), (std::vector<int>{2, 3}));
  // The result is a new list, so the input keeps its five elements.
  EXPECT_EQ(input.size(), 5u);
  EXPECT_EQ(SliceRemoveElt(input, 9), input);
  EXPECT_TRUE(SliceRemoveElt(std::vector<int>{}, 1).empty());
  // The I8 one survives because its kind differs from that of the value removed.
  EXPECT_EQ(SliceRemoveElt(List{Value(1), Value(I8{1})}, Value(1)).size(), 1u);
}

}  // namespace list_helpers_test
}  // namespace orvo::util
