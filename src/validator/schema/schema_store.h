// The schema store's start-up preparation: the schema files are written into a fresh
// temporary directory, the cluster-configuration schema is loaded from there by file URI,
// and the directory is removed. The loaded schema is kept process-wide: installed once at
// start-up, before any task starts, and only read afterwards (reads are safe from any thread).
#pragma once

#include <string>

#include "util/base/error.h"
#include "validator/schema.h"
#include "validator/schema/schema_assets.h"

namespace orvo::validator::schema {

/// The placeholder in schema files that stands for the temporary directory's path.
inline constexpr const char* kSchemaTmpDirVar = "$SCHEMA_TMP_DIR";
/// The start of the temporary directory's name.
inline constexpr const char* kSchemaTmpDirPrefix = "orvodb_vkq_drovant_config_schemas";

/// The system's temporary directory: $TMPDIR when set and not empty, else "/tmp".
std::string SystemTempDir();

/// Writes every asset into dir (the path followed by the asset's name), with the
/// placeholder replaced by dir, mode 0400 (util's WriteSecretFile). An asset whose bytes cannot be made fails with
/// that error as it is; a failed write with "Error while writing out schema %v : %v\n".
util::Error WriteSchemaAssets(const SchemaAssets& assets, const std::string& dir);

/// `loadSchema`: loads dir/name through the validator's file loader by its file URI.
/// Fails with "Error while reading schema %v : %v" (the URI and the cause).
util::Result<Schema> loadSchema(const std::string& name, const std::string& dir);

/// The whole preparation under temp_root: make the directory (failure: "Failed to create a
/// temporary directory for config schemas: %v\n"), write the assets, load
/// "clusterconfig.json", and remove the directory on every way out. The error texts are
/// what start-up prints on standard error before it ends with status 2.
util::Result<Schema> PrepareClusterConfigSchema(const SchemaAssets& assets, const std::string& temp_root);

/// Installs the prepared schema as `clusterConfigSchema`. Call once, at start-up.
void InstallClusterConfigSchema(Schema schema);

/// `clusterConfigSchema`, or null before InstallClusterConfigSchema.
const Schema* ClusterConfigSchema();

}  // namespace orvo::validator::schema
