#include "validator/schema/schema_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "validator/loader.h"

namespace orvo::validator::schema {
namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

util::Error WriteReadOnlyFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0400);
  if (fd < 0) return util::OsErr("open", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return util::OsErr("write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return util::OsErr("close", path, errno);
  return nullptr;
}

// Removes the directory with everything in it when the preparation ends, however it ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string dir) : dir_(std::move(dir)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string dir_;
};

std::atomic<const Schema*>& InstalledSchema() {
  static auto& installed = *new std::atomic<const Schema*>(nullptr);
  return installed;
}

}  // namespace

std::string SystemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

util::Error WriteSchemaAssets(const SchemaAssets& assets, const std::string& dir) {
  for (const auto& [name, bytes_of] : assets) {
    auto [bytes, err] = bytes_of();
    if (err) return err;
    const std::string path = dir + name;
    if (auto werr = WriteReadOnlyFile(path, ReplaceAll(std::move(bytes), kSchemaTmpDirVar, dir))) {
      return util::NewError("Error while writing out schema " + path + " : " + werr.Text() + "\n");
    }
  }
  return nullptr;
}

util::Result<Schema> loadSchema(const std::string& name, const std::string& dir) {
  const std::string uri = "file://" + dir + "/" + name;
  auto [schema, err] = Schema::Load(uri, FileLoader());
  if (err) return {Schema(), util::NewError("Error while reading schema " + uri + " : " + err.Text())};
  return {std::move(schema), nullptr};
}

util::Result<Schema> PrepareClusterConfigSchema(const SchemaAssets& assets, const std::string& temp_root) {
  const std::string pattern = temp_root + "/" + kSchemaTmpDirPrefix + "XXXXXX";
  std::string tmpl = pattern;
  if (::mkdtemp(tmpl.data()) == nullptr) {
    const util::Error cause = util::OsErr("mkdtemp", pattern, errno);
    return {Schema(),
            util::NewError("Failed to create a temporary directory for config schemas: " + cause.Text() + "\n")};
  }
  const std::string dir = tmpl;
  RemoveOnExit cleanup(dir);
  if (auto err = WriteSchemaAssets(assets, dir)) return {Schema(), err};
  return loadSchema("clusterconfig.json", dir);
}

void InstallClusterConfigSchema(Schema schema) {
  InstalledSchema().store(new Schema(std::move(schema)), std::memory_order_release);
}

const Schema* ClusterConfigSchema() { return InstalledSchema().load(std::memory_order_acquire); }

}  // namespace orvo::validator::schema
