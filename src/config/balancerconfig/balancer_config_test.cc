/*
 * Looks up clusters in a small decoded balancer document: a filled entry, an empty one, a name in
 * the wrong case and an absent record. A non-null settings pointer has to go together with
 * managed.
 */
#include "config/balancerconfig/balancer_config.h"

#include <gtest/gtest.h>

#include "util/base/record.h"

namespace orvo::config::balancerconfig {
namespace balancer_config_test {

TEST(BalancerConfigTest, Settings) {
  auto [b, err] = util::DecodeJson<BalancerConfig>(R"({"c1":{"stopped":true},"c2":{}})");
  ASSERT_FALSE(err);
  struct Case {
    const BalancerConfig* balancer;
    const char* cluster;
    bool managed;
    size_t size;
  };
  // clang-format off
  const Case cases[] = {
      {&b,      "c1", true,  1},
      {&b,      "c2", true,  0},
      {&b,      "C1", false, 0},
      {nullptr, "c1", false, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    ClusterSettings s = Settings(c.balancer, c.cluster);
    EXPECT_EQ(s.managed, c.managed) << c.cluster;
    EXPECT_EQ(s.settings != nullptr, c.managed) << c.cluster;
    if (s.settings) {
      EXPECT_EQ(s.settings->size(), c.size);
    }
  }
  // Comparing pointers shows that the caller gets the document's own map, not a copy.
  EXPECT_EQ(Settings(&b, "c1").settings, b.at("c1"));
}

}  // namespace balancer_config_test
}  // namespace orvo::config::balancerconfig
