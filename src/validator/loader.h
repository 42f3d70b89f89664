// Loader: where the validator fetches schema documents that a "$ref" names by URI. It is
// the seam through which the outside world enters the validator; tests supply their own.
// Implementations must allow concurrent calls to Load from several threads.
#pragma once

#include <cstddef>
#include <string>

#include "util/base/error.h"

namespace orvo::validator {

class Loader {
 public:
  virtual ~Loader() = default;
  /// The bytes of the document at uri (a URI without fragment), or an error.
  virtual util::Result<std::string> Load(const std::string& uri) const = 0;
};

/// The most bytes a schema file may have; the program's own are tens of KiB.
inline constexpr std::size_t kMaxSchemaFileBytes = std::size_t{4} << 20;

/// Reads "file://" URIs from the local file system (the text after "file://" is the
/// absolute path, unescaped) through the bounded reader (bounded_read.h: a regular file of
/// at most kMaxSchemaFileBytes); refuses every other scheme.
class FileLoader final : public Loader {
 public:
  util::Result<std::string> Load(const std::string& uri) const override;
};

}  // namespace orvo::validator
