// libFuzzer entry: the YAML reader. What it reads must write out as YAML that reads back as
// the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/fuzz/same_tree.h"
#include "util/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo;
  auto [tree, err] = util::ParseYaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  auto [text, werr] = util::YamlText(tree);
  if (werr) {
    std::fprintf(stderr, "read tree cannot be written: %s\n", werr.Text().c_str());
    std::abort();
  }
  auto [again, aerr] = util::ParseYaml(text);
  if (aerr || !orvo::fuzz::SameTree(tree, again)) {
    std::fprintf(stderr, "written tree reads back otherwise (%s):\n%s\n", aerr ? aerr.Text().c_str() : "no error",
                 text.c_str());
    std::abort();
  }
  return 0;
}
