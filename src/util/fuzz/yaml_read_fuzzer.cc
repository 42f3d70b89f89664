// libFuzzer entry: the YAML reader. What it reads must write out as YAML that reads back as
// the same tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/fuzz/yaml_round_trip.h"
#include "util/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  auto [tree, err] = util::ParseYaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  fuzz::RequireYamlRoundTrip(tree);
  return 0;
}
