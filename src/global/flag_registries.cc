/*
 * Defines five optional maps that start out absent, and the reset step that gives each of them a
 * new empty map.
 */
#include "global/flag_registries.h"

namespace orvo::global {

std::optional<std::map<std::string, std::shared_ptr<bool>>> BoolFlagNamed;
std::optional<std::map<std::string, std::shared_ptr<int>>> IntFlagNamed;
std::optional<std::map<std::string, std::shared_ptr<std::int64_t>>> Int64FlagNamed;
std::optional<std::map<std::string, std::shared_ptr<std::string>>> StringFlagNamed;
std::optional<std::map<std::string, std::shared_ptr<double>>> Float64FlagNamed;

util::Error FlagOrFileReset(reset::TestHandle*, util::DvtContext*) {
  // Any map already there is destroyed first; a value whose shared_ptr is also held elsewhere
  // lives on.
  BoolFlagNamed.emplace();
  IntFlagNamed.emplace();
  Int64FlagNamed.emplace();
  StringFlagNamed.emplace();
  Float64FlagNamed.emplace();
  return nullptr;
}

}  // namespace orvo::global
