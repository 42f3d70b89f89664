// IndexConfig: an index that the deployment wants on one collection of one replica set's
// database, as the cluster configuration document lists it under "indexConfigs", with its
// rendering as the index document. Plain value; read from any thread while nobody
// changes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kesh/collation.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"

namespace orvo::config::indexconfig {

struct IndexConfig {
  /// One inner list per indexed field: its name, then its direction or index kind.
  std::vector<util::List> Key;
  std::string RsName;
  std::string DbName;
  std::string CollectionName;
  std::shared_ptr<kesh::Collation> Collation;
  std::shared_ptr<util::TextMap> Options;

  /// The index document: the three names and the key list (itself) always, the nine
  /// collation settings and the options map (itself) when present.
  util::TextMap ToMap() const;
  /// A name is empty or the key list has no entries.
  bool IsIncomplete() const;
  std::string String() const;
};
// clang-format off
DVT_RECORD(IndexConfig, "indexconfig.IndexConfig",
           DVT_FIELD(Key, "Key", 0),
           DVT_FIELD(RsName, "RsName", 0),
           DVT_FIELD(DbName, "DbName", 0),
           DVT_FIELD(CollectionName, "CollectionName", 0),
           DVT_FIELD(Collation, "collation", util::kOmitEmpty),
           DVT_FIELD(Options, "options", util::kOmitEmpty))
// clang-format on

// The document form: keys match the field names ignoring case on reading ("key",
// "rsName", ...), and are written under the field names; the collation is the driver's.
util::Error DvtFromValue(const util::Value& v, IndexConfig* out);
void DvtAppendJson(std::string& out, const IndexConfig& ic);

}  // namespace orvo::config::indexconfig
