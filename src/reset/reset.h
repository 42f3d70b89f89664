// The registry of named test resetters: operations that bring a package's process-wide
// state back to its start, registered by packages at start-up for test harnesses. Nothing
// in the command runs them. Registration and lookup may come from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::reset {

/// The running test, as a test harness hands it to a resetter.
class TestHandle {
 public:
  virtual ~TestHandle() = default;
  /// Fails the running test at once with a message.
  virtual void Fatal(const std::string& message) = 0;
};

using Resetter = std::function<util::Error(TestHandle* test, util::DvtContext* ctx)>;

/// Records a resetter under a name; a second registration under a name already used logs
/// an error and replaces the first.
void Register(const std::string& package_name, Resetter resetter);

/// A copy of the registry, for harnesses and tests.
std::map<std::string, Resetter> Resetters();

/// Empties the registry (the package's start-up state).
void Clear();

}  // namespace orvo::reset
