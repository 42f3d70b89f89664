// MinKey and MaxKey: the binary document format's markers that sort below and above every
// other value. Each kind has one value; its text is "MinKey" or "MaxKey" and its JSON form
// {"$minKey":1} or {"$maxKey":1}. Immutable; safe to share between threads.
#pragma once

#include <string>

#include "util/base/value.h"

namespace orvo::kesh {

class MinKey : public util::Object {
 public:
  util::Kind kind() const override { return util::Kind::kInt64; }
  std::string TypeName() const override { return "kesh.MinKey"; }
  std::string String() const override { return "MinKey"; }
  std::string DebugString() const override { return "kesh.MinKey"; }
  std::string JsonText() const override { return "{\"$minKey\":1}"; }
  bool Equals(const util::Object& other) const override { return dynamic_cast<const MinKey*>(&other) != nullptr; }
  int Compare(const util::Object& other) const override { return Equals(other) ? 0 : -1; }
};

class MaxKey : public util::Object {
 public:
  util::Kind kind() const override { return util::Kind::kInt64; }
  std::string TypeName() const override { return "kesh.MaxKey"; }
  std::string String() const override { return "MaxKey"; }
  std::string DebugString() const override { return "kesh.MaxKey"; }
  std::string JsonText() const override { return "{\"$maxKey\":1}"; }
  bool Equals(const util::Object& other) const override { return dynamic_cast<const MaxKey*>(&other) != nullptr; }
  int Compare(const util::Object& other) const override { return Equals(other) ? 0 : 1; }
};

}  // namespace orvo::kesh
