// Fuzz support: the two JSON parsers of this system (the generic-tree reader and the
// validator's) must accept and refuse the same texts and, where they accept, see the same
// tree; neither may accept anything after the value. Aborts on a disagreement, which
// libFuzzer reports as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/base/json.h"
#include "validator/json_parse.h"

namespace orvo::fuzz {

inline void ExpectParsersAgree(std::string_view text) {
  auto [tree, err] = util::ParseJson(text);
  auto [doc, doc_err] = validator::ParseJson(text);
  if (bool(err) != bool(doc_err)) {
    std::fprintf(stderr, "parsers disagree: generic reader %s, validator %s\n", err ? err.Text().c_str() : "accepts",
                 doc_err ? doc_err.Text().c_str() : "accepts");
    std::abort();
  }
  if (err) return;
  // One JSON value fills an accepted text, so nothing may follow it.
  const std::string longer = std::string(text) + "x";
  if (!util::ParseJson(longer).err || !validator::ParseJson(longer).err) {
    std::fprintf(stderr, "a byte after an accepted text is accepted too\n");
    std::abort();
  }
  // The validator keeps integers exact and the generic reader makes every number a float64;
  // read back through the generic reader, the validator's tree must be the same tree.
  auto [again, again_err] = util::ParseJson(doc.dump());
  if (again_err || !(again == tree)) {
    std::fprintf(stderr, "parsers see different trees: %s\n", doc.dump().c_str());
    std::abort();
  }
}

}  // namespace orvo::fuzz
