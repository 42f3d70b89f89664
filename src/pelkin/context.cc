/*
 * Reads a context's named values without changing it.
 */
#include "pelkin/context.h"

namespace orvo::pelkin {

std::pair<util::Value, bool> Context::Get(const std::string& name) const {
  // A name stored with a null value still gives true; only an absent one gives false.
  auto it = fields_.find(name);
  if (it == fields_.end()) return {util::Value(), false};
  return {it->second, true};
}

std::vector<std::string> Context::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(fields_.size());
  for (const auto& [name, value] : fields_) keys.push_back(name);
  return keys;
}

}  // namespace orvo::pelkin
