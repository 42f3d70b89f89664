/*
 * Tests the comparison of option trees through the three ProcArgs methods and through
 * argsEqualHelper itself. Trees are built from JSON or YAML text, which can give the same option
 * different native types. Check runs a pair under rolling, bounce and settable, so a difference
 * has to show up under its own mechanism and stay out of the others. Separate tests cover Windows
 * paths, the version that classifies an option, and what the tracers receive.
 */
#include "state/processargs/args_equal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "reason/testing/call_log.h"
#include "state/processargs/test_support_test.h"

namespace orvo::state::processargs {
namespace args_equal_test {

using namespace test_support;  // NOLINT
using Keys = std::vector<std::string>;

// The verdict and the exact list of keys for one mechanism. The order of the keys counts, because
// the lists are compared as vectors.
struct Expect {
  bool equal;
  Keys differences;
};

// Runs one pair through all three comparisons with the same version on both sides. A failed check
// does not stop the rest, and the text after it tells which mechanism it came from.
void Check(const ProcArgs& a, const ProcArgs& b, const Expect& rolling, const Expect& bounce, const Expect& settable,
           bool windows = false) {
  auto r = a.RollingRestartArgsEqual(b, V32(), V32(), windows, nullptr);
  EXPECT_EQ(r.equal, rolling.equal) << "rolling";
  EXPECT_EQ(r.differences, rolling.differences) << "rolling";
  auto bo = a.BounceRestartArgsEqual(b, V32(), V32(), windows, nullptr);
  EXPECT_EQ(bo.equal, bounce.equal) << "bounce";
  EXPECT_EQ(bo.differences, bounce.differences) << "bounce";
  auto s = a.SettableArgsEqual(b, V32(), V32(), windows, nullptr);
  EXPECT_EQ(s.equal, settable.equal) << "settable";
  EXPECT_EQ(s.differences, settable.differences) << "settable";
}

const Expect kSame{true, {}};

TEST(ArgsEqualTest, Cases) {
  struct Case {
    std::string name;
    ProcArgs a, b;
    Expect rolling, bounce, settable;
  };
  // A case with a difference expects it under one mechanism only. A key present on one side passes
  // when it holds its default, such as chunkSize 64, or, where the table has none, false or
  // undefined. An unknown key like x.y counts as rolling. The native type does not matter, so
  // 27017 as a number equals 27017 as text.
  const Case kCases[] = {
      {"empty", Json("{}"), Json("{}"), kSame, kSame, kSame},
      {"null trees", ProcArgs(), ProcArgs(), kSame, kSame, kSame},
      {"null against empty", ProcArgs(), Json("{}"), kSame, kSame, kSame},
      {"port",
       Json(R"({"net": {"port": 27017}})"),
       Json(R"({"net": {"port": 27018}})"),
       {false, {"net.port"}},
       kSame,
       kSame},
      {"float port against native int", Json(R"({"net": {"port": 27017}})"), Yaml("net:\n  port: 27017\n"), kSame,
       kSame, kSame},
      {"float port against text", Json(R"({"net": {"port": 27017}})"), Json(R"({"net": {"port": "27017"}})"), kSame,
       kSame, kSame},
      {"native int port against text", Yaml("net:\n  port: 27017\n"), Json(R"({"net": {"port": "27017"}})"), kSame,
       kSame, kSame},
      {"keyfile",
       Json(R"({"security": {"keyFile": "/a"}})"),
       Json(R"({"security": {"keyFile": "/b"}})"),
       kSame,
       {false, {"security.keyFile"}},
       kSame},
      {"engine",
       Json(R"({"storage": {"engine": "a"}})"),
       Json(R"({"storage": {"engine": "b"}})"),
       kSame,
       kSame,
       {false, {"storage.engine"}}},
      {"default false one-sided", Json(R"({"storage": {"smallFiles": false}})"), Json("{}"), kSame, kSame, kSame},
      {"non-default one-sided",
       Json(R"({"storage": {"smallFiles": true}})"),
       Json("{}"),
       {false, {"storage.smallFiles"}},
       kSame,
       kSame},
      {"other side one-sided",
       Json("{}"),
       Json(R"({"storage": {"smallFiles": true}})"),
       {false, {"storage.smallFiles"}},
       kSame,
       kSame},
      {"no default", Json(R"({"net": {"port": 27017}})"), Json("{}"), {false, {"net.port"}}, kSame, kSame},
      {"JSON integer default", Json(R"({"systemLog": {"verbosity": 0}, "sharding": {"chunkSize": 64}})"), Json("{}"),
       kSame, kSame, kSame},
      {"YAML integer default", Yaml("sharding:\n  chunkSize: 64\n"), Json("{}"), kSame, kSame, kSame},
      {"unknown undefined", Json(R"({"x": {"y": "undefined"}})"), Json("{}"), kSame, kSame, kSame},
      {"unknown other", Json(R"({"x": {"y": "z"}})"), Json("{}"), {false, {"x.y"}}, kSame, kSame},
      {"zero against null", Json(R"({"a": "", "b": 0})"), Json(R"({"a": false, "b": null})"), kSame, kSame, kSame},
      {"false against true", Json(R"({"a": false})"), Json(R"({"a": true})"), {false, {"a"}}, kSame, kSame},
      {"setParameter default", Json(R"({"setParameter": {"textSearchEnabled": true}})"), Json("{}"), kSame, kSame,
       kSame},
      {"setParameter default text", Json(R"({"setParameter": {"textSearchEnabled": "true"}})"), Json("{}"), kSame,
       kSame, kSame},
      {"nested leaf reported",
       Json(R"({"net": {"bindIp": "", "http": {"enabled": true}}})"),
       Json("{}"),
       {false, {"net.http.enabled"}},
       kSame,
       kSame},
  };
  for (const Case& c : kCases) {
    // Adds the case name to failures reported inside Check, which would otherwise not tell the
    // cases apart.
    SCOPED_TRACE(c.name);
    Check(c.a, c.b, c.rolling, c.bounce, c.settable);
  }
}

TEST(ArgsEqualTest, YamlTreeAgainstJsonTree) {
  // syncPeriodSecs and verbosity are missing from the JSON tree below but hold their defaults, 60
  // and 0, so the trees must still be equal.
  ProcArgs yaml = Yaml(
      "net:\n  port: 27017\n  bindIp: 0.0.0.0\nstorage:\n  dbPath: /data\n  syncPeriodSecs: 60\n"
      "systemLog:\n  verbosity: 0\n");
  ProcArgs json = Json(R"({"net": {"port": 27017.0, "bindIp": "0.0.0.0"}, "storage": {"dbPath": "/data"}})");
  Check(yaml, json, kSame, kSame, kSame);
  // Swapped, so that the extra keys now lie in the second tree and take the other one-sided path.
  Check(json, yaml, kSame, kSame, kSame);
  ProcArgs moved = Json(R"({"net": {"port": 27018, "bindIp": "0.0.0.0"}, "storage": {"dbPath": "/other"}})");
  Check(yaml, moved, {false, {"net.port", "storage.dbPath"}}, kSame, kSame);
}

TEST(ArgsEqualTest, WindowsPaths) {
  // In the raw string the doubled backslash is a JSON escape for a single one.
  ProcArgs a = Json(R"({"storage": {"dbPath": "%ProgramFiles%\\orvo\\data"}})");
  ProcArgs b = Json(R"({"storage": {"dbPath": "C:\\Program Files\\orvo\\data"}})");
  Check(a, b, kSame, kSame, kSame, /*windows=*/true);
  // Without the Windows flag the texts are compared as they stand, and differ.
  Check(a, b, {false, {"storage.dbPath"}}, kSame, kSame, /*windows=*/false);
}

// An option that both trees have is judged by the first version only. security.authorization is a
// bounce option at 3.2 and a mode option at 3.4, so swapping the versions turns a difference into
// an equal result.
TEST(ArgsEqualTest, FirstVersionClassifies) {
  ProcArgs a = Json(R"({"security": {"authorization": "enabled"}})");
  ProcArgs b = Json(R"({"security": {"authorization": "disabled"}})");
  EXPECT_EQ(a.BounceRestartArgsEqual(b, V32(), V34(), false, nullptr).differences, Keys{"security.authorization"});
  EXPECT_TRUE(a.BounceRestartArgsEqual(b, V34(), V32(), false, nullptr).equal);
  // Calls the helper directly because the ProcArgs methods cover rolling, bounce and settable but
  // not MODE_RESTART.
  auto mode = argsEqualHelper(MODE_RESTART, "a", a, V34(), "b", b, V34(), reason::NoReasons(), false, nullptr);
  EXPECT_EQ(mode.differences, Keys{"security.authorization"});
}

// The comparison's tracers are its only witness: an equal pair is reported to the truth
// tracer, an unequal one to the falsity tracer, a key that one tree lacks by a free-text
// reason, every group is closed, and the verdict is the same as with the tracers that
// record nothing.
TEST(ArgsEqualTest, ReportsThroughItsTracers) {
  // Of the trees set against this one, moved has another port and fewer lacks storage, so the two
  // unequal cases go through the leaf comparison and the one-sided path.
  const ProcArgs a = Json(R"({"net": {"port": 1}, "storage": {"dbPath": "/a"}})");
  const ProcArgs moved = Json(R"({"net": {"port": 2}, "storage": {"dbPath": "/a"}})");
  const ProcArgs fewer = Json(R"({"net": {"port": 1}})");
  struct Case {
    const char* name;
    const ProcArgs& b;
    bool equal;
  };
  // clang-format off
  for (const Case& c : {Case{"same",  a,     true},
                        Case{"moved", moved, false},
                        Case{"fewer", fewer, false}}) {
    // clang-format on
    reason::CallLog why_true, why_false;
    // The same pair runs twice, once recorded and once not; tracing must not change the verdict or
    // the keys.
    const auto traced = argsEqualHelper(ROLLING_RESTART, "a", a, V34(), "b", c.b, V34(), {&why_true, &why_false}, false,
                                        nullptr);
    const auto plain = argsEqualHelper(ROLLING_RESTART, "a", a, V34(), "b", c.b, V34(), reason::NoReasons(), false,
                                       nullptr);
    EXPECT_EQ(traced.equal, c.equal) << c.name;
    EXPECT_EQ(plain.equal, c.equal) << c.name;
    EXPECT_EQ(plain.differences, traced.differences) << c.name;
    const auto& verdicts = c.equal ? why_true.calls : why_false.calls;
    // This tracer may hold entries of its own, such as groups or single keys, but not the opposite
    // verdict.
    const auto& silent = c.equal ? why_false.calls : why_true.calls;
    ASSERT_FALSE(verdicts.empty()) << c.name;
    // The helper states the overall verdict after the walk, so it has to be the last entry.
    EXPECT_EQ(verdicts.back(), c.equal ? "a equals b" : "a differs from b") << c.name;
    EXPECT_EQ(std::count(silent.begin(), silent.end(), c.equal ? "a differs from b" : "a equals b"), 0) << c.name;
    // Groups are opened and closed around maps, also when a one-sided map is left early at a
    // non-default value, as storage is in the last case. Equal counts show that none stays open.
    for (const reason::CallLog* log : {&why_true, &why_false}) {
      const auto opened = std::count_if(log->calls.begin(), log->calls.end(),
                                        [](const std::string& s) { return s.starts_with("Start"); });
      const auto closed = std::count_if(log->calls.begin(), log->calls.end(),
                                        [](const std::string& s) { return s.starts_with("End"); });
      EXPECT_EQ(opened, closed) << c.name;
    }
  }
  reason::CallLog why_true, why_false;
  (void)argsEqualHelper(ROLLING_RESTART, "a", a, V34(), "b", fewer, V34(), {&why_true, &why_false}, false, nullptr);
  // Only the start of the key is matched, because the reason names the leaf storage.dbPath rather
  // than storage.
  EXPECT_TRUE(std::any_of(why_false.calls.begin(), why_false.calls.end(), [](const std::string& s) {
    return s.starts_with("key='storage") && s.find("is absent from map2") != std::string::npos;
  })) << ::testing::PrintToString(why_false.calls);
}

}  // namespace args_equal_test
}  // namespace orvo::state::processargs
