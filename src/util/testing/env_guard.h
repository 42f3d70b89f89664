// EnvGuard: environment variables changed for one test and put back as they were (set, or
// unset) when the guard goes; a change of TZ, either way, takes effect at once (tzset). The
// environment is the process's own: while a guard lives, no other thread of the test may
// read or change it. One guard belongs to one thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::util::test_support {

class EnvGuard {
 public:
  /// Keeps `names` as they are now, whatever the test then does to them.
  explicit EnvGuard(const std::vector<std::string>& names = {});
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  /// setenv(3) after keeping the variable's present state.
  void Set(const std::string& name, const std::string& value);
  /// unsetenv(3) after keeping the variable's present state.
  void Unset(const std::string& name);

 private:
  void Keep(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orvo::util::test_support
