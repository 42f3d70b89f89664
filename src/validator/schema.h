// Schema: a JSON Schema (draft-04) compiled once and then used to check any number of
// documents. Patterns are RE2 expressions, searched anywhere in the text. A Schema is
// immutable once built; copies share the compiled form, and Validate may run on any number
// of threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/base/error.h"
#include "validator/loader.h"

namespace orvo::validator {

/// One reason a document does not satisfy a schema.
struct Failure {
  /// Where the failing value is: "(root)" followed by ".key" and ".index" steps.
  std::string path;
  std::string description;
};

class Schema {
 public:
  /// The empty schema: every document satisfies it.
  Schema();

  /// Compiles a schema tree. "$ref"s are resolved against base_uri (and any "id" on the
  /// way); references to other documents are fetched through loader, which may be null when
  /// the schema refers only to itself and to the draft-04 meta-schema. Fails on a malformed
  /// schema, a pattern RE2 cannot compile, an unresolvable or circular reference, or a tree
  /// nested deeper than kMaxNestingDepth.
  static util::Result<Schema> Compile(const nlohmann::json& schema, const Loader* loader = nullptr,
                                      const std::string& base_uri = "");

  /// Fetches the schema document at uri through loader and compiles it.
  static util::Result<Schema> Load(const std::string& uri, const Loader& loader);

  /// Checks a document. The failures come in a fixed order: per value, the type, the enum,
  /// the rules of its kind (an object's members and an array's items in their own order),
  /// then allOf, anyOf, oneOf and not. An error means the check itself could not run (the
  /// document nests deeper than kMaxNestingDepth, or the schema recurses without end).
  [[nodiscard]] util::Result<std::vector<Failure>> Validate(const nlohmann::json& document) const;

  struct Compiled;

 private:
  explicit Schema(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace orvo::validator
