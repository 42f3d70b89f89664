// Path walk steps: what the walks that resolve a path one name at a time, by descriptor and
// following each symbolic link themselves (checked_program.cc, read_identity.cc), share: the
// names still to walk, kept as a stack, and the walked path of a "..". Internal to util.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::util {

/// As many symbolic links as the kernel follows in one look-up.
inline constexpr int kMaxLinksPerLookup = 40;

/// Pushes the names of `path` onto `todo` last first, so that the next name to walk is at
/// the back; empty names (of "//" or a leading or trailing "/") are left out.
void PushPathNames(std::string_view path, std::vector<std::string>& todo);

/// The walked path above `at`, where "" stands for / (so the parent of "/a" and of "" is "").
std::string WalkedParent(const std::string& at);

}  // namespace orvo::util
