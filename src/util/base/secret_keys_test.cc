#include "util/base/secret_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base/json.h"

namespace orvo::util {
namespace secret_keys_test {

// A tree holds a secret exactly when masking would change it, so a file judged by
// HoldsSecret keeps from other users whatever a message would hide.
TEST(HoldsSecretTest, AgreesWithMasking) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"net": {"port": 27017, "bindIp": "0.0.0.0"}})", false},
      {R"({"net": {"ssl": {"PEMKeyPassword": "s3cret"}}})", true},
      {R"({"setParameter": {"ldapBindPassword": "s3cret"}})", true},
      {R"({"net": {"tls": {"certificateKeyFilePassword": ""}}})", true},
      {R"({"security": {"keyFile": "/etc/key", "key": "abc"}})", true},
      {R"({"users": [{"user": "a", "initPwd": "x"}]})", true},
      {R"({"a": [[{"storedKey": 1}]]})", true},
      {R"({"net": {"ssl": {"PEMKeyPassword": null}}})", false},
      {R"({"passwordless": true, "keyFile": "/etc/key"})", false},
      {"[]", false},
      {R"("s3cret")", false},
  };
  for (const auto& [json, holds] : cases) {
    auto [tree, err] = ParseJson(json);
    ASSERT_FALSE(err) << json;
    EXPECT_EQ(HoldsSecret(tree), holds) << json;
    EXPECT_EQ(!(MaskSecrets(tree) == tree), holds) << json;
  }
}

}  // namespace secret_keys_test
}  // namespace orvo::util
