/*
 * Registers the embedded schema's expander itself, so nothing is decompressed until the entry is
 * called.
 */
#include "validator/schema/schema_assets.h"

#include "validator/schema/embedded_schema.h"

namespace orvo::validator::schema {

SchemaAssets NewSchemaAssets() {
  SchemaAssets assets;
  assets.emplace(kClusterConfigSchemaName, clusterconfigSchemaStr);
  return assets;
}

}  // namespace orvo::validator::schema
