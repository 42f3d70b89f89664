/*
 * Keeps one process-wide map from name to resetter; registering, copying out and clearing each
 * take the same mutex, so they may be called from different threads.
 */
#include "reset/reset.h"

#include <mutex>

namespace orvo::reset {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, Resetter> resetters;
};

Registry& TheRegistry() {
  // Allocated on first use and not deleted, so code that runs during static destruction can still
  // reach it.
  static Registry& registry = *new Registry;
  return registry;
}

}  // namespace

void Register(const std::string& package_name, Resetter resetter) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (r.resetters.contains(package_name)) {
    util::Errorf(nullptr, nullptr, "Attempting to register two resetters.  The second one will take precedence");
  }
  r.resetters[package_name] = std::move(resetter);
}

std::map<std::string, Resetter> Resetters() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  return r.resetters;
}

void Clear() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.resetters.clear();
}

}  // namespace orvo::reset
