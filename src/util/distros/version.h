// Version: a Linux release version, a dotted list of integers compared part by part with
// missing parts counting as zero (7 equals 7.0.0). A plain value; copies may be used from
// any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::util::distros {

class Version {
 public:
  Version() = default;
  explicit Version(std::vector<std::int64_t> parts) : parts_(std::move(parts)) {}

  const std::vector<std::int64_t>& parts() const { return parts_; }

  bool Less(const Version& other) const { return Compare(other) < 0; }
  bool Greater(const Version& other) const { return Compare(other) > 0; }
  bool Equal(const Version& other) const { return Compare(other) == 0; }
  /// The parts in decimal joined by "."; "" for the empty version.
  std::string String() const;

 private:
  /// -1, 0 or 1 after padding a copy of the shorter list with zeros.
  int Compare(const Version& other) const;
  std::vector<std::int64_t> parts_;
};

Version NewVersion(std::vector<std::int64_t> parts);

/// Parses "7.2.1511": every dot-separated piece a signed decimal integer. The first piece
/// that does not parse (an empty one included) gives the logged error
/// "Error converting <piece> part of version <text> to an int".
[[nodiscard]] Result<Version> NewVersionFromStr(std::string_view text, const DvtContext* ctx);

}  // namespace orvo::util::distros
