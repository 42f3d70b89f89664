// `ValidateSyntax`: the schema check of a parsed cluster-configuration document, with its
// failures assembled into one error. The document may be the validator's nlohmann tree or
// the generic tree util::ParseJson made of the same text; both give the same answer.
// Safe from any thread once the schema is installed.
#pragma once

#include <nlohmann/json.hpp>

#include "util/base/error.h"
#include "util/base/value.h"
#include "validator/schema.h"

namespace orvo::validator::schema {

/// Checks document against schema. No failures: null. Otherwise "clusterConfig failed to
/// validate:" and one "path : description" line per failure, in the validator's order; when
/// the check itself cannot run, that first line and the validator's error.
util::Error ValidateSyntax(const Schema& schema, const nlohmann::json& document);
util::Error ValidateSyntax(const Schema& schema, const util::Value& document);

/// The same against `clusterConfigSchema` (an error when start-up has not installed it).
util::Error ValidateSyntax(const nlohmann::json& document);
util::Error ValidateSyntax(const util::Value& document);

}  // namespace orvo::validator::schema
