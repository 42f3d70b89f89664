/*
 * Exercises connection targets as plain values: the address they dial, their ordering, copies and
 * printed forms, and their use as keys in hashed and sorted maps. The tables build targets through
 * one small helper and compare whole results, so a change to equality, ordering or hashing shows
 * up in more than one test. A last check pins the printed numbers of two session types.
 */
#include "core/conn_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/session_type.h"
#include "util/base/format.h"
#include "util/base/record.h"

namespace orvo::core {
namespace conn_params_test {

ConnParams Target(const std::string& hp, bool local) { return ConnParams{hosts::HostPort(hp), local}; }

TEST(ConnParamsTest, AddressToDial) {
  struct Case {
    std::string host_port;
    bool local;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"alpha:5", false, "alpha:5"},
      {"alpha:5", true,  "127.0.0.1:5"},
      {"alpha",   true,  "127.0.0.1:alpha"},  // no colon: the whole text stands as the port
      {"alpha",   false, "alpha"},
      {"a:1,b:2", false, "a:1,b:2"},
      {"a:1:2",   true,  "127.0.0.1:1:2"},    // everything after the first colon
  };
  // clang-format on
  for (const auto& c : cases) {
    // Only the local flag makes the text split at its first colon; "a:1,b:2" without it passes
    // through whole.
    EXPECT_EQ(Target(c.host_port, c.local).HostPortStrForConnecting(), c.want) << c.host_port;
  }
}

TEST(ConnParamsTest, Order) {
  struct Case {
    ConnParams a, b;
    bool equal, less;
  };
  // The flag decides only when the texts are equal. "alpha:10" sorts before "alpha:9" because '1'
  // is a lower byte than '9'; ports are not compared as numbers. Likewise 'B' comes before 'a'.
  const Case cases[] = {
      {Target("alpha:5", false), Target("alpha:5", true), false, true},
      {Target("alpha:5", true), Target("alpha:5", false), false, false},
      {Target("alpha:5", false), Target("alpha:5", false), true, false},
      {Target("alpha:5", true), Target("alpha:5", true), true, false},
      {Target("alpha:10", true), Target("alpha:9", false), false, true},  // byte order first
      {Target("alpha:10", false), Target("alpha:9", true), false, true},
      {Target("alpha:9", false), Target("alpha:10", true), false, false},
      {Target("alpha", true), Target("alpha:1", false), false, true},  // a proper prefix first
      {Target("Beta:1", false), Target("alpha:1", false), false, true},
  };
  for (const auto& c : cases) {
    const std::string what = c.a.String() + " vs " + c.b.String();
    EXPECT_EQ(c.a.Equal(c.b), c.equal) << what;
    EXPECT_EQ(c.a == c.b, c.equal) << what;
    EXPECT_EQ(c.a.LessThan(c.b), c.less) << what;
    EXPECT_EQ(c.a.LessThanOrEqualTo(c.b), c.less || c.equal) << what;
    // A strict total order: exactly one of a<b, b<a, a==b.
    EXPECT_EQ(c.a.LessThan(c.b) + c.b.LessThan(c.a) + c.a.Equal(c.b), 1) << what;
  }
  // Comparing an object with itself must give equal and not less, as sorted containers require.
  const ConnParams t = Target("alpha:5", false);
  EXPECT_TRUE(t.LessThanOrEqualTo(t));
  EXPECT_FALSE(t.LessThan(t));
}

TEST(ConnParamsTest, LocalCopiesAndTexts) {
  const ConnParams t = Target("alpha:5", false);
  const ConnParams local = t.LocalhostEquivalent();
  EXPECT_FALSE(t.Localhost);  // the receiver is unchanged
  EXPECT_TRUE(local.Localhost);
  EXPECT_EQ(local.HostPort, t.HostPort);
  EXPECT_EQ(t.String(), "alpha:5 (local=false)");
  EXPECT_EQ(local.String(), "alpha:5 (local=true)");
  // The general formatter's %v goes through String, so log texts show the flag too.
  EXPECT_EQ(util::Sprintf("target %v", local), "target alpha:5 (local=true)");

  // Changing the copy's host:port leaves its source alone, and the local flag survives the change.
  ConnParams moved = local;
  moved.SetHostPort(hosts::HostPort("beta:7"));
  EXPECT_EQ(moved.String(), "beta:7 (local=true)");
  EXPECT_EQ(local.String(), "alpha:5 (local=true)");

  // The host:port is encoded as one string, and the keys are the names given in the record
  // declaration.
  EXPECT_EQ(util::EncodeJson(t).value, R"({"HostPort":"alpha:5","Localhost":false})");
}

TEST(ConnParamsTest, KeysMapsByWholeValue) {
  const std::vector<ConnParams> targets = {Target("alpha:5", true), Target("alpha:10", false), Target("alpha:5", false),
                                           Target("alpha:10", false)};
  std::unordered_map<ConnParams, int> hashed;
  std::map<ConnParams, int> ordered;
  for (const auto& t : targets) {
    ++hashed[t];
    ++ordered[t];
  }
  // Four targets make three keys: "alpha:10" occurs twice with the same flag and is counted as 2,
  // while "alpha:5" splits into a local and a non-local key.
  EXPECT_EQ(hashed.size(), 3u);
  EXPECT_EQ(hashed.at(Target("alpha:10", false)), 2);
  EXPECT_EQ(hashed.at(Target("alpha:5", true)), 1);
  std::vector<std::string> order;
  for (const auto& [t, n] : ordered) order.push_back(t.String());
  // Iteration follows operator<: the text first, then non-local before local.
  EXPECT_EQ(order,
            (std::vector<std::string>{"alpha:10 (local=false)", "alpha:5 (local=false)", "alpha:5 (local=true)"}));
  // The linear search relies on operator== instead of the hash or the order.
  EXPECT_NE(std::find(targets.begin(), targets.end(), Target("alpha:5", false)), targets.end());
}

// Both verbs print the plain number, with no name for the session type.
TEST(SessionTypeTest, PrintsAsItsNumber) { EXPECT_EQ(util::Sprintf("%v %d", DirectSession, StrongSession), "1 2"); }

}  // namespace conn_params_test
}  // namespace orvo::core
