#include "validator/loader.h"

#include "util/bounded_read.h"

namespace orvo::validator {

util::Result<std::string> FileLoader::Load(const std::string& uri) const {
  constexpr std::string_view kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) {
    return {"", util::NewError("cannot load " + uri + ": only file:// URIs are supported")};
  }
  const std::string path = uri.substr(kScheme.size());
  if (path.empty() || path[0] != '/') {
    return {"", util::NewError("cannot load " + uri + ": the path is not absolute")};
  }
  return util::ReadBoundedFile(path, kMaxSchemaFileBytes, util::FinalLink::kFollow, nullptr);
}

}  // namespace orvo::validator
