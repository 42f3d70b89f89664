// libFuzzer entry: the YAML writer. The input describes a generic tree of the kinds the
// reader gives (text-keyed maps, lists, null, bools, native ints, float64, texts of any
// bytes); the tree written as YAML must read back as the same tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/fuzz/yaml_round_trip.h"

namespace {

using orvo::util::Value;

Value Tree(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, depth < 8 ? 7 : 5)) {
    case 0: return Value();
    case 1: return Value(in.ConsumeBool());
    case 2: return Value(orvo::util::Int{in.ConsumeIntegral<std::int64_t>()});
    case 3: return Value(in.ConsumeFloatingPoint<double>());
    case 4: return Value(orvo::util::F64{static_cast<double>(in.ConsumeIntegral<std::int32_t>())});
    case 5: return Value(in.ConsumeRandomLengthString(64));
    case 6: {
      orvo::util::List list;
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0 && in.remaining_bytes(); --n) {
        list.push_back(Tree(in, depth + 1));
      }
      return Value(std::move(list));
    }
    default: {
      orvo::util::TextMap map;
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0 && in.remaining_bytes(); --n) {
        std::string key = in.ConsumeRandomLengthString(32);
        map[key] = Tree(in, depth + 1);
      }
      return Value(std::move(map));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Value tree = Tree(in, 0);
  orvo::fuzz::RequireYamlRoundTrip(tree);
  return 0;
}
