// Fixtures shared by this package's tests: versions of each family, trees from JSON or YAML
// text, and a fixture that captures every log line. Test-only; not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvoversion/orvo_version.h"
#include "state/processargs/proc_args.h"
#include "util/base/json.h"
#include "util/testing/log_capture.h"
#include "util/yaml.h"

namespace orvo::state::processargs::test_support {

inline orvoversion::OrvoVersion Version(const std::string& name) {
  auto [v, err] = orvoversion::NewOrvoVersion(name, "", {});
  EXPECT_FALSE(err) << name;
  return v ? *v : orvoversion::OrvoVersion{};
}
inline const orvoversion::OrvoVersion& V24() {
  static const auto v = Version("2.4.14");
  return v;
}
inline const orvoversion::OrvoVersion& V26() {
  static const auto v = Version("2.6.12");
  return v;
}
inline const orvoversion::OrvoVersion& V30() {
  static const auto v = Version("3.0.7");
  return v;
}
inline const orvoversion::OrvoVersion& V32() {
  static const auto v = Version("3.2.8");
  return v;
}
inline const orvoversion::OrvoVersion& V34() {
  static const auto v = Version("3.4.2");
  return v;
}

/// A tree from JSON text (every number a float64).
inline ProcArgs Json(const std::string& text) {
  auto [v, err] = util::ParseJson(text);
  EXPECT_FALSE(err) << text;
  return ProcArgs(v.TextMapPtr());
}
/// A tree from YAML text (integers native ints).
inline ProcArgs Yaml(const std::string& text) {
  auto [v, err] = util::ParseYaml(text);
  EXPECT_FALSE(err) << text;
  return ProcArgs(v.TextMapPtr());
}

/// A test whose log is captured in log_.
class LogCaptureTest : public ::testing::Test {
 protected:
  util::test_support::LogCapture log_;
};

}  // namespace orvo::state::processargs::test_support
