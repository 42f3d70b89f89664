// Runs the official JSON Schema draft-04 test suite (Debian package json-schema-test-suite).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "util/base/json.h"
#include "validator/json_parse.h"
#include "validator/loader.h"
#include "validator/schema.h"

namespace orvo::validator {
namespace draft4_suite_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The environment is read on each call, and a value set there wins over the Debian install path.
fs::path SuiteRoot() {
  const char* env = std::getenv("ORVO_JSON_SCHEMA_SUITE");
  return env ? fs::path(env) : fs::path("/usr/share/json-schema-test-suite");
}

// A file that cannot be opened gives an empty string, not an error; in RunFile the JSON parser
// then refuses it and the file shows up as a failed result.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Serves the suite's remote documents as the suite expects: http://localhost:1234/ is
// its remotes directory. Nothing goes to the network.
class SuiteRemotes final : public Loader {
 public:
  util::Result<std::string> Load(const std::string& uri) const override {
    constexpr std::string_view kBase = "http://localhost:1234/";
    // compare clamps to the length of uri, so a URI shorter than the base counts as a mismatch and
    // does not throw.
    if (uri.compare(0, kBase.size(), kBase) != 0) return {"", util::NewError("unknown remote " + uri)};
    const fs::path path = SuiteRoot() / "remotes" / uri.substr(kBase.size());
    if (!fs::exists(path)) return {"", util::NewError("no remote file " + path.string())};
    return {ReadFile(path), nullptr};
  }
};

// One verdict of the suite compared with ours. passed means the two agreed, so a document that was
// rightly rejected has passed set; detail is filled when they did not agree.
struct CaseResult {
  std::string file, group, test;
  bool passed;
  std::string detail;
};

// Compiles the schema once per group and gives one result per test in it. Groups must hold
// "schema" and "tests", since operator[] on a const json may not be used with a missing key.
std::vector<CaseResult> RunFile(const fs::path& path) {
  std::vector<CaseResult> results;
  auto [groups, err] = ParseJson(ReadFile(path));
  // An unreadable or malformed file becomes one failed result with empty group and test names, so
  // it cannot drop out of the run unnoticed.
  if (err) return {{path.filename().string(), "", "", false, "cannot parse: " + err.Text()}};
  SuiteRemotes remotes;
  for (const json& group : groups) {
    const std::string name = group.value("description", "");
    auto [schema, compile_err] = Schema::Compile(group["schema"], &remotes);
    for (const json& test : group["tests"]) {
      CaseResult r{path.filename().string(), name, test.value("description", ""), false, ""};
      // A schema that does not compile fails each test of its group instead of skipping them,
      // which keeps the totals honest.
      if (compile_err) {
        r.detail = "schema does not compile: " + compile_err.Text();
      } else {
        auto [failures, validate_err] = schema.Validate(test["data"]);
        const bool want = test["valid"].get<bool>();
        if (validate_err) {
          // A validation error fails the test even where the suite expects "valid": false, because
          // an error is not a verdict on the data.
          r.detail = "validation error: " + validate_err.Text();
        } else if (failures.empty() != want) {
          // front() is allowed here: want is true and differs from failures.empty(), so there is
          // at least one failure. In the other case the list is empty and there is nothing to
          // quote.
          r.detail = want ? "rejected: " + failures.front().path + " : " + failures.front().description : "accepted";
        } else {
          r.passed = true;
        }
      }
      results.push_back(std::move(r));
    }
  }
  return results;
}

// Looks at one directory level, so the files in "optional" are not among those of its parent. A
// directory that cannot be opened sets ec and gives an empty list.
std::vector<fs::path> SuiteFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the output the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Draft4Suite, EveryRequiredTestPasses) {
  const fs::path dir = SuiteRoot() / "tests" / "draft4";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "json-schema-test-suite is not installed at " << dir;
  std::size_t total = 0;
  for (const fs::path& file : SuiteFiles(dir)) {
    for (const CaseResult& r : RunFile(file)) {
      ++total;
      EXPECT_TRUE(r.passed) << r.file << " / " << r.group << " / " << r.test << ": " << r.detail;
    }
  }
  // A floor on the count, so that an empty or nearly empty suite directory does not pass as a
  // success.
  EXPECT_GT(total, 200u);
  std::cout << "draft4 required tests run: " << total << "\n";
}

// Optional tests that fail on purpose, with the reason.
struct KnownGap {
  // An empty group covers the whole file; otherwise the name must equal the group's description.
  std::string file, group;
  std::string reason;
};
const KnownGap kKnownGaps[] = {
    {"format.json", "", "\"format\" is not checked: no schema of this system uses it"},
    {"ecmascript-regex.json", "", "\"format\": \"regex\" is not checked (and patterns are RE2, not ECMA 262)"},
    {"zeroTerminatedFloats.json", "",
     "an integral number written with a fraction (1.0) counts as an integer, on purpose"},
};

