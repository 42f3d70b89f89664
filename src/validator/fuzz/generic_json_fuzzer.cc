// libFuzzer entry: the generic JSON reader. What it accepts must write out as JSON that reads
// back as the same tree; the validator's parser must agree with it on every text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/base/json.h"
#include "validator/fuzz/parsers_agree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvo::fuzz::ExpectParsersAgree(text);
  auto [tree, err] = util::ParseJson(text);
  if (err) return 0;
  auto [written, werr] = util::ToJson(tree);
  if (werr) {
    std::fprintf(stderr, "accepted tree cannot be written: %s\n", werr.Text().c_str());
    std::abort();
  }
  auto [again, aerr] = util::ParseJson(written);
  if (aerr || !(again == tree)) {
    std::fprintf(stderr, "written tree reads back otherwise: %s\n", written.c_str());
    std::abort();
  }
  return 0;
}
