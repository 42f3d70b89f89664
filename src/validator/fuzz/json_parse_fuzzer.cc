// libFuzzer entry: the validator's JSON parser. What it accepts must dump as text that parses
// back to an equal tree within the nesting limit; the generic reader must agree with it on
// every text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "validator/fuzz/parsers_agree.h"
#include "validator/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvo::fuzz::ExpectParsersAgree(text);
  auto [doc, err] = validator::ParseJson(text);
  if (err) return 0;
  if (validator::NestingExceeds(doc, util::kMaxJsonDepth)) {
    std::fprintf(stderr, "accepted a tree nested deeper than the limit\n");
    std::abort();
  }
  const std::string dumped = doc.dump();
  auto [again, aerr] = validator::ParseJson(dumped);
  if (aerr || again != doc || again.dump() != dumped) {
    std::fprintf(stderr, "dumped tree reads back otherwise: %s\n", dumped.c_str());
    std::abort();
  }
  return 0;
}
