// Test fixture of this package: the sample document of testdata/, decoded and brought to
// the shape the first expansion gives it (full versions from the version keys, derived
// process facts). Test-only; not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/cluster_config.h"
#include "orvoversion/orvo_version.h"
#include "util/base/json.h"

namespace orvo::config::test_support {

inline std::string SourceDir() {
  const char* dir = getenv("ORVO_SOURCE_DIR");
  return dir ? dir : ORVO_DEFAULT_SOURCE_DIR;
}

inline std::string FixtureText() {
  std::ifstream in(SourceDir() + "/src/config/testdata/cluster_config.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::shared_ptr<ClusterConfig> DecodeText(const std::string& json) {
  auto [tree, parse_err] = util::ParseJson(json);
  EXPECT_FALSE(parse_err) << parse_err.Text();
  auto [doc, err] = ClusterConfigFromValue(tree);
  EXPECT_FALSE(err) << err.Text();
  return doc;
}

/// Full versions from the version keys and the derived facts, as the first expansion sets them.
inline void Derive(ClusterConfig& doc) {
  for (const auto& p : doc.Processes) {
    if (p->Version.empty()) continue;
    auto [v, err] = orvoversion::NewOrvoVersion(p->Version, "abc", {});
    ASSERT_FALSE(err) << p->Version;
    p->FullVersion = v;
    ASSERT_FALSE(p->SetProcArgs(p->ProcArgs(), nullptr)) << p->Name;
  }
}

/// The sample document, decoded and derived.
inline std::shared_ptr<ClusterConfig> Sample() {
  auto doc = DecodeText(FixtureText());
  if (doc) Derive(*doc);
  return doc;
}

/// Names of a process list, "<null>" for an absent entry.
inline std::vector<std::string> Names(const ProcessList& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p ? p->Name : "<null>");
  return out;
}

}  // namespace orvo::config::test_support
