#include "config/read_cluster_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "config/change_guard.h"
#include "global/settings.h"
#include "hosts/memo_resolver.h"
#include "retriever/retriever.h"
#include "util/base/format.h"
#include "util/base/json.h"
#include "util/base/struct_string.h"
#include "util/base/unique_fd.h"
#include "util/base/write_all.h"
#include "util/files.h"
#include "util/nested.h"
#include "validator/schema/validate_syntax.h"

namespace orvo::config {
namespace {

// Nothing found, with the error that ended the search.
DrovantVersionFound NotFound(util::Error err) {
  DrovantVersionFound none;
  none.err = std::move(err);
  return none;
}

std::string TimeOfDay() {
  const util::LocalTime t = util::ToLocalTime(util::Now());
  return util::Sprintf("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

// The ".new" file is made afresh, never through a link or over a file someone else put
// there, and holds the document's secrets, so only the owner may read it. Not the safe
// writer (WriteFileAtomic): the backup's default place is the system's temporary directory,
// which is writable by others, and that writer refuses such a directory.
void BackUp(const std::string& bytes, const util::DvtContext* ctx) {
  const std::string& backup = global::VkqConfigBackup;
  util::Infof(ctx, "Backing up cluster config to %v", backup);
  const std::string fresh = backup + ".new";
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) == 0 && ::unlink(fresh.c_str()) != 0) {
    util::Warnf(ctx, util::OsErr("unlink", fresh, errno), "Failed to create new backup cluster config");
    return;
  }
  util::UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    util::Warnf(ctx, util::OsErr("open", fresh, errno), "Failed to create new backup cluster config");
    return;
  }
  if (util::Error err = util::WriteAll(fd.get(), bytes, fresh).err) {
    util::Warnf(ctx, err, "Failed to write new backup cluster config");
    return;
  }
  if (::fsync(fd.get()) != 0) {
    util::Warnf(ctx, util::OsErr("fsync", fresh, errno), "Failed to write new backup cluster config");
    return;
  }
  if (util::Error err = fd.Close(fresh)) {
    util::Warnf(ctx, err, "Failed to close new backup cluster config");
    return;
  }
  if (util::Error err = util::RenameWithOverwrite(fresh, backup)) {
    util::Warnf(ctx, err, "Failed to move new backup cluster config into place");
  }
}

}  // namespace

retriever::Edition GetEdition(const ClusterConfig* cc) { return cc ? cc->Edition : retriever::Edition(); }

void SetEdition(ClusterConfig* cc, retriever::Edition edition) {
  if (cc) cc->Edition = std::move(edition);
}

DrovantVersionFound extractDrovantVersionAndDirectoryUrl(const util::Value& document, const util::DvtContext* ctx) {
  const util::TextMap* tree = document.AsTextMap();
  if (tree == nullptr) return NotFound(util::Errorf(ctx, nullptr, "cluster config should be a json object"));

  auto [name, name_missing, name_err] = util::StringField(*tree, "agentVersion.name", ctx);
  if (name_err) return NotFound(util::Errorf(ctx, name_err, "Failed to get agentVersion.name from clusterConfig"));
  if (name_missing) return {};

  const size_t hyphen = name.find('-');
  if (hyphen == std::string::npos) {
    return NotFound(util::Errorf(ctx, nullptr, "agentVersion.name does not have a hyphen: %v", name));
  }
  auto [version, version_err] = agentversion::New(name.substr(0, hyphen));
  if (version_err) {
    return NotFound(util::Errorf(
        ctx, version_err, "Failed to create agentversion.AgentVer from agentVersion.name found in clusterConfig"));
  }

  auto [url, url_missing, url_err] = util::StringField(*tree, "agentVersion.directoryUrl", ctx);
  if (url_err)
    return NotFound(util::Errorf(ctx, url_err, "Failed to get agentVersion.directoryUrl from clusterConfig"));
  if (url_missing) return {};
  return {version, name.substr(hyphen + 1), url, true, nullptr};
}

