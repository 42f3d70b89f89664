/*
 * Checks a YAML file by having PyYAML and the Node.js yaml package read it in child processes and
 * comparing each result with the Value it should hold. Canonical turns that Value into tagged JSON
 * and the two embedded scripts print the same form, so ReadsAs only has to compare two JSON trees.
 * A tag or spelling changed in one of the three must change in all, or equal data compares as
 * different. OtherReadersReadYamlAs runs both readers at once and merges their messages.
 */
#include "util/testing/yaml_readers.h"

#include <unistd.h>

#include <cmath>
#include <future>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/command_runner.h"

namespace orvo::util::test_support {
namespace {

// The unsigned char keeps bytes above 0x7f from giving a negative index; byte 0x4a splits into 4
// and 10, written "4a".
std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {kHex[c >> 4], kHex[c & 15]};
  return out;
}

// JSON has no literal for NaN or infinity, so they travel as strings; as text, NaN also equals
// itself, which the number would not.
nlohmann::json FloatForm(double d) {
  if (std::isnan(d)) return {{"f", "nan"}};
  if (std::isinf(d)) return {{"f", d > 0 ? "inf" : "-inf"}};
  return {{"f", d}};
}

nlohmann::json Canonical(const Value& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool>) {
          return {{"b", x}};
        } else if constexpr (std::is_same_v<T, F32> || std::is_same_v<T, F64>) {
          return FloatForm(x.v);
        } else if constexpr (requires { T::kKind; }) {
          // Decimal text keeps large integers exact: 9007199254740993 stays itself, where a
          // JavaScript double would round it to 9007199254740992.
          return {{"i", std::to_string(x.v)}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"s", Hex(x)}};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          nlohmann::json out = nlohmann::json::array();
          for (const Value& e : *x) out.push_back(Canonical(e));
          return out;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>>) {
          nlohmann::json out = nlohmann::json::object();
          // JSON object keys must be strings, so a key is bare hex without a tag: "a" becomes
          // "61". A key that Python reads as an integer has no encode method, so its script fails
          // and the check with it.
          for (const auto& [k, e] : *x) out[Hex(k)] = Canonical(e);
          return out;
        } else {
          return {{"unsupported", "value"}};
        }
      },
      v.rep());
}

// The same form made by Python from the file named in argv[1].
constexpr char kPythonScript[] = R"(
import json, math, sys, yaml
def hexed(t):
    return (t if isinstance(t, bytes) else t.encode('utf-8', 'surrogatepass')).hex()
def canon(v):
    if v is None: return None
    if isinstance(v, bool): return {'b': v}
    if isinstance(v, int): return {'i': str(v)}
    if isinstance(v, float):
        if math.isnan(v): return {'f': 'nan'}
        if math.isinf(v): return {'f': 'inf' if v > 0 else '-inf'}
        return {'f': v}
    if isinstance(v, (str, bytes)): return {'s': hexed(v)}
    if isinstance(v, list): return [canon(e) for e in v]
    if isinstance(v, dict): return {hexed(k): canon(e) for k, e in v.items()}
    return {'unsupported': type(v).__name__}
with open(sys.argv[1], 'rb') as f:
    print(json.dumps(canon(yaml.safe_load(f))))
)";

// Where Debian's packages install the readers (the Node.js one outside the module path of
// other Node.js builds).
constexpr char kPythonYamlModule[] = "/usr/lib/python3/dist-packages/yaml";
constexpr char kNodeYamlModule[] = "/usr/share/nodejs/yaml";

