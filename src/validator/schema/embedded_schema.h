// The cluster-configuration schema embedded in the program, stored gzip-compressed and
// expanded on every call. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::validator::schema {

/// The expanded cluster-configuration schema (JSON bytes).
/// Fails only as ExpandGzip does.
util::Result<std::string> clusterconfigSchemaStr();

/// Expands gzip data. Data that does not begin as a valid gzip stream fails with
/// "Decompression failed: " and the reason; a fault later in the stream is not reported,
/// and the bytes expanded up to it are returned.
util::Result<std::string> ExpandGzip(std::string_view compressed);

}  // namespace orvo::validator::schema
