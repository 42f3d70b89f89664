// Throughput of the schema check on a large cluster-configuration document, held as an
// nlohmann tree or as the generic tree the read checks.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "util/base/json.h"
#include "validator/json_parse.h"
#include "validator/schema.h"

namespace orvo::validator {
namespace {

using json = nlohmann::json;

// Binary mode keeps the bytes as stored. A path that cannot be opened gives empty text, not an
// error.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a document whose size grows with processes and whose content depends on nothing else, so
// that runs are comparable. Four processes share a host, three form a replica set and every tenth
// is an "orvos". Process 7, for example, is db7 on host1 with port 27020, in rs2 as member 1.
json GeneratedDocument(int processes) {
  json doc = {{"version", 1},
              {"options", {{"downloadBase", "/var/lib/orvo"}}},
              {"orvoDbVersions", json::array()},
              {"processes", json::array()},
              {"replicaSets", json::array()}};
  doc["orvoDbVersions"].push_back({{"name", "3.4.2"},
                                   {"builds",
                                    {{{"platform", "linux"},
                                      {"url", "https://example.invalid/orvo-3.4.2.tgz"},
                                      {"gitVersion", "0123456789abcdef"},
                                      {"modules", json::array()}}}}});
  for (int i = 0; i < processes; ++i) {
    const std::string name = "db" + std::to_string(i);
    doc["processes"].push_back({{"name", name},
                                {"processType", i % 10 == 0 ? "orvos" : "orvod"},
                                {"version", "3.4.2"},
                                {"hostname", "host" + std::to_string(i / 4) + ".example.invalid"},
                                {"authSchemaVersion", 5},
                                {"logRotate", {{"sizeThresholdMB", 1000}, {"timeThresholdHrs", 24}}},
                                {"args2_6",
                                 {{"net", {{"port", 27017 + i % 4}}},
                                  {"storage", {{"dbPath", "/data/" + name}}},
                                  {"systemLog", {{"path", "/data/" + name + "/orvod.log"}, {"destination", "file"}}},
                                  {"replication", {{"replSetName", "rs" + std::to_string(i / 3)}}}}}});
    // The first process of each three opens the set. This must come before the member is added,
    // because back() needs an existing element; i = 0 opens the first one.
    if (i % 3 == 0) {
      doc["replicaSets"].push_back({{"_id", "rs" + std::to_string(i / 3)}, {"members", json::array()}});
    }
    doc["replicaSets"].back()["members"].push_back({{"_id", i % 3}, {"host", name}});
  }
  return doc;
}

// The cluster-configuration schema, or an error through state.
bool CompileClusterSchema(benchmark::State& state, Schema& schema) {
  auto [schema_json, perr] = ParseJson(ReadFile(ORVO_CLUSTERCONFIG_SCHEMA));
  auto [compiled, cerr] = Schema::Compile(schema_json);
  // One check covers both the parse and the compile. On failure schema is left untouched and the
  // caller must return without entering its timing loop.
  if (perr || cerr) {
    state.SkipWithError("cannot compile the cluster-configuration schema");
    return false;
  }
  // The move is explicit because a structured binding is not moved from on its own.
  schema = std::move(compiled);
  return true;
}

// The check alone, on the nlohmann tree or on the generic tree of the same text.
template <class Document>
void ValidateClusterConfig(benchmark::State& state, const Document& doc, std::size_t bytes) {
  // Compiling happens before the loop, so its cost stays out of the measured time.
  Schema schema;
  if (!CompileClusterSchema(state, schema)) return;
  for (auto _ : state) {
    auto [failures, err] = schema.Validate(doc);
    // An error and a non-empty failure list both end the benchmark, so that no figure is reported
    // for a document that was not fully accepted. After SkipWithError the loop has to be left at
    // once, hence the return.
    if (err || !failures.empty()) {
      state.SkipWithError("the generated document does not pass");
      return;
    }
    benchmark::DoNotOptimize(failures);
  }
  // bytes is the length of the compact JSON text, whichever tree was checked, so the rates of the
  // two trees can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["document_bytes"] = static_cast<double>(bytes);
}

void BM_ValidateClusterConfig(benchmark::State& state) {
  const json doc = GeneratedDocument(static_cast<int>(state.range(0)));
  // The dump serves only to measure the text; the check runs on doc itself.
  ValidateClusterConfig(state, doc, doc.dump().size());
}
// The argument reaches GeneratedDocument through state.range(0): 10000 processes make 2500 hosts
// and 3334 replica sets.
BENCHMARK(BM_ValidateClusterConfig)->Arg(10000)->Unit(benchmark::kMillisecond);

// Goes through text to get the other tree type: the document is generated, dumped and parsed again
// by util::ParseJson, all before the timing starts in ValidateClusterConfig.
void BM_ValidateGenericTree(benchmark::State& state) {
  const std::string text = GeneratedDocument(static_cast<int>(state.range(0))).dump();
  auto [tree, err] = util::ParseJson(text);
  if (err) {
    state.SkipWithError("the generated document does not parse");
    return;
  }
  ValidateClusterConfig(state, tree, text.size());
}
BENCHMARK(BM_ValidateGenericTree)->Arg(10000)->Unit(benchmark::kMillisecond);

// Here the parse is inside the loop, so each iteration pays for building the tree, checking it and
// freeing it. Only the schema and the text are prepared beforehand.
void BM_ParseAndValidateClusterConfig(benchmark::State& state) {
  Schema schema;
  if (!CompileClusterSchema(state, schema)) return;
  const std::string text = GeneratedDocument(static_cast<int>(state.range(0))).dump();
  for (auto _ : state) {
    auto [doc, err] = ParseJson(text);
    auto result = schema.Validate(doc);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndValidateClusterConfig)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvo::validator
