// WriteAll: the one loop that writes bytes to a descriptor, continuing a short write and
// retrying an interrupted one. No state; any thread may call it (the descriptor's own
// rules hold).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::util {

/// Writes every byte of data to fd. The count is what was written, all of data on success;
/// a failure is an OsError "write" naming `name` (EIO for a write that wrote nothing).
[[nodiscard]] Result<std::size_t> WriteAll(int fd, std::string_view data, const std::string& name);

}  // namespace orvo::util
