/*
 * Checks parsing, printing and ordering of dotted versions, and the agent's own version. Parsing
 * is driven by one table of accepted texts and one of rejected texts with the piece the error must
 * name; ordering is driven by pairs with all three comparison results. The helper V turns text
 * into a version for the tests that need valid input.
 */
#include "agentversion/agent_ver.h"

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::agentversion {
namespace agent_ver_test {

// EXPECT only records a failure, so on a bad text V still returns, with the empty version that New
// gives on error.
AgentVer V(const std::string& text) {
  auto [v, err] = New(text);
  EXPECT_FALSE(err) << text << ": " << err.Text();
  return v;
}

TEST(AgentVerTest, Parse) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> want;
  };
  // A sign and leading zeros are accepted per piece, and the last row is the largest 64-bit value.
  const Case ok[] = {
      {"3.8.0.2108", {3, 8, 0, 2108}},
      {"3", {3}},
      {"+3.-1.007", {3, -1, 7}},
      {"9223372036854775807", {INT64_MAX}},
  };
  for (const auto& c : ok) {
    auto [v, err] = New(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(v.components, c.want) << c.text;
  }
  EXPECT_EQ(V("3.8.0.2108").String(), "3.8.0.2108");
  EXPECT_EQ(util::Sprintf("%v", V("3.10")), "3.10");
  // Printing works from the integers, so the plus sign and the zeros of the input are gone.
  EXPECT_EQ(V("+3.007").String(), "3.7");

  // The piece is the first one that fails to parse: ".3" fails on the empty text before its dot,
  // and the last row is one above the 64-bit maximum.
  struct Bad {
    std::string text, piece;
  };
  // clang-format off
  const Bad bad[] = {
      {"3..8",                  ""},
      {"",                      ""},
      {"3.8.x",                 "x"},
      {"3.8.",                  ""},
      {".3",                    ""},
      {"3. 8",                  " 8"},
      {"3.8-rc1",               "8-rc1"},
      {"3.9223372036854775808", "9223372036854775808"},
  };
  // clang-format on
  for (const auto& c : bad) {
    auto [v, err] = New(c.text);
    ASSERT_TRUE(err) << c.text;
    // Components gathered before the failure are dropped: "3.8.x" had already yielded 3 and 8, yet
    // the result is empty.
    EXPECT_TRUE(v.Equal(ZeroAgentVer())) << c.text;
    const std::string prefix = "Failed to parse version component \"" + c.piece + "\" as an integer: ";
    EXPECT_EQ(err.Text().substr(0, prefix.size()), prefix) << err.Text();
    EXPECT_GT(err.Text().size(), prefix.size()) << "the parser's message follows";
  }
  EXPECT_EQ(New("3.8.x").err.Text(),
            "Failed to parse version component \"x\" as an integer: ParseInt: parsing \"x\": invalid syntax");
}

TEST(AgentVerTest, Order) {
  struct Case {
    std::string a, b;
    bool equal, less, greater;
  };
  // clang-format off
  const Case cases[] = {
      {"3.8",        "3.8.0",      false, true,  false},
      {"3.8.0",      "3.8",        false, false, true},
      {"3.10",       "3.9",        false, false, true},  // numeric, not text
      {"3.9",        "3.10",       false, true,  false},
      {"3.8.0.2108", "3.8.0.2108", true,  false, false},
      {"3.8.1",      "3.9",        false, true,  false},
      {"4",          "3.99.99",    false, false, true},
      {"-1",         "0",          false, true,  false},
  };
  // clang-format on
  for (const auto& c : cases) {
    const AgentVer a = V(c.a), b = V(c.b);
    EXPECT_EQ(a.Equal(b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(a.Less(b), c.less) << c.a << " vs " << c.b;
    EXPECT_EQ(a.Greater(b), c.greater) << c.a << " vs " << c.b;
  }
  const AgentVer& zero = ZeroAgentVer();
  // The empty version shares no place with the others, so its length alone makes it the lesser,
  // even against the negative -5.
  for (const char* text : {"0", "3.8", "-5"}) {
    EXPECT_TRUE(zero.Less(V(text))) << text;
    EXPECT_FALSE(zero.Equal(V(text))) << text;
    EXPECT_TRUE(V(text).Greater(zero)) << text;
  }
  EXPECT_TRUE(zero.Equal(AgentVer{}));
  EXPECT_FALSE(zero.Less(zero));
  EXPECT_FALSE(zero.Greater(zero));
  EXPECT_EQ(zero.String(), "");
}

TEST(AgentVerTest, OwnVersion) {
  ASSERT_FALSE(InitAgentVersion());
  EXPECT_EQ(DrovantVersion().components, (std::vector<std::int64_t>{3, 8, 0, 2108}));
  EXPECT_EQ(DrovantVersion().String(), "3.8.0.2108");
  EXPECT_FALSE(InitAgentVersion());  // a second call is harmless
}

}  // namespace agent_ver_test
}  // namespace orvo::agentversion
