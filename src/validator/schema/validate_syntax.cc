/*
 * Runs a document through Schema::Validate and folds the outcome into one util::Error. The four
 * overloads differ in the tree type and in whether the schema is passed in or taken from
 * ClusterConfigSchema. Both tree types share the Check template and so get the same wording.
 */
#include "validator/schema/validate_syntax.h"

#include <string>

#include "validator/schema/schema_store.h"

namespace orvo::validator::schema {
namespace {

util::Error FailedToValidate(const std::string& detail) {
  return util::NewError(std::string("clusterConfig") + " failed to validate:\n" + detail);
}

template <class Document>
util::Error Check(const Schema& schema, const Document& document) {
  auto [failures, err] = schema.Validate(document);
  // Must come before the empty test: when the check could not run, an empty failure list would not
  // mean success.
  if (err) return FailedToValidate(err.Text());
  if (failures.empty()) return nullptr;
  std::string lines;
  for (const Failure& f : failures) {
    // The separator goes before each line but the first, leaving no newline at the end.
    if (!lines.empty()) lines += '\n';
    lines += f.path + " : " + f.description;
  }
  return FailedToValidate(lines);
}

template <class Document>
util::Error CheckInstalled(const Document& document) {
  const Schema* schema = ClusterConfigSchema();
  if (schema == nullptr) return FailedToValidate("the cluster configuration schema is not loaded");
  return Check(*schema, document);
}

}  // namespace

util::Error ValidateSyntax(const Schema& schema, const nlohmann::json& document) { return Check(schema, document); }

util::Error ValidateSyntax(const Schema& schema, const util::Value& document) { return Check(schema, document); }

util::Error ValidateSyntax(const nlohmann::json& document) { return CheckInstalled(document); }

util::Error ValidateSyntax(const util::Value& document) { return CheckInstalled(document); }

}  // namespace orvo::validator::schema
