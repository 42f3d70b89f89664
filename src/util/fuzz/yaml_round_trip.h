// Fuzz support: a generic tree written as YAML must read back as the same tree, and the
// text must hold none of the line breaks that YAML 1.1 readers (ours among them) break at
// and YAML 1.2 readers read as text (U+0085, U+2028, U+2029), since then the two kinds of
// reader read other trees; anything else aborts the run with the written text. Any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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
  for (const char* raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (text.find(raw) != std::string::npos) {
      std::fprintf(stderr, "written text holds a line break that YAML 1.2 readers read as text:\n%s\n", text.c_str());
      std::abort();
    }
  }
  auto [again, aerr] = util::ParseYaml(text);
  if (aerr || !SameTree(tree, again)) {
    std::fprintf(stderr, "written tree reads back otherwise (%s):\n%s\n", aerr ? aerr.Text().c_str() : "no error",
                 text.c_str());
    std::abort();
  }
}

}  // namespace orvo::fuzz
