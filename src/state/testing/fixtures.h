// Fixtures for the tests of state and of config above it: versions, records from JSON, this
// machine's name set through the start-up step with a fake `hostname -f`, a resolver from a
// fixed table and a private temporary directory. Not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/local_host.h"
#include "hosts/resolver.h"
#include "hosts/testing/table_resolver.h"
#include "orvoversion/orvo_version.h"
#include "state/process_config.h"
#include "util/base/record.h"
#include "util/testing/fake_runner.h"
#include "util/testing/temp_dir.h"

namespace orvo::state::test_support {

inline std::shared_ptr<orvoversion::OrvoVersion> Version(const std::string& name) {
  auto [v, err] = orvoversion::NewOrvoVersion(name, "abc123", {});
  EXPECT_FALSE(err) << name;
  return v;
}

/// A record decoded from a "processes" entry.
inline std::shared_ptr<ProcessConfig> Decode(const std::string& json) {
  auto [p, err] = util::DecodeJson<std::shared_ptr<ProcessConfig>>(json);
  EXPECT_FALSE(err) << err.Text() << "\n" << json;
  return p;
}

inline constexpr const char* kLocalHost = "db1.example.com";

/// Sets this machine's fully qualified name to kLocalHost.
inline void SetLocalHost() {
  util::test_support::FakeRunner runner(kLocalHost);
  hosts::HostnameSeams seams;
  seams.runner = &runner;
  seams.kernel_name = [] { return util::Result<std::string>{"db1", nullptr}; };
  seams.sleep = [](std::chrono::seconds) {};
  ASSERT_FALSE(hosts::InitHostname(seams));
}

/// Names to addresses; any other name fails to resolve. Counts the look-ups.
using FakeResolver = hosts::test_support::TableResolver;

/// A fresh directory under the system's temporary directory, removed at the end.
class TempDir : public util::test_support::TempDir {
 public:
  TempDir() : util::test_support::TempDir("state_test_") {}
};

}  // namespace orvo::state::test_support