// The same form made by Node.js from the file named in argv[1], after the line that loads
// the package; integers as BigInt, so that none is rounded. An error or a warning of the
// reader is the answer instead.
constexpr char kNodeScript[] = R"(
const fs = require('fs');
const text = new TextDecoder('utf-8', {fatal: true}).decode(fs.readFileSync(process.argv[1]));
const doc = YAML.parseDocument(text, {intAsBigInt: true, prettyErrors: false});
const problems = doc.errors.concat(doc.warnings);
if (problems.length) {
  console.log(JSON.stringify({problems: problems.map(String)}));
  process.exit(0);
}
const hex = (b) => Buffer.from(b).toString('hex');
const hexed = (k) => typeof k === 'string' ? hex(Buffer.from(k, 'utf8'))
    : k instanceof Uint8Array ? hex(k) : 'unsupported ' + typeof k;
function canon(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'boolean') return {b: v};
  if (typeof v === 'bigint') return {i: v.toString()};
  if (typeof v === 'number') {
    if (Number.isNaN(v)) return {f: 'nan'};
    if (!Number.isFinite(v)) return {f: v > 0 ? 'inf' : '-inf'};
    return {f: v};
  }
  if (typeof v === 'string' || v instanceof Uint8Array) return {s: hexed(v)};
  if (Array.isArray(v)) return v.map(canon);
  if (v instanceof Map) {
    const out = {};
    for (const [k, e] of v) out[hexed(k)] = canon(e);
    return out;
  }
  return {unsupported: typeof v};
}
console.log(JSON.stringify(canon(doc.toJS({mapAsMap: true, maxAliasCount: -1}))));
)";

::testing::AssertionResult ReadsAs(const char* reader, const std::vector<std::string>& argv, const Value& want) {
  SpawnCommandRunner runner;
  auto [out, err] = runner.Run({argv, Capture::kStdoutAndStderr});
  if (err) return ::testing::AssertionFailure() << reader << " failed: " << err.Text() << "\n" << out;
  // With exceptions off, output that is not JSON gives a discarded value, which equals nothing, so
  // the check fails below and shows the raw text.
  const nlohmann::json got = nlohmann::json::parse(out, nullptr, false);
  const nlohmann::json expected = Canonical(want);
  // JavaScript prints the float 1.0 as 1, which still matches because nlohmann compares integer
  // and floating numbers by value; the tags keep real integers apart.
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reader << " read " << (got.is_discarded() ? out : got.dump())
                                       << "\nwritten was " << expected.dump();
}

}  // namespace

// Looks for the packages' directories, not the interpreters. With both absent the answer is
// "missing YAML readers: python3-yaml node-yaml", each name bringing its own leading space.
std::string MissingYamlReaders() {
  std::string missing;
  if (access(kPythonYamlModule, F_OK) != 0) missing += " python3-yaml";
  if (access(kNodeYamlModule, F_OK) != 0) missing += " node-yaml";
  return missing.empty() ? "" : "missing YAML readers:" + missing;
}

::testing::AssertionResult PythonReadsYamlAs(const std::string& path, const Value& want) {
  return ReadsAs("PyYAML", {"python3", "-c", kPythonScript, path}, want);
}

::testing::AssertionResult NodeReadsYamlAs(const std::string& path, const Value& want) {
  // kNodeScript uses YAML without defining it, so the line that loads it must come first.
  const std::string script = std::string("const YAML = require('") + kNodeYamlModule + "');" + kNodeScript;
  // With -e there is no script name in process.argv, so path lands at index 1, right after the
  // node executable.
  return ReadsAs("Node.js yaml", {"node", "-e", script, path}, want);
}

::testing::AssertionResult OtherReadersReadYamlAs(const std::string& path, const Value& want) {
  // Side by side: each reader takes a good part of a second to start.
  std::future<::testing::AssertionResult> node = std::async(std::launch::async, NodeReadsYamlAs, path, want);
  const ::testing::AssertionResult python = PythonReadsYamlAs(path, want);
  // Waits for Node.js even when Python has already failed, so that both messages can be reported.
  const ::testing::AssertionResult node_result = node.get();
  if (python && node_result) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!python) failure << python.message() << "\n";
  if (!node_result) failure << node_result.message() << "\n";
  return failure;
}

}  // namespace orvo::util::test_support
