/*
 * Runs one table of texts through SplitHostPort and compares all four fields of each result.
 * Several texts appear under both rules to show where they part: alpha:5:6 is cut into alpha and
 * 5:6 at the first colon, but into alpha:5 and 6 as an address.
 */
#include "util/host_port_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::util {
namespace host_port_text_test {

TEST(SplitHostPortTest, EachRuleCutsWhereItSays) {
  constexpr auto kFirst = HostPortRule::kFirstColon;
  constexpr auto kAddress = HostPortRule::kAddress;
  struct Case {
    const char* text;
    HostPortRule rule;
    const char* host;
    const char* port;
    // Tells "alpha:" from "alpha": both expect an empty port, but only the first has a separating
    // colon.
    bool has_port;
    // Expected only where a closing bracket was found; "[::1:5" keeps its bracket as part of the
    // host and expects false.
    bool bracketed;
  };
  // clang-format off
  const Case kCases[] = {
      // The first colon ends the host, whatever follows and whatever brackets there are.
      {"alpha:5",     kFirst,   "alpha",   "5",         true,  false},
      {"alpha:5:6",   kFirst,   "alpha",   "5:6",       true,  false},
      {"::1:27017",   kFirst,   "",        ":1:27017",  true,  false},
      {"[::1]:27017", kFirst,   "[",       ":1]:27017", true,  false},
      {"alpha:",      kFirst,   "alpha",   "",          true,  false},
      {":5",          kFirst,   "",        "5",         true,  false},
      {"alpha",       kFirst,   "alpha",   "",          false, false},
      {"",            kFirst,   "",        "",          false, false},
      // An address: brackets hold a host with colons, otherwise the last colon ends it.
      {"alpha:5",     kAddress, "alpha",   "5",         true,  false},
      {"alpha:5:6",   kAddress, "alpha:5", "6",         true,  false},
      {"::1:27017",   kAddress, "::1",     "27017",     true,  false},
      {"[::1]:27017", kAddress, "::1",     "27017",     true,  true},
      {"[::1]:5:6",   kAddress, "::1",     "5:6",       true,  true},
      {"[::1]:",      kAddress, "::1",     "",          true,  true},
      {"[]:5",        kAddress, "",        "5",         true,  true},
      {"[::1]",       kAddress, "::1",     "",          false, true},
      {"[::1]x:5",    kAddress, "::1",     "",          false, true},
      {"[a]b]:5",     kAddress, "a",       "",          false, true},
      {"[::1:5",      kAddress, "[::1:5",  "",          false, false},
      {"a]:5",        kAddress, "a]",      "5",         true,  false},
      {"alpha",       kAddress, "alpha",   "",          false, false},
      {"",            kAddress, "",        "",          false, false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // The rule is named along with the text, because the text alone would not identify a row that
    // occurs under both rules.
    SCOPED_TRACE(std::string(c.text) + (c.rule == kFirst ? " by first colon" : " as an address"));
    // The views point into c.text, a string literal, so they stay valid for the comparisons.
    const HostPortParts parts = SplitHostPort(c.text, c.rule);
    // A string_view compared with a C string compares contents, not pointers.
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.has_port, c.has_port);
    EXPECT_EQ(parts.bracketed, c.bracketed);
  }
}

}  // namespace host_port_text_test
}  // namespace orvo::util
