/*
 * Converts 12-byte object ids to and from hexadecimal text and compares them. Parsing validates
 * the whole text before decoding a digit, so a bad text yields an error with a zero id beside it,
 * never a partly filled one.
 */
#include "kesh/object_id.h"

#include "util/base/format.h"

namespace orvo::kesh {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ObjectId::IsValidHex(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

util::Result<ObjectId> ObjectId::FromHex(std::string_view text) {
  if (!IsValidHex(text)) {
    return {ObjectId(), util::NewError(util::Sprintf("invalid object id text %s", util::Quote(text)))};
  }
  Bytes b{};
  for (size_t i = 0; i < b.size(); ++i) {
    // Two digits make one byte, high half first: "7f" gives 7 << 4 | 15 = 127. The check above
    // rules out HexDigit's -1 here.
    b[i] = static_cast<std::uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  }
  return {ObjectId(b), nullptr};
}

std::string ObjectId::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(24);
  for (std::uint8_t x : bytes_) {
    out += kDigits[x >> 4];
    out += kDigits[x & 15];
  }
  return out;
}

std::string ObjectId::DebugString() const { return "kesh.ObjectId(\"" + Hex() + "\")"; }

bool ObjectId::Equals(const util::Object& other) const {
  const auto* o = dynamic_cast<const ObjectId*>(&other);
  return o != nullptr && o->bytes_ == bytes_;
}

int ObjectId::Compare(const util::Object& other) const {
  const auto* o = dynamic_cast<const ObjectId*>(&other);
  if (o == nullptr) return Object::Compare(other);
  // Bytes compare as unsigned numbers from the first on, which is also the order of the Hex texts.
  return bytes_ < o->bytes_ ? -1 : (o->bytes_ < bytes_ ? 1 : 0);
}

}  // namespace orvo::kesh