util::Result<ReadClusterConfigValues> ReadClusterConfig(const ClusterConfig* previous,
                                                        const retriever::DocumentSource& source,
                                                        const util::DvtContext* ctx, const ReadSeams& seams) {
  const std::string& shown = source.Shown();
  util::Debugf(ctx, "Retrieving cluster config from %v...", shown);
  using Out = util::Result<ReadClusterConfigValues>;
  auto failed = [](util::Error err) { return Out{ReadClusterConfigValues{}, std::move(err)}; };

  auto source_reader = retriever::BuildRetriever(source, {global::VkqGroupId, global::VkqApiKey});
  const retriever::Edition last_edition = GetEdition(previous);
  retriever::Retrieval got = source_reader->Retrieve(last_edition);
  if (got.err) return failed(got.err);
  if (!got.changed) {
    util::Debugf(ctx, "Not rereading cluster config at %v; lastEdition=%v\n", TimeOfDay(), last_edition);
    ReadClusterConfigValues unchanged;
    unchanged.ClusterConfigModified = false;
    return {std::move(unchanged), nullptr};
  }
  util::Debugf(ctx, "Cluster config changed (lastEdition=%v, newEdition=%v) at %v; reading it from %v", last_edition,
               got.edition, TimeOfDay(), shown);

  // One generic tree serves the gate, the schema check and the decoding; it is dropped once
  // decoded.
  auto [tree, parse_err] = util::ParseJson(got.bytes);
  if (parse_err) {
    return failed(util::Errorf2(ctx, parse_err, "Failed to parse %s as json", shown));
  }

  DrovantVersionFound wanted = extractDrovantVersionAndDirectoryUrl(tree, ctx);
  if (wanted.err) return failed(util::Errorf(ctx, wanted.err, "Failed to extract drovantVersion from cluster confi"));
  if (wanted.found) {
    const agentversion::AgentVer& own = agentversion::DrovantVersion();
    const bool upgrade = own.Less(wanted.version);
    const bool downgrade = !upgrade && !global::DisallowDowngrades && own.Greater(wanted.version);
    if (upgrade || downgrade) {
      ReadClusterConfigValues request;
      request.DrovantUpgradeRequested = true;
      request.DrovantDowngradeRequested = downgrade;
      request.DesiredDrovantVersion = wanted.version;
      request.DesiredPackageVersion = wanted.package_version;
      request.DesiredDrovantDirectoryUrl = wanted.directory_url;
      return {std::move(request), nullptr};
    }
  }

  if (util::Error syntax_err = validator::schema::ValidateSyntax(tree)) {
    return failed(util::Errorf2(ctx, syntax_err, "Error validating syntax of cluster config"));
  }

  auto decoded = ClusterConfigFromValue(tree);
  tree = util::Value();
  std::shared_ptr<ClusterConfig> cc = std::move(decoded.value);
  if (decoded.err) return failed(util::Errorf2(ctx, decoded.err, "Failed to parse %s as ClusterConfig", shown));

  // Every same-machine question of this read about one name rests on one resolution.
  hosts::Resolver& validation_names = seams.validation.resolver ? *seams.validation.resolver : hosts::SystemResolver();
  hosts::Resolver& expansion_names = seams.expansion.resolver ? *seams.expansion.resolver : hosts::SystemResolver();
  hosts::MemoResolver validation_memo(validation_names);
  hosts::MemoResolver expansion_memo(expansion_names);
  ValidationSeams validation = seams.validation;
  validation.resolver = &validation_memo;
  ExpansionHost expansion = seams.expansion;
  expansion.resolver = &expansion_names == &validation_names ? &validation_memo : &expansion_memo;

  CheckOutcome pre = PreExpansionValidateSemantics(*cc, ctx, validation);
  if (pre.err)
    return failed(util::Errorf2(ctx, pre.err, "Error validating cluster config for pre-expansion semantics"));
  if (!pre.passed) {
    return failed(util::Errorf2(ctx, nullptr, "Cluster config did not pass validation for pre-expansion semantics : %v",
                                pre.message));
  }

  if (util::Error err = ExpandStage1(*cc, ctx, expansion)) {
    return failed(util::Errorf(ctx, err, "Error expanding cluster config"));
  }

  CheckOutcome post = PostExpansionValidateSemantics(*cc, ctx);
  if (post.err) {
    return failed(util::Errorf2(ctx, post.err, "Error validating cluster config for post-expansion semantics"));
  }
  if (!post.passed) {
    return failed(util::Errorf2(
        ctx, nullptr, "Cluster config did not pass validation for post-expansion semantics : %v", post.message));
  }

  if (util::Error err = RejectExcessiveChange(previous, cc.get(), ctx)) {
    return failed(util::Errorf(ctx, err, "Rejecting new cluster config. cc=%v", util::ShortStructString(cc.get())));
  }

  if (!cc->UiBaseUrl.empty()) global::VkqUiBaseUrl = cc->UiBaseUrl;
  SetEdition(cc.get(), got.edition);

  if (!global::VkqBaseUrl.empty() && !global::VkqGroupId.empty() && !global::VkqApiKey.empty()) {
    BackUp(got.bytes, ctx);
  }

  ReadClusterConfigValues read;
  read.NewClusterConfig = std::move(cc);
  return {std::move(read), nullptr};
}

}  // namespace orvo::config
