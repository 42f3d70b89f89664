// Cost of one request to an AtomicMap, carried out in the calling thread under the map's
// lock: for a present key (the common case of the logged-once record) and for a look-up
// followed by a store of a new key (a text logged for the first time).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "util/atomic_map.h"

namespace orvo::util {
namespace {

void BM_GetPresentKey(benchmark::State& state) {
  std::unique_ptr<AtomicMap<std::string, bool>> map = AtomicMap<std::string, bool>::New();
  map->AtomicPut("p.HostPort() = db1.example.invalid:27017", true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->AtomicGet("p.HostPort() = db1.example.invalid:27017").thereness);
  }
}
BENCHMARK(BM_GetPresentKey)->UseRealTime();

void BM_GetThenPutNewKey(benchmark::State& state) {
  std::unique_ptr<AtomicMap<std::string, bool>> map = AtomicMap<std::string, bool>::New();
  long next = 0;
  for (auto _ : state) {
    const std::string key = "p.HostPort() = db" + std::to_string(next++) + ".example.invalid:27017";
    if (!map->AtomicGet(key).thereness) map->AtomicPut(key, true);
  }
}
BENCHMARK(BM_GetThenPutNewKey)->UseRealTime();

}  // namespace
}  // namespace orvo::util
