/*
 * Turns schema assets into one compiled schema and keeps it for the process.
 * PrepareClusterConfigSchema makes a directory, WriteSchemaAssets fills it with the placeholder
 * expanded, and loadSchema compiles from it by file URI, so references written with the
 * placeholder point into that directory. InstallClusterConfigSchema then publishes the result
 * through one atomic pointer, which ClusterConfigSchema reads and which is null until then.
 */
#include "validator/schema/schema_store.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/files.h"
#include "validator/loader.h"

namespace orvo::validator::schema {
namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // Resumes behind the inserted text, so a replacement that itself contains from is not expanded
  // again. from must not be empty, as it would match at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Removes the directory with everything in it when the preparation ends, however it ends.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string dir) : dir_(std::move(dir)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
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
    const std::string text = ReplaceAll(std::move(bytes), kSchemaTmpDirVar, dir);
    // A fresh file in a directory only this process may enter, removed straight after: a
    // replacement in one step (WriteFileAtomic) would protect nothing and sync for nothing.
    if (auto werr = util::WriteSecretFile(path, text, util::FileMode{0400}, nullptr)) {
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
  // Declared before the first write, so a half-written set is removed too. It runs after
  // loadSchema has built its result.
  RemoveOnExit cleanup(dir);
  if (auto err = WriteSchemaAssets(assets, dir)) return {Schema(), err};
  return loadSchema("clusterconfig.json", dir);
}

void InstallClusterConfigSchema(Schema schema) {
  // The heap copy is never freed, so a pointer from ClusterConfigSchema stays valid for the rest
  // of the process. The release pairs with the acquire there: a thread that sees the pointer sees
  // the finished Schema.
  InstalledSchema().store(new Schema(std::move(schema)), std::memory_order_release);
}

const Schema* ClusterConfigSchema() { return InstalledSchema().load(std::memory_order_acquire); }

}  // namespace orvo::validator::schema
