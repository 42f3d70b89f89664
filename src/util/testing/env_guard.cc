#include "util/testing/env_guard.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>

namespace orvo::util::test_support {
namespace {

// The C library reads TZ once unless told again; local time must follow the guard.
void Changed(const std::string& name) {
  if (name == "TZ") ::tzset();
}

}  // namespace

EnvGuard::EnvGuard(const std::vector<std::string>& names) {
  for (const std::string& name : names) Keep(name);
}

EnvGuard::~EnvGuard() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const auto& [name, value] = *it;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    Changed(name);
  }
}

void EnvGuard::Set(const std::string& name, const std::string& value) {
  Keep(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  Changed(name);
}

void EnvGuard::Unset(const std::string& name) {
  Keep(name);
  ::unsetenv(name.c_str());
  Changed(name);
}

// Only the state before the guard's first change counts.
void EnvGuard::Keep(const std::string& name) {
  if (std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; })) return;
  const char* value = ::getenv(name.c_str());
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace orvo::util::test_support
