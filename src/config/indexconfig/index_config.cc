/*
 * Moves an index entry between the decoded value tree, the index document and text. Decoding walks
 * the record's field list for the plain members and then treats the collation apart, because the
 * driver's own parser builds it. Rendering reads the members and changes nothing.
 */
#include "config/indexconfig/index_config.h"

#include <type_traits>

#include "util/base/format.h"
#include "util/base/json.h"

namespace orvo::config::indexconfig {

util::TextMap IndexConfig::ToMap() const {
  util::TextMap out{{"collectionName", CollectionName}, {"dbName", DbName}, {"rsName", RsName}};
  auto key = std::make_shared<util::List>();
  key->reserve(Key.size());
  for (const auto& k : Key) key->emplace_back(k);
  out["key"] = util::Value(std::move(key));
  if (Collation) out["collation"] = Collation->ToMap();
  // Shares the options map with this record, so a change made through either one shows in both.
  if (Options) out["options"] = util::Value(Options);
  return out;
}

bool IndexConfig::IsIncomplete() const {
  return CollectionName.empty() || DbName.empty() || RsName.empty() || Key.empty();
}

std::string IndexConfig::String() const {
  // Stands in for absent options, so null and empty both print as map[].
  const util::TextMap no_options;
  return util::Sprintf("IndexConfig{Key: %v ; Rs: %v ; Db: %v ; Collection: %v ; Collation: %v ; Options: %v}", Key,
                       RsName, DbName, CollectionName, Collation, Options ? *Options : no_options);
}

// Fields are stored as they are read, so after an error the output may be partly filled.
util::Error DvtFromValue(const util::Value& v, IndexConfig* out) {
  using util::FindKey;
  const util::TextMap* m = v.AsTextMap();
  if (m == nullptr) return util::CannotUnmarshal(v, "", "indexconfig.IndexConfig");
  util::Error err;
  // The walk cannot be broken off; once an error is set, the remaining fields return at once and
  // the first error survives. A missing key leaves its member as it was.
  util::ForEachField<IndexConfig>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(out->*f.member)>;
    if constexpr (!std::is_same_v<F, std::shared_ptr<kesh::Collation>>) {
      if (err) return;
      if (const util::Value* e = FindKey(*m, f.json)) {
        err = util::FromValue(*e, &(out->*f.member), "IndexConfig." + std::string(f.name));
      }
    }
  });
  if (err) return err;
  const util::Value* c = FindKey(*m, "collation");
  // An absent or null collation is no error and leaves the member untouched.
  if (c == nullptr || c->IsNull()) return nullptr;
  const util::TextMap* cm = c->AsTextMap();
  if (cm == nullptr) return util::CannotUnmarshal(*c, "IndexConfig.collation", "kesh.Collation");
  auto [collation, cerr] = kesh::CollationFromMap(*cm);
  if (cerr) return cerr;
  out->Collation = std::make_shared<kesh::Collation>(collation);
  return nullptr;
}

void DvtAppendJson(std::string& out, const IndexConfig& ic) {
  util::Error ignored;  // the document's values are plain JSON values and always encode
  out += "{\"Key\":";
  util::AppendJsonOf(out, ic.Key, util::Secrets::kMasked, &ignored);
  out += ",\"RsName\":" + util::JsonQuote(ic.RsName);
  out += ",\"DbName\":" + util::JsonQuote(ic.DbName);
  out += ",\"CollectionName\":" + util::JsonQuote(ic.CollectionName);
  if (ic.Collation) out += ",\"collation\":" + ic.Collation->JsonText();
  // Tests the pointer, not the size: an empty options map is still written.
  if (ic.Options) {
    out += ",\"options\":";
    util::AppendJsonOf(out, ic.Options, util::Secrets::kMasked, &ignored);
  }
  out += '}';
}

}  // namespace orvo::config::indexconfig
