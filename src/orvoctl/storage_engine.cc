#include "orvoctl/storage_engine.h"

#include "kesh/codec.h"
#include "util/base/format.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/nested.h"

namespace orvo::orvoctl {

using util::Errorf;

util::Result<std::string> OnDiskStorageEngine(const std::string& dbpath, const util::DvtContext* ctx) {
  // A relative data directory would be looked up from wherever the tool was started.
  if (dbpath.empty() || dbpath[0] != '/') {
    return {"", Errorf(ctx, nullptr, "Refusing to read storage.bson under the dbPath %v: it is not an absolute path",
                       util::Quote(dbpath))};
  }
  const std::string path = util::JoinPath({dbpath, "storage.bson"});
  auto [exists, exists_err] = util::FileExistsForReading(path, ctx);
  if (exists_err) return {"", Errorf(ctx, exists_err, "Error determining if %v exists", path)};
  if (!exists) return {"", nullptr};

  // The server's account writes the data directory: a link it plants is not followed, the
  // file is read with that account's rights, and the largest document bounds what is read.
  auto [bytes, read_err] = util::ReadBoundedFile(path, kesh::kMaxDocumentSize, util::FinalLink::kRefuse, ctx);
  if (read_err) return {"", Errorf(ctx, read_err, "Error reading %v", path)};

  auto [doc, decode_err] = kesh::Decode(bytes);
  if (decode_err) return {"", Errorf(ctx, decode_err, "Error unmarshalling %v into bson", path)};

  // Nothing else of the record goes into a message: only the engine's name is taken from it.
  const util::Value tree(std::make_shared<util::TextMap>(std::move(doc)));
  if (!util::MapHasNestedKey(tree, "storage.engine")) return {"", nullptr};
  auto [engine, field_err] = util::GetNestedValue(tree, "storage.engine", nullptr);
  if (field_err) return {"", Errorf(ctx, field_err, "Error reading storage.engine from %v", path)};
  if (engine.IsNull()) return {"", nullptr};
  if (const std::string* text = engine.AsString()) return {*text, nullptr};
  return {"", Errorf(ctx,
                     util::NewError(util::Sprintf(
                         "Expected key storage.engine to have string value, not a value of type %T", engine)),
                     "Error reading storage.engine from %v", path)};
}

}  // namespace orvo::orvoctl
