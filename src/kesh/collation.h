// Collation: the driver's collation record, the nine settings of an index's string
// comparison in their fixed order. A plain value; use from one thread at a time while it
// changes.
#pragma once

#include <string>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::kesh {

struct Collation {
  std::string locale;
  bool case_level = false;
  std::string case_first;
  std::int64_t strength = 0;
  bool numeric_ordering = false;
  std::string alternate;
  std::string max_variable;
  bool normalization = false;
  bool backwards = false;

  /// The text of a held collation: "&{" the nine values in order, blank-separated, "}".
  std::string String() const;
  /// The JSON object of the nine settings under the record's field names ("Locale", ...).
  std::string JsonText() const;
  /// The nine settings under the document keys "locale", "caseLevel", ... (strength as
  /// the native int).
  util::TextMap ToMap() const;

  friend bool operator==(const Collation&, const Collation&) = default;
};

/// Fills a collation from a generic JSON object (numbers as float64): keys match the
/// document keys or field names ignoring case, unknown keys are ignored, null leaves a
/// setting as it is. A value of the wrong kind, or a strength that is no integer, is an
/// error naming the key.
util::Result<Collation> CollationFromMap(const util::TextMap& m);

}  // namespace orvo::kesh
