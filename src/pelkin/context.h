// Context: named values that a log record or an operation context carries. Not
// synchronised: one task changes it at a time; concurrent readers are fine once it is
// no longer changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/base/value.h"

namespace orvo::pelkin {

class Context {
 public:
  /// Sets the name's value, replacing any earlier one.
  void Add(const std::string& name, util::Value value) { fields_[name] = std::move(value); }
  /// The value and whether the name is present.
  std::pair<util::Value, bool> Get(const std::string& name) const;
  /// Every name once.
  std::vector<std::string> Keys() const;
  std::int64_t Len() const { return static_cast<std::int64_t>(fields_.size()); }
  /// Removing an absent name does nothing.
  void Remove(const std::string& name) { fields_.erase(name); }

 private:
  std::map<std::string, util::Value> fields_;
};

}  // namespace orvo::pelkin
