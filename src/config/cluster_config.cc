#include "config/cluster_config.h"

#include "hosts/local_host.h"
#include "util/base/format.h"
#include "util/base/struct_string.h"
#include "util/deep_copy.h"
#include "util/list_helpers.h"

namespace orvo::config {

using util::DvtContext;
using util::Error;
using util::Errorf;
using util::Result;
using util::TextMap;
using util::Value;

Result<std::string> Url(const UrlsConf& urls, const std::string& platform, const std::string& build,
                        const DvtContext* ctx) {
  auto it = urls.find(platform);
  if (it == urls.end()) {
    return {"", Errorf(ctx, nullptr, "Url config does not have an entry for platform = %v (%v)", platform, urls)};
  }
  const auto& builds = it->second;
  if (auto b = builds.find(build); b != builds.end()) return {b->second, nullptr};
  if (auto d = builds.find("default"); d != builds.end()) return {d->second, nullptr};
  return {"", nullptr};
}

std::string AgentVersion::String() const { return util::StructString(this); }

namespace {

util::List TextList(const std::vector<std::string>& texts) {
  util::List out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

TextMap BuildConfig::ToMap() const {
  return TextMap{
      {"platform", Platform},
      {"url", Url},
      {"gitVersion", GitVersion},
      {"modules", TextList(Modules)},
      {"architecture", Architecture},
      {"flavor", Flavor},
      {"minOsVersion", MinOsVersion},
      {"maxOsVersion", MaxOsVersion},
      {"win2008plus", Win2008plus},
      {"winVCRedistUrl", WinVCRedistUrl},
      {"winVCRedistOptions", TextList(WinVCRedistOptions)},
      {"winVCRedistDll", WinVCRedistDll},
      {"winVCRedistVersion", WinVCRedistVersion},
  };
}

std::string BuildConfig::String() const { return util::StructString(this); }

std::string OrvoDbVersionConfig::String() const { return util::Sprintf("%v : %v", Name, util::PrintableSlice(Builds)); }

TextMap OrvoDbVersionConfig::ToMap() const {
  util::List builds;
  builds.reserve(Builds.size());
  for (const auto& b : Builds) builds.emplace_back(b ? b->ToMap() : TextMap{});
  return TextMap{{"name", Name}, {"builds", std::move(builds)}};
}

bool IsNative(const LdapConfig* ldap) { return ldap != nullptr && !ldap->Servers.empty(); }

bool UsingLdapAuthz(const LdapConfig* ldap) { return ldap != nullptr && !ldap->AuthzQueryTemplate.empty(); }

AgentVerLookup ClusterConfig::OtherAgentVerForThisHost(const std::vector<std::shared_ptr<AgentVersion>>& list,
                                                       const DvtContext* ctx, hosts::Resolver& resolver) const {
  const std::string& local = hosts::LocalHost();
  for (const auto& entry : list) {
    if (!entry) continue;
    auto [same, err] = hosts::AreTheseHostsTheSameMachine(entry->Hostname, local, {}, ctx, resolver);
    if (err) {
      return {nullptr, false,
              Errorf(ctx, err, "Error checking if otherAgentVer hostname=%v is on this machine(%v)", entry->Hostname,
                     local)};
    }
    if (same) return {entry, false, nullptr};
  }
  return {nullptr, true, nullptr};
}

AgentVerLookup ClusterConfig::MonitoringVerForThisHost(const DvtContext* ctx, hosts::Resolver& resolver) const {
  AgentVerLookup r = OtherAgentVerForThisHost(MonitoringVersions, ctx, resolver);
  if (!r.err) return r;
  return {nullptr, false, Errorf(ctx, r.err, "Error obtaining monitoring agent version for this host")};
}

AgentVerLookup ClusterConfig::BackupVerForThisHost(const DvtContext* ctx, hosts::Resolver& resolver) const {
  AgentVerLookup r = OtherAgentVerForThisHost(BackupVersions, ctx, resolver);
  if (!r.err) return r;
  return {nullptr, false, Errorf(ctx, r.err, "Error obtaining backup agent version for this host")};
}

ClusterConfig& ClusterConfig::SetProcesses(ProcessList processes) {
  Processes = std::move(processes);
  return *this;
}
ClusterConfig& ClusterConfig::SetReplicaSets(std::vector<std::shared_ptr<core::ReplSetConfig>> repl_sets) {
  ReplicaSets = std::move(repl_sets);
  return *this;
}
ClusterConfig& ClusterConfig::SetSharding(std::vector<std::shared_ptr<core::ShConfig>> sharding) {
  Sharding = std::move(sharding);
  return *this;
}
ClusterConfig& ClusterConfig::SetRoles(std::vector<std::shared_ptr<authconfig::Role>> roles) {
  Roles = std::move(roles);
  return *this;
}
ClusterConfig& ClusterConfig::SetOrvoDbVersions(std::vector<std::shared_ptr<OrvoDbVersionConfig>> versions) {
  OrvoDbVersions = std::move(versions);
  return *this;
}
ClusterConfig& ClusterConfig::SetAuth(std::shared_ptr<authconfig::AuthConfig> auth) {
  Auth = std::move(auth);
  return *this;
}
ClusterConfig& ClusterConfig::SetDownloadBase(const std::string& path) {
  Options["downloadBase"] = path;
  return *this;
}
ClusterConfig& ClusterConfig::SetDownloadBaseWindows(const std::string& path) {
  Options["downloadBaseWindows"] = path;
  return *this;
}

}  // namespace orvo::config

namespace orvo::config {

std::string ClusterConfig::String() const { return util::StructString(this); }

std::shared_ptr<ClusterConfig> ClusterConfig::DeepCopy(const DvtContext* ctx) const {
  // Processes have their own deep copy; everything else goes through the generic one.
  ClusterConfig shell = *this;
  shell.Processes.clear();
  auto out = std::make_shared<ClusterConfig>(util::DeepCopy(shell, ctx));
  out->Processes.reserve(Processes.size());
  for (const auto& p : Processes) out->Processes.push_back(p ? p->DeepCopy(ctx) : nullptr);
  return out;
}

Result<std::shared_ptr<ClusterConfig>> ClusterConfigFromValue(const Value& tree) {
  auto doc = std::make_shared<ClusterConfig>();
  if (Error err = util::FromValue(tree, doc.get())) return {nullptr, err};
  return {doc, nullptr};
}

}  // namespace orvo::config
