/*
 * Checks both the verdict of VerboseDeepEqual and the exact explanations it writes, then the test
 * helpers built around it. Comparisons write to a string stream, from which Reasons extracts the
 * reason of each block, so a case can state the whole chain from the innermost difference outward.
 * The CheckersTest cases cover the matchers and Handle, which need captured standard output, a
 * fake test object or an intercepted failure to be observed.
 */
#include "util/base/verbose_deep_equal.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "util/testing/test_checkers.h"

namespace orvo::util {
namespace testrec2 {

// A record with a plain, a secret and a loosely typed field, so one type can show both an
// explained difference and a masked one.
struct Pair {
  std::string name;
  std::string secret;
  Value extra;
};
// clang-format off
DVT_RECORD(Pair, "testrec.Pair",
           DVT_FIELD(name, "name", 0),
           DVT_FIELD(secret, "secret", kSecret),
           DVT_FIELD(extra, "extra", 0))
// clang-format on

}  // namespace testrec2

namespace verbose_deep_equal_test {

using test_support::CurrentTest;
using test_support::Handle;
using test_support::IsKind;
using test_support::TestAbort;
using test_support::VDeepEqual;
using testrec2::Pair;

// The reasons of the blocks written, in order.
std::vector<std::string> Reasons(const std::string& out) {
  std::vector<std::string> reasons;
  for (std::size_t at = out.find("REASON: "); at != std::string::npos; at = out.find("REASON: ", at + 1)) {
    // A reason may span several lines, as the one for a struct field does, so it ends at the next
    // block's heading and not at the next newline.
    std::size_t end = out.find("\nNOT EQUAL", at);
    // 8 is the length of "REASON: ". The last block has no heading after it, so its end is size()
    // - 1, which drops the closing newline.
    reasons.push_back(out.substr(at + 8, (end == std::string::npos ? out.size() - 1 : end) - at - 8));
  }
  return reasons;
}

TEST(VerboseDeepEqualTest, ValuesAndTheirBlocks) {
  // The two values differ two maps down, so two blocks are expected: key k first, then key outer.
  const Value nested1(TextMap{{"outer", Value(TextMap{{"k", Value(1)}})}});
  const Value nested2(TextMap{{"outer", Value(TextMap{{"k", Value(2)}})}});
  struct Case {
    Value a, b;
    bool want;
    std::vector<std::string> reasons;
  };
  // An outer reason may look like no difference at all: int8 1 against int 1 in a list reads "1,
  // 1", and only the inner Type() block tells why. A key missing on the right is shown as <nil>.
  const Case cases[] = {
      {Value(5), Value(5), true, {}},
      {Value(), Value(), true, {}},
      {Value(List{Value(), Value(1)}), Value(List{Value(), Value(1)}), true, {}},
      {Value(TextMap{{"n", Value()}}), Value(TextMap{{"n", Value()}}), true, {}},
      {Value(), Value(5), false, {"nil values:"}},
      {Value(I32{5}), Value(I64{5}), false, {"Type() has different result : int32, int64"}},
      {Value(List{Value(1), Value(2)}),
       Value(List{Value(1), Value(3)}),
       false,
       {"Slice elt not equal for index 1 : 2, 3"}},
      {Value(List{Value(1), Value(2)}),
       Value(List{Value(1), Value(2), Value(3)}),
       false,
       {"Len() has different result : 2, 3"}},
      {nested1,
       nested2,
       false,
       {"Map field is different for key k : 1, 2", "Map field is different for key outer : map[k:1], map[k:2]"}},
      {Value(List{Value()}),
       Value(List{Value(1)}),
       false,
       {"IsValid() has different result : false, true", "Slice elt not equal for index 0 : <nil>, 1"}},
      {Value(List{Value(I8{1})}),
       Value(List{Value(1)}),
       false,
       {"Type() has different result : int8, int", "Slice elt not equal for index 0 : 1, 1"}},
      {Value(TextMap{{"a", Value(1)}}),
       Value(TextMap{{"b", Value(1)}}),
       false,
       {"IsValid() has different result : true, false", "Map field is different for key a : 1, <nil>"}},
      {Value(std::numeric_limits<double>::quiet_NaN()), Value(std::numeric_limits<double>::quiet_NaN()), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToText(c.a) + " vs " + ToText(c.b));
    std::ostringstream out;
    EXPECT_EQ(VerboseDeepEqual(c.a, c.b, out), c.want);
    // An empty list of reasons does not imply equality: the two NaNs are unequal plain values at
    // the top level, which write no block.
    EXPECT_EQ(Reasons(out.str()), c.reasons) << out.str();
  }
}

TEST(VerboseDeepEqualTest, BlockLayout) {
  std::ostringstream out;
  VerboseDeepEqual(Value(), Value(5), out);
  // Reasons depends on this layout for its markers, so a change here must be carried over to it.
  EXPECT_EQ(out.str(), "NOT EQUAL : \nV1 : <nil>\nV2 : 5\nREASON: nil values:\n");
}

TEST(VerboseDeepEqualTest, RecordsBehindReferences) {
  auto a = std::make_shared<Pair>(Pair{"x", "s1", Value(1)});
  auto b = std::make_shared<Pair>(Pair{"y", "s1", Value(1)});
  std::ostringstream out;
  EXPECT_FALSE(VerboseDeepEqual(a, b, out));
  // The differing strings write no block of their own, so the record's block is the only one.
  EXPECT_EQ(Reasons(out.str()), std::vector<std::string>{"Struct field is different for field name : \nx, \ny"});

  std::ostringstream secret_out;
  // Only the secret differs from a, so the comparison must fail without its value appearing in the
  // record's text or in the reason.
  auto c = std::make_shared<Pair>(Pair{"x", "s2", Value(1)});
  EXPECT_FALSE(VerboseDeepEqual(a, c, secret_out));
  EXPECT_EQ(secret_out.str().find("s2"), std::string::npos) << secret_out.str();

  std::ostringstream nil_out;
  EXPECT_FALSE(VerboseDeepEqual(a, std::shared_ptr<Pair>(), nil_out));
  EXPECT_EQ(Reasons(nil_out.str()), std::vector<std::string>{"IsNil() has different result : false, true"});

  std::ostringstream quiet;
  EXPECT_TRUE(VerboseDeepEqual(std::shared_ptr<Pair>(), std::shared_ptr<Pair>(), quiet));
  // A separate copy at another address is equal, since the records are compared and not the
  // pointers.
  EXPECT_TRUE(VerboseDeepEqual(a, std::make_shared<Pair>(*a), quiet));
  EXPECT_EQ(quiet.str(), "");

  // Both calls write to one stream, so the reasons of both are expected in call order. The second
  // pair differs in C++ type, which makes the values unequal although both are 5.
  std::ostringstream typed;
  EXPECT_FALSE(VerboseDeepEqual(std::vector<int>{1, 2}, std::vector<int>{1, 3}, typed));
  EXPECT_FALSE(VerboseDeepEqual(std::int8_t{5}, std::int64_t{5}, typed));
  EXPECT_EQ(Reasons(typed.str()), (std::vector<std::string>{"Slice elt not equal for index 1 : 2, 3",
                                                            "Type() has different result : int8, int64"}));
}

TEST(CheckersTest, VDeepEqualWritesToStandardOutput) {
  EXPECT_THAT(Value(List{Value(1)}), VDeepEqual(Value(List{Value(1)})));
  ::testing::internal::CaptureStdout();
  // The result is stored and checked only after the capture has ended, so that a failing
  // expectation is not swallowed by it. In the reason the actual value 1 comes before the expected
  // 2.
  const bool matched = ::testing::Matches(VDeepEqual(Value(List{Value(2)})))(Value(List{Value(1)}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(matched);
  EXPECT_EQ(Reasons(out), std::vector<std::string>{"Slice elt not equal for index 0 : 1, 2"});
}

TEST(CheckersTest, IsKind) {
  EXPECT_THAT(Value(TextMap{}), IsKind("map"));
  EXPECT_THAT(Value(), IsKind("invalid"));
  EXPECT_THAT(Value(I64{1}), IsKind("int64"));
  // The matcher takes typed C++ values as well as Values: a vector counts as a slice and a shared
  // pointer as a ptr.
  EXPECT_THAT(std::vector<int>{}, IsKind("slice"));
  EXPECT_THAT(std::make_shared<Pair>(), IsKind("ptr"));
  EXPECT_THAT(Value("x"), ::testing::Not(IsKind("int")));
}

// Stands in for a running test: Fatal records the message and returns, so the test can go on to
// inspect what Handle reported.
struct FakeTest {
  void Fatal(const std::string& message) { messages.push_back(message); }
  std::vector<std::string> messages;
};

TEST(CheckersTest, HandleReportsErrorsOnly) {
  FakeTest test;
  Handle(Error(), &test, "nothing %v", 1);
  EXPECT_TRUE(test.messages.empty());
  Handle(NewError("boom"), &test, "Error with %v", "keyfile");
  ASSERT_EQ(test.messages.size(), 1u);
  // rfind with position 0 tests for a prefix; what follows the first newline is left open.
  EXPECT_EQ(test.messages[0].rfind("Error with keyfile: boom\n", 0), 0u) << test.messages[0];
}

TEST(CheckersTest, HandleStopsTheRunningTest) {
  ::testing::TestPartResultArray failures;
  bool after = false;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Handle must leave by throwing TestAbort, which is caught here so that this test can
    // continue; after would become true if Handle returned.
    try {
      Handle(NewError("boom"), CurrentTest(), "Setting up %v", "sandbox");
      after = true;
    } catch (const TestAbort&) {
    }
  }
  EXPECT_FALSE(after);
  // The intercepting reporter went out of scope above, so these checks report to the real test
  // again.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("Setting up sandbox: boom\n"));
}

}  // namespace verbose_deep_equal_test
}  // namespace orvo::util
