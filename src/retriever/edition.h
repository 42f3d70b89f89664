// Edition: the opaque tag of one read of a document source, handed back to the source on the
// next read so that it can skip an unchanged document. A file source makes points in time, a
// URL source entity tags; each kind treats an edition of the other kind as none. Editions are
// plain values: copy them freely and read them from any number of threads.
#pragma once

#include <string>
#include <variant>

#include "util/base/clock.h"

namespace orvo::retriever {

class Edition {
 public:
  /// No edition.
  Edition() = default;
  static Edition Time(util::TimePoint t) { return Edition(Kind(t)); }
  static Edition Tag(std::string tag) { return Edition(Kind(std::move(tag))); }

  bool IsNone() const { return std::holds_alternative<std::monostate>(value_); }
  /// The time of a file source's edition; nullptr for any other kind.
  const util::TimePoint* AsTime() const { return std::get_if<util::TimePoint>(&value_); }
  /// The entity tag of a URL source's edition (possibly empty); nullptr for any other kind.
  const std::string* AsTag() const { return std::get_if<std::string>(&value_); }

  /// "<nil>"; a time as "2006-01-02 15:04:05.123456789 +0100 CET" in the local zone; a tag
  /// as it is.
  std::string String() const;

  friend bool operator==(const Edition&, const Edition&) = default;

 private:
  using Kind = std::variant<std::monostate, util::TimePoint, std::string>;
  explicit Edition(Kind value) : value_(std::move(value)) {}
  Kind value_;
};

}  // namespace orvo::retriever
