// Fuzz support: the two JSON parsers of this system (the generic-tree reader and the
// validator's) must accept and refuse the same texts and, where they accept, see the same
// tree, which the validator must check alike; neither may accept anything after the value.
// Aborts on a disagreement, which libFuzzer reports as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "util/base/json.h"
#include "validator/json_parse.h"
#include "validator/schema.h"

namespace orvo::fuzz {

inline validator::Schema MustCompile(const std::string& text) {
  auto [json, err] = validator::ParseJson(text);
  auto [schema, cerr] = validator::Schema::Compile(json);
  if (err || cerr) {
    std::fprintf(stderr, "schema does not compile: %s\n", (err ? err : cerr).Text().c_str());
    std::abort();
  }
  return schema;
}

// The cluster-configuration schema: its rules cannot tell an integer from the float64 the
// generic reader rounds it to, so both trees of one text must get the same answer.
inline const validator::Schema& ClusterSchema() {
  static const validator::Schema schema = [] {
    std::ifstream in(ORVO_CLUSTERCONFIG_SCHEMA, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return MustCompile(text.str());
  }();
  return schema;
}

// Every number rule, and the rules that compare values, applied to every value.
inline const validator::Schema& NumberRules() {
  static const validator::Schema schema = MustCompile(R"({"definitions": {"v": {
      "additionalProperties": {"$ref": "#/definitions/v"}, "items": {"$ref": "#/definitions/v"},
      "allOf": [{"type": "integer"}, {"multipleOf": 3}, {"multipleOf": 0.5}, {"minimum": 9007199254740992},
                {"maximum": -1.5, "exclusiveMaximum": true}, {"enum": [0, 1, 1.5, "a", [1], {"a": 1}, null, true]},
                {"uniqueItems": true}, {"maxLength": 3}, {"pattern": "^a"}]}},
    "$ref": "#/definitions/v"})");
  return schema;
}

// Every integer becomes the float64 the generic reader makes of it, so the tree holds the
// generic tree's values.
inline void MakeFloat64(nlohmann::json& v) {
  if (v.is_number_unsigned()) v = static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) v = static_cast<double>(v.get<std::int64_t>());
  if (v.is_structured()) {
    for (nlohmann::json& child : v) MakeFloat64(child);
  }
}

template <class Document>
std::string Outcome(const validator::Schema& schema, const Document& doc) {
  auto [failures, err] = schema.Validate(doc);
  std::string text = err ? "error: " + err.Text() + "\n" : "";
  for (const validator::Failure& f : failures) text += f.path + " : " + f.description + "\n";
  return text;
}

inline void ExpectSameOutcome(const char* what, const std::string& generic, const std::string& nlohmann) {
  if (generic == nlohmann) return;
  std::fprintf(stderr, "the two trees check otherwise against %s:\ngeneric:\n%snlohmann:\n%s", what, generic.c_str(),
               nlohmann.c_str());
  std::abort();
}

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
  ExpectSameOutcome("the cluster schema", Outcome(ClusterSchema(), tree), Outcome(ClusterSchema(), doc));
  MakeFloat64(doc);
  ExpectSameOutcome("the number rules", Outcome(NumberRules(), tree), Outcome(NumberRules(), doc));
}

}  // namespace orvo::fuzz