// Fails on an optional failure that no known gap covers. A listed test that passes is simply
// counted, so a stale entry goes unnoticed.
TEST(Draft4Suite, OptionalTestsFailOnlyWhereExpected) {
  const fs::path dir = SuiteRoot() / "tests" / "draft4" / "optional";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "json-schema-test-suite is not installed at " << dir;
  std::size_t passed = 0, failed = 0;
  for (const fs::path& file : SuiteFiles(dir)) {
    for (const CaseResult& r : RunFile(file)) {
      if (r.passed) {
        ++passed;
        continue;
      }
      ++failed;
      auto gap = std::find_if(std::begin(kKnownGaps), std::end(kKnownGaps), [&](const KnownGap& g) {
        return g.file == r.file && (g.group.empty() || g.group == r.group);
      });
      if (gap == std::end(kKnownGaps)) {
        ADD_FAILURE() << "unexpected optional failure: " << r.file << " / " << r.group << " / " << r.test << ": "
                      << r.detail;
      } else {
        std::cout << "optional, not passed: " << r.file << " / " << r.group << " / " << r.test << " (" << gap->reason
                  << ")\n";
      }
    }
  }
  std::cout << "draft4 optional tests passed: " << passed << ", not passed: " << failed << "\n";
  RecordProperty("optional_passed", static_cast<int>(passed));
  RecordProperty("optional_not_passed", static_cast<int>(failed));
}

// Every failure and error of one check, in order, as one text.
template <class Document>
std::string Outcome(const Schema& schema, const Document& doc) {
  // Document is deduced, so the same code serves the nlohmann tree and the generic one. Failure
  // order is part of the text: the same failures in another order compare as different.
  auto [failures, err] = schema.Validate(doc);
  std::string text = err ? "error: " + err.Text() + "\n" : "";
  for (const Failure& f : failures) text += f.path + " : " + f.description + "\n";
  return text;
}

// Every integer becomes the float64 the generic reader makes of it, so the tree holds the
// generic tree's values; true when that changed a value.
bool MakeFloat64(json& v) {
  bool changed = false;
  // Unsigned is tested first because is_number_integer is true for unsigned values too, and
  // reading a large one as int64 would change it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    v = static_cast<double>(u);
    // Compared as long double, since converting u to double would round it again and hide the
    // change. With a 64-bit mantissa, 9007199254740993 becomes 9007199254740992 and counts as
    // changed, while 9007199254740992 does not.
    changed = static_cast<long double>(v.get<double>()) != static_cast<long double>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    v = static_cast<double>(i);
    changed = static_cast<long double>(v.get<double>()) != static_cast<long double>(i);
  }
  if (v.is_structured()) {
    // The call stands before "|| changed" so that it runs for each child; the other way round, the
    // first change would leave later siblings unconverted.
    for (json& child : v) changed = MakeFloat64(child) || changed;
  }
  return changed;
}

// The generic tree of each test's data gets exactly the failures the nlohmann tree of the
// same values gets: that of the data itself, or, where the generic reader rounded an
// integer, that of the rounded values.
TEST(Draft4Suite, GenericTreeGetsTheSameFailures) {
  const fs::path dir = SuiteRoot() / "tests" / "draft4";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "json-schema-test-suite is not installed at " << dir;
  SuiteRemotes remotes;
  std::size_t total = 0, rounded = 0;
  std::vector<fs::path> files = SuiteFiles(dir);
  // Without an optional directory SuiteFiles adds nothing and the test goes on with the required
  // files.
  for (const fs::path& file : SuiteFiles(dir / "optional")) files.push_back(file);
  for (const fs::path& file : files) {
    auto [groups, err] = ParseJson(ReadFile(file));
    ASSERT_FALSE(err) << file;
    for (const json& group : groups) {
      auto [schema, compile_err] = Schema::Compile(group["schema"], &remotes);
      // Nothing to compare without a schema; the tests built on RunFile report such groups.
      if (compile_err) continue;
      for (const json& test : group["tests"]) {
        // The generic reader takes text, so the data is written out again and both trees stem from
        // the same values.
        const std::string text = test["data"].dump();
        auto [tree, tree_err] = util::ParseJson(text);
        ASSERT_FALSE(tree_err) << text;
        json same_values = test["data"];
        const bool was_rounded = MakeFloat64(same_values);
        rounded += was_rounded ? 1 : 0;
        ++total;
        // Where nothing was rounded, the original data is used with its integers intact, so this
        // also checks that 1 and 1.0 get the same answer.
        EXPECT_EQ(Outcome(schema, tree), Outcome(schema, was_rounded ? same_values : test["data"]))
            << file.filename().string() << " / " << group.value("description", "") << " / "
            << test.value("description", "") << ": " << text;
      }
    }
  }
  EXPECT_GT(total, 300u);
  std::cout << "draft4 tests compared on both trees: " << total << ", with rounded integers: " << rounded << "\n";
}

}  // namespace draft4_suite_test
}  // namespace orvo::validator
