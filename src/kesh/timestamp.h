// Timestamp: the binary document format's internal timestamp, a named 64-bit value whose
// high 32 bits count seconds and whose low 32 bits count operations within the second.
// Its text and JSON forms are the 64-bit value in decimal. Immutable; safe to share.
#pragma once

#include <cstdint>
#include <string>

#include "util/base/value.h"

namespace orvo::kesh {

class Timestamp : public util::Object {
 public:
  explicit Timestamp(std::int64_t value = 0) : value_(value) {}
  static Timestamp FromParts(std::uint32_t seconds, std::uint32_t increment) {
    return Timestamp(static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) << 32 | increment));
  }

  std::int64_t value() const { return value_; }
  std::uint32_t seconds() const { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value_) >> 32); }
  std::uint32_t increment() const { return static_cast<std::uint32_t>(value_); }

  util::Kind kind() const override { return util::Kind::kInt64; }
  std::string TypeName() const override { return "kesh.Timestamp"; }
  std::string String() const override { return std::to_string(value_); }
  std::string DebugString() const override { return String(); }
  std::string JsonText() const override { return String(); }
  bool Equals(const util::Object& other) const override;
  int Compare(const util::Object& other) const override;
  bool IsZero() const override { return value_ == 0; }

 private:
  std::int64_t value_;
};

}  // namespace orvo::kesh
