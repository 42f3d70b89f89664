// SchemaAssets: the table of schema files the program carries, by file name ("/" first),
// each with the operation that gives its bytes. Built once at start-up, then only read;
// reading from several threads is safe.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "util/base/error.h"

namespace orvo::validator::schema {

using SchemaAssets = std::map<std::string, std::function<util::Result<std::string>()>>;

/// The name under which the cluster-configuration schema is registered.
inline constexpr const char* kClusterConfigSchemaName = "/clusterconfig.json";

/// The program's `schemaAssets`: "/clusterconfig.json" from `clusterconfigSchemaStr`.
SchemaAssets NewSchemaAssets();

}  // namespace orvo::validator::schema
