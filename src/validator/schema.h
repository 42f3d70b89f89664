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
#include "util/base/json.h"
#include "util/base/value.h"
#include "validator/loader.h"

namespace orvo::validator {

/// How deep schema applications may nest while one document is checked: every level of the
/// document may pass through a few combinators and references. Deeper checks end with an
/// error, well inside the stack of every build, sanitizers included. (A schema applied to the
/// value it is already being applied to ends at once, as a check without end.)
inline constexpr std::size_t kMaxCheckDepth = 2 * util::kMaxJsonDepth;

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
  /// nested deeper than util::kMaxJsonDepth.
  static util::Result<Schema> Compile(const nlohmann::json& schema, const Loader* loader = nullptr,
                                      const std::string& base_uri = "");

  /// Fetches the schema document at uri through loader and compiles it.
  static util::Result<Schema> Load(const std::string& uri, const Loader& loader);

  /// Checks a document. The failures come in a fixed order: per value, the type, the enum,
  /// the rules of its kind (an object's members and an array's items in their own order),
  /// then allOf, anyOf, oneOf and not. An error means the check itself could not run (the
  /// document nests deeper than util::kMaxJsonDepth, the schema applies itself without end, or
  /// applications nest deeper than kMaxCheckDepth).
  /// Numbers count by value alone, however they were written or stored (1.0 is the integer
  /// 1, and is a multiple of 1 exactly as 1 is).
  [[nodiscard]] util::Result<std::vector<Failure>> Validate(const nlohmann::json& document) const;

  /// The same check of a generic tree, with the same failures, order and errors as for the
  /// nlohmann tree of the same values: util::ParseJson's tree of a text is checked as
  /// ParseJson's tree of that text is, save that integers beyond 2^53, which the generic
  /// reader rounds to float64, are checked as rounded. Integer kinds and float32 count as
  /// numbers; any-keyed maps and objects match no type.
  [[nodiscard]] util::Result<std::vector<Failure>> Validate(const util::Value& document) const;

  struct Compiled;

 private:
  explicit Schema(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace orvo::validator
