// Test support (include only from tests, which link GoogleTest): PythonReadsYamlAs reads a
// YAML file with Python's YAML reader (PyYAML's safe loader, YAML 1.1), the way other
// programs read our files, and says whether it gives the tree that was written. Both sides
// are brought to one JSON form in which texts are hexadecimal bytes (PyYAML gives !!binary as
// bytes, and our texts may hold any bytes) and integers, floats, booleans and nulls are tagged
// apart, so "12:30" read as 750 or "1e+06" read as text is a difference. Stateless.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/command_runner.h"
#include "util/base/value.h"

namespace orvo::util {
namespace python_yaml_detail {

inline std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {kHex[c >> 4], kHex[c & 15]};
  return out;
}

inline nlohmann::json FloatForm(double d) {
  if (std::isnan(d)) return {{"f", "nan"}};
  if (std::isinf(d)) return {{"f", d > 0 ? "inf" : "-inf"}};
  return {{"f", d}};
}

inline nlohmann::json Canonical(const Value& v) {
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
          return {{"i", std::to_string(x.v)}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"s", Hex(x)}};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          nlohmann::json out = nlohmann::json::array();
          for (const Value& e : *x) out.push_back(Canonical(e));
          return out;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>>) {
          nlohmann::json out = nlohmann::json::object();
          for (const auto& [k, e] : *x) out[Hex(k)] = Canonical(e);
          return out;
        } else {
          return {{"unsupported", "value"}};
        }
      },
      v.rep());
}

// The same form made by Python from the file named in argv[1].
inline constexpr char kScript[] = R"(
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

}  // namespace python_yaml_detail

/// Success when PyYAML reads the file at path as `want`; otherwise the two forms.
inline testing::AssertionResult PythonReadsYamlAs(const std::string& path, const Value& want) {
  namespace d = python_yaml_detail;
  SpawnCommandRunner runner;
  auto [out, err] = runner.Run({{"python3", "-c", d::kScript, path}, Capture::kStdoutAndStderr});
  if (err) return testing::AssertionFailure() << "python3 failed: " << err.Text() << "\n" << out;
  const nlohmann::json got = nlohmann::json::parse(out, nullptr, false);
  const nlohmann::json expected = d::Canonical(want);
  if (got == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "PyYAML read " << got.dump() << "\nwritten was " << expected.dump();
}

}  // namespace orvo::util
