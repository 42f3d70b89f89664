// Fuzz support: a generic tree written as YAML must read back as the same tree; anything
// else aborts the run with the written text. Any thread.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "util/base/value.h"
#include "util/fuzz/same_tree.h"
#include "util/yaml.h"

namespace orvo::fuzz {

inline void RequireYamlRoundTrip(const util::Value& tree) {
  auto [text, err] = util::YamlText(tree);
  if (err) {
    std::fprintf(stderr, "tree cannot be written: %s\n", err.Text().c_str());
    std::abort();
  }
  auto [again, aerr] = util::ParseYaml(text);
  if (aerr || !SameTree(tree, again)) {
    std::fprintf(stderr, "written tree reads back otherwise (%s):\n%s\n", aerr ? aerr.Text().c_str() : "no error",
                 text.c_str());
    std::abort();
  }
}

}  // namespace orvo::fuzz
