/*
 * Equality and order of timestamps by their signed 64-bit value; another type is unequal, and its
 * order is left to the base class.
 */
#include "kesh/timestamp.h"

namespace orvo::kesh {

bool Timestamp::Equals(const util::Object& other) const {
  const auto* o = dynamic_cast<const Timestamp*>(&other);
  return o != nullptr && o->value_ == value_;
}

int Timestamp::Compare(const util::Object& other) const {
  const auto* o = dynamic_cast<const Timestamp*>(&other);
  if (o == nullptr) return Object::Compare(other);
  return value_ < o->value_ ? -1 : (value_ > o->value_ ? 1 : 0);
}

}  // namespace orvo::kesh
