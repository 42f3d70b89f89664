// libFuzzer entry: the whole read of the cluster configuration from the bytes of a file
// (parse, agent-version gate, schema check, decoding, checks, expansion, change guard), with
// this host's name, the resolver and the build choice faked. No crash and no hang (the
// run's time-out); no log line, echoed line or error shows a secret of the document.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/read_cluster_config.h"
#include "hosts/testing/table_resolver.h"
#include "pelkin/logger.h"
#include "util/base/json.h"
#include "util/drovant_logger.h"
#include "util/fuzz/scratch_file.h"
#include "util/fuzz/secrets.h"
#include "util/testing/log_capture.h"
#include "validator/schema/schema_assets.h"
#include "validator/schema/schema_store.h"

namespace {

using namespace orvo;

constexpr const char* kHost = "db1.example.com";
// The names the document may use, each on a machine of its own.
const std::map<std::string, std::vector<std::string>> kHosts = {
    {"db1.example.com", {"10.0.0.1"}}, {"db2.example.com", {"10.0.0.2"}}, {"db3.example.com", {"10.0.0.3"}}};

struct Fixture {
  hosts::test_support::TableResolver resolver{kHosts};
  config::ReadSeams seams;
  std::shared_ptr<util::test_support::CapturingAppender> appender =
      std::make_shared<util::test_support::CapturingAppender>();
  orvo::fuzz::ScratchFile file{"cluster-config.json"};
  int echoed = -1;  // standard output, redirected into memory

  Fixture() {
    auto [schema, err] = validator::schema::PrepareClusterConfigSchema(validator::schema::NewSchemaAssets(),
                                                                       validator::schema::SystemTempDir());
    if (err) std::abort();
    validator::schema::InstallClusterConfigSchema(std::move(schema));
    seams.validation.local_host = hosts::Host(kHost);
    seams.validation.resolver = &resolver;
    seams.validation.build_for_version_key =
        [](const config::ClusterConfig& doc, const std::string& key,
           const util::DvtContext*) -> util::Result<std::shared_ptr<config::BuildConfig>> {
      for (const auto& v : doc.OrvoDbVersions) {
        if (v && v->Name == key && !v->Builds.empty()) return {v->Builds.front(), nullptr};
      }
      return {nullptr, nullptr};
    };
    seams.expansion.local_host = hosts::Host(kHost);
    seams.expansion.resolver = &resolver;
    auto logger = std::make_shared<pelkin::Logger>();
    logger->appenders.push_back(appender);
    util::SetDrovantLogger(logger, {});
    echoed = memfd_create("echoed", MFD_CLOEXEC);
    if (echoed < 0 || dup2(echoed, STDOUT_FILENO) < 0) std::abort();
  }

  std::string TakeEchoed() const {
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(echoed, buf, sizeof buf, at)) > 0; at += n) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    // Standard output writes at the shared offset, which truncation does not move.
    if (ftruncate(echoed, 0) != 0 || lseek(echoed, 0, SEEK_SET) != 0) std::abort();
    return out;
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = TheFixture();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  f.file.Write(input);
  std::vector<std::string> secrets;
  if (auto [tree, err] = util::ParseJson(input); !err) orvo::fuzz::SecretsOfTree(tree, input, &secrets);

  auto [values, err] = config::ReadClusterConfig(nullptr, retriever::DocumentSource::Of(f.file.path()), nullptr,
                                                 f.seams);

  if (err) orvo::fuzz::ExpectNoSecret(secrets, "read error", err.Text());
  for (const std::string& m : f.appender->TakeMessages()) orvo::fuzz::ExpectNoSecret(secrets, "log line", m);
  orvo::fuzz::ExpectNoSecret(secrets, "standard output", f.TakeEchoed());
  return 0;
}
