/*
 * Gives the less common element kinds their text, JSON and equality. Each Equals first narrows the
 * other object to its own class through one shared cast helper and compares fields only when that
 * succeeds, so objects of different kinds are unequal rather than an error. Binary data is written
 * as hex in plain text and as Base64 in JSON.
 */
#include "kesh/element_kinds.h"

#include "util/base/format.h"

namespace orvo::kesh {
namespace {

// Packs three bytes into 24 bits and writes them as four 6-bit indexes. A rest of one or two bytes
// is padded with '=': "f" (0x66) gives indexes 25 and 32, so "Zg==".
std::string Base64(const std::string& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for data shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // Without the casts to unsigned char, a byte above 0x7F could be sign-extended and spoil the
    // bits of its neighbours.
    const unsigned n = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const unsigned n = static_cast<unsigned char>(data[i]) << 16 |
                       (two ? static_cast<unsigned char>(data[i + 1]) << 8 : 0u);
    out += kAlphabet[n >> 18];
    out += kAlphabet[n >> 12 & 63];
    out += two ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

template <class T>
const T* Same(const util::Object& other) {
  return dynamic_cast<const T*>(&other);
}

}  // namespace

std::string Binary::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : data_) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "{" + std::to_string(subtype_) + " " + hex + "}";
}

std::string Binary::JsonText() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits with a leading zero: subtype 5 gives "05" here, but a decimal "5" in String.
  const char type[] = {kDigits[subtype_ >> 4], kDigits[subtype_ & 15], '\0'};
  return "{\"$binary\":\"" + Base64(data_) + "\",\"$type\":\"" + type + "\"}";
}

bool Binary::Equals(const util::Object& other) const {
  const auto* o = Same<Binary>(other);
  return o != nullptr && o->subtype_ == subtype_ && o->data_ == data_;
}

bool Regex::Equals(const util::Object& other) const {
  const auto* o = Same<Regex>(other);
  return o != nullptr && o->pattern_ == pattern_ && o->options_ == options_;
}

std::string JavaScript::String() const { return "{" + code_ + " " + (has_scope_ ? scope_.String() : "<nil>") + "}"; }

bool JavaScript::Equals(const util::Object& other) const {
  const auto* o = Same<JavaScript>(other);
  // has_scope_ is compared as well, so code with an empty scope differs from code without one.
  return o != nullptr && o->code_ == code_ && o->has_scope_ == has_scope_ && o->scope_ == scope_;
}

bool Symbol::Equals(const util::Object& other) const {
  const auto* o = Same<Symbol>(other);
  return o != nullptr && o->text_ == text_;
}

bool DbPointer::Equals(const util::Object& other) const {
  const auto* o = Same<DbPointer>(other);
  return o != nullptr && o->ns_ == ns_ && o->id_.Equals(id_);
}

}  // namespace orvo::kesh
