/*
 * Runs the start-up step on a private option set and follows its effects: the definitions, the
 * defaults written to the globals, the values after parsing, the refusal of a second run and the
 * two registered resetters. The steps build on each other and share the globals, so their order
 * matters. A separate test checks where the assets directory is placed.
 */
#include "dvttesting/test_options.h"

#include <gtest/gtest.h>

#include "reset/reset.h"

namespace orvo::dvttesting {
namespace test_options_test {

struct RecordingTest final : reset::TestHandle {
  void Fatal(const std::string& message) override { failures.push_back(message); }
  std::vector<std::string> failures;
};

TEST(TestOptionsTest, DefinesTheOptionsAndResetters) {
  util::FlagSet options;
  // The resetter registry is shared by the process, so it is emptied here and again at the end to
  // keep this test's entries apart from others.
  reset::Clear();
  ASSERT_FALSE(InitDvttesting(options));

  struct Want {
    std::string name;
    util::FlagKind kind;
    std::string default_text;
    std::string usage;
  };
  // Compared by index with All(), so the rows stand in name order, not in the order of definition.
  const Want kWant[] = {
      {"killallSaslauthd", util::FlagKind::kBool, "false", "kill all saslauthd before running a saslauthd test"},
      {"quendle", util::FlagKind::kBool, "false", "indicates that we are running on quendle"},
      {"racedetecting", util::FlagKind::kBool, "false", "build inferior Drovant with '-race'"},
      {"slow", util::FlagKind::kBool, "false", "include slow tests in this run"},
      {"testHarnessPrefix", util::FlagKind::kBool, "false",
       "print () in front of test harness messages from nil context"},
      {"testPort", util::FlagKind::kInt, "9000", "Ports used in the test start here"},
      {"testRoot", util::FlagKind::kString, "/tmp/vkq-drovant/test", "dir to run tests in"},
  };
  const auto all = options.All();
  ASSERT_EQ(all.size(), std::size(kWant));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->name, kWant[i].name);
    EXPECT_EQ(all[i]->kind, kWant[i].kind);
    EXPECT_EQ(all[i]->default_text, kWant[i].default_text);
    EXPECT_EQ(all[i]->usage, kWant[i].usage);
  }
  // Defining an option already stores its default in the variable, before anything is parsed.
  EXPECT_EQ(TestRoot, "/tmp/vkq-drovant/test");
  EXPECT_EQ(BasePort, 9000);

  // Covers the three spellings: value as the next argument, a bare boolean, and "=value".
  auto parsed = util::ParseFlags(options, {"-testPort", "9100", "-slow", "-racedetecting=false", "-testRoot=/x"});
  EXPECT_FALSE(parsed.err);
  EXPECT_EQ(BasePort, 9100);
  EXPECT_TRUE(Slow);
  EXPECT_FALSE(Race);
  EXPECT_EQ(TestRoot, "/x");

  // testRoot is the first option defined, so its error is the one returned.
  EXPECT_EQ(InitDvttesting(options).Text(), "option -testRoot defined twice");

  auto resetters = reset::Resetters();
  ASSERT_TRUE(resetters.contains("processctl's killall"));
  ASSERT_TRUE(resetters.contains("dvttesting -- this just tests 'reset'"));
  FlagForTestingReset = true;
  EXPECT_FALSE(resetters["dvttesting -- this just tests 'reset'"](nullptr, nullptr));
  EXPECT_FALSE(FlagForTestingReset);

  RecordingTest test;
  SandboxDir.clear();
  // With no directory set the removal refuses; the failure reaches the handle while the resetter
  // itself still returns no error.
  EXPECT_FALSE(resetters["processctl's killall"](&test, nullptr));
  EXPECT_EQ(test.failures, std::vector<std::string>{"SandboxDir has not been set -- cannot kill processes ! "});
  reset::Clear();
}

TEST(TestOptionsTest, AssetsBesideTheSource) {
  EXPECT_TRUE(AssetsPath().ends_with("/src/dvttesting/assets")) << AssetsPath();
  EXPECT_EQ(AssetsPath()[0], '/');
}

}  // namespace test_options_test
}  // namespace orvo::dvttesting
