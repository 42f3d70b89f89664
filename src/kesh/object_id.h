// ObjectId: the binary document format's 12-byte object identifier, as a kind of
// util::Value's object slot. Its text is 24 lowercase hexadecimal digits. Immutable; safe
// to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/value.h"

namespace orvo::kesh {

class ObjectId : public util::Object {
 public:
  using Bytes = std::array<std::uint8_t, 12>;

  ObjectId() : bytes_{} {}
  explicit ObjectId(const Bytes& bytes) : bytes_(bytes) {}

  /// Whether text is an object id's text: exactly 24 hexadecimal digits, either case.
  static bool IsValidHex(std::string_view text);
  /// The object id of a valid text (IsValidHex); an error naming the text otherwise.
  static util::Result<ObjectId> FromHex(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  /// The 24 lowercase hexadecimal digits.
  std::string Hex() const;

  util::Kind kind() const override { return util::Kind::kString; }
  std::string TypeName() const override { return "kesh.ObjectId"; }
  std::string String() const override { return Hex(); }
  std::string DebugString() const override;
  bool Equals(const util::Object& other) const override;
  int Compare(const util::Object& other) const override;
  bool IsZero() const override { return bytes_ == Bytes{}; }

 private:
  Bytes bytes_;
};

}  // namespace orvo::kesh
