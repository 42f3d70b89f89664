/*
 * Compares, prints and parses dotted release versions held as lists of integers. Parsing splits
 * the text at its dots and stops at the first bad piece; comparison pads copies, so the versions
 * themselves never change.
 */
#include "util/distros/version.h"

#include "util/convert.h"

namespace orvo::util::distros {
namespace {

std::vector<std::int64_t> AppendZeroesToIntSlice(std::vector<std::int64_t> list, std::size_t count) {
  list.insert(list.end(), count, 0);
  return list;
}

}  // namespace

int Version::Compare(const Version& other) const {
  // Being the larger size, n keeps both unsigned subtractions below from wrapping. For 14.4.1
  // against 14.4 the second list becomes 14, 4, 0 and the third part decides: 1.
  const std::size_t n = std::max(parts_.size(), other.parts_.size());
  const auto mine = AppendZeroesToIntSlice(parts_, n - parts_.size());
  const auto theirs = AppendZeroesToIntSlice(other.parts_, n - other.parts_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (mine[i] < theirs[i]) return -1;
    if (mine[i] > theirs[i]) return 1;
  }
  return 0;
}

std::string Version::String() const {
  std::string out;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (i) out += '.';
    // Leading zeros are lost in parsing, so "14.04" comes back as "14.4".
    out += std::to_string(parts_[i]);
  }
  return out;
}

Version NewVersion(std::vector<std::int64_t> parts) { return Version(std::move(parts)); }

Result<Version> NewVersionFromStr(std::string_view text, const DvtContext* ctx) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start,
                                               dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto [n, err] = ParseInt10(piece);
    if (err) {
      return {Version(), Errorf(ctx, err, "Error converting %v part of version %v to an int", std::string(piece),
                                std::string(text))};
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    // At most text.size(), which substr accepts: "7." yields a last, empty piece that ParseInt10
    // rejects.
    start = dot + 1;
  }
  return {Version(std::move(parts)), nullptr};
}

}  // namespace orvo::util::distros
