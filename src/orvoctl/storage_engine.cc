#include "orvoctl/storage_engine.h"

#include "kesh/codec.h"
#include "util/files.h"
#include "util/nested.h"

namespace orvo::orvoctl {

using util::Errorf;

util::Result<std::string> OnDiskStorageEngine(const std::string& dbpath, const util::DvtContext* ctx) {
  const std::string path = util::JoinPath({dbpath, "storage.bson"});
  auto [exists, exists_err] = util::FileExists(path, ctx);
  if (exists_err) return {"", Errorf(ctx, exists_err, "Error determining if %v exists", path)};
  if (!exists) return {"", nullptr};

  auto [file, open_err] = util::Open(path, ctx);
  if (open_err) return {"", Errorf(ctx, open_err, "Error reading %v", path)};
  // One byte past the largest document is enough for the decoder to refuse an oversized
  // file, and keeps a huge file (or /dev/zero) out of memory.
  auto [bytes, read_err] = util::ReadAtMost(file, kesh::kMaxDocumentSize + 1);
  if (read_err) return {"", Errorf(ctx, read_err, "Error reading %v", path)};

  auto [doc, decode_err] = kesh::Decode(bytes);
  if (decode_err) return {"", Errorf(ctx, decode_err, "Error unmarshalling %v into bson", path)};

  auto [engine, missing, field_err] = util::StringField(doc, "storage.engine", ctx);
  if (field_err) return {"", Errorf(ctx, field_err, "Error reading storage.engine from %v", path)};
  if (missing) return {"", nullptr};
  return {std::move(engine), nullptr};
}

}  // namespace orvo::orvoctl
