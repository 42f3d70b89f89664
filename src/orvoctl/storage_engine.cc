#include "orvoctl/storage_engine.h"

#include "kesh/codec.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/nested.h"

namespace orvo::orvoctl {

using util::Errorf;

util::Result<std::string> OnDiskStorageEngine(const std::string& dbpath, const util::DvtContext* ctx) {
  const std::string path = util::JoinPath({dbpath, "storage.bson"});
  auto [exists, exists_err] = util::FileExists(path, ctx);
  if (exists_err) return {"", Errorf(ctx, exists_err, "Error determining if %v exists", path)};
  if (!exists) return {"", nullptr};

  // The server's account writes the data directory: a link it plants is not followed, and
  // the largest document bounds what is read.
  auto [bytes, read_err] = util::ReadBoundedFile(path, kesh::kMaxDocumentSize, util::FinalLink::kRefuse, ctx);
  if (read_err) return {"", Errorf(ctx, read_err, "Error reading %v", path)};

  auto [doc, decode_err] = kesh::Decode(bytes);
  if (decode_err) return {"", Errorf(ctx, decode_err, "Error unmarshalling %v into bson", path)};

  auto [engine, missing, field_err] = util::StringField(doc, "storage.engine", ctx);
  if (field_err) return {"", Errorf(ctx, field_err, "Error reading storage.engine from %v", path)};
  if (missing) return {"", nullptr};
  return {std::move(engine), nullptr};
}

}  // namespace orvo::orvoctl
