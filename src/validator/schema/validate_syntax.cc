#include "validator/schema/validate_syntax.h"

#include <string>

#include "validator/schema/schema_store.h"

namespace orvo::validator::schema {
namespace {

util::Error FailedToValidate(const std::string& detail) {
  return util::NewError(std::string("clusterConfig") + " failed to validate:\n" + detail);
}

}  // namespace

util::Error ValidateSyntax(const Schema& schema, const nlohmann::json& document) {
  auto [failures, err] = schema.Validate(document);
  if (err) return FailedToValidate(err.Text());
  if (failures.empty()) return nullptr;
  std::string lines;
  for (const Failure& f : failures) {
    if (!lines.empty()) lines += '\n';
    lines += f.path + " : " + f.description;
  }
  return FailedToValidate(lines);
}

util::Error ValidateSyntax(const nlohmann::json& document) {
  const Schema* schema = ClusterConfigSchema();
  if (schema == nullptr) return FailedToValidate("the cluster configuration schema is not loaded");
  return ValidateSyntax(*schema, document);
}

}  // namespace orvo::validator::schema
