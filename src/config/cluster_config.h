// ClusterConfig: the cluster configuration document as decoded from its JSON (agents,
// processes, replica sets, sharded clusters, version catalogue, auth, TLS, Kerberos, LDAP,
// indexes), with its own sub-records, its builders, its deep copy, and the read-only
// lookups and topology queries over its lists. Lookups hand out the document's own records
// (a change to one changes the document), except that a lookup by name that finds nothing
// gives a new empty record that belongs to no document. Texts of a document never show a
// secret. No lock: one task uses a document at a time; a deep copy may go to another task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "config/authconfig/role.h"
#include "config/balancerconfig/balancer_config.h"
#include "config/indexconfig/index_config.h"
#include "core/conn_params.h"
#include "core/repl_set_config.h"
#include "core/sh_config.h"
#include "core/shard.h"
#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "hosts/same_machine.h"
#include "retriever/edition.h"
#include "state/log_rotate_config.h"
#include "state/process_config.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::config {

using ProcessPtr = std::shared_ptr<state::ProcessConfig>;
using ProcessList = std::vector<ProcessPtr>;

/// Download addresses of an agent: platform -> build key -> address. Each platform has a
/// "default" entry in a document that passed the schema.
using UrlsConf = std::map<std::string, std::map<std::string, std::string>>;

/// The address of `build` for exactly `platform`, else that platform's "default" ("" when
/// missing too, no error). An unknown platform gives "" and the logged error
/// "Url config does not have an entry for platform = %v (%v)".
util::Result<std::string> Url(const UrlsConf& urls, const std::string& platform, const std::string& build,
                              const util::DvtContext* ctx);

/// One monitoring or backup agent of one host.
struct AgentVersion {
  hosts::Host Hostname;
  UrlsConf Urls;
  std::string Name;
  std::string LogPath;
  std::string BaseUrl;
  std::shared_ptr<state::LogRotateConfig> LogRotate;
  std::string KerberosWindowsUsername;
  std::string KerberosWindowsPassword;  // secret
  std::map<std::string, std::string> AdditionalParams;

  std::string String() const;
};
// clang-format off
DVT_RECORD(AgentVersion, "config.AgentVersion",
           DVT_FIELD(Hostname, "hostname", 0),
           DVT_FIELD(Urls, "urls", 0),
           DVT_FIELD(Name, "name", 0),
           DVT_FIELD(LogPath, "logPath", util::kOmitEmpty),
           DVT_FIELD(BaseUrl, "baseUrl", 0),
           DVT_FIELD(LogRotate, "logRotate", 0),
           DVT_FIELD(KerberosWindowsUsername, "kerberosWindowsUsername", 0),
           DVT_FIELD(KerberosWindowsPassword, "kerberosWindowsPassword", util::kSecret),
           DVT_FIELD(AdditionalParams, "additionalParams", util::kOmitEmpty))
// clang-format on

/// One build of a server version. Document keys are the field names in lower camel case,
/// matched without regard to case.
struct BuildConfig {
  std::string Platform;
  std::string Url;
  std::string GitVersion;
  std::vector<std::string> Modules;
  std::string Architecture;
  std::string Flavor;        // "" for a generic build
  std::string MinOsVersion;  // inclusive; may be ""
  std::string MaxOsVersion;  // exclusive; may be ""
  bool Win2008plus = false;
  std::string WinVCRedistUrl;
  std::vector<std::string> WinVCRedistOptions;
  std::string WinVCRedistDll;
  std::string WinVCRedistVersion;

  /// A new map of the thirteen document keys.
  util::TextMap ToMap() const;
  /// "config.BuildConfig(Platform=..., ...)".
  std::string String() const;
};
// clang-format off
DVT_RECORD(BuildConfig, "config.BuildConfig",
           DVT_FIELD(Platform, "platform", 0),
           DVT_FIELD(Url, "url", 0),
           DVT_FIELD(GitVersion, "gitVersion", 0),
           DVT_FIELD(Modules, "modules", 0),
           DVT_FIELD(Architecture, "architecture", 0),
           DVT_FIELD(Flavor, "flavor", 0),
           DVT_FIELD(MinOsVersion, "minOsVersion", 0),
           DVT_FIELD(MaxOsVersion, "maxOsVersion", 0),
           DVT_FIELD(Win2008plus, "win2008plus", 0),
           DVT_FIELD(WinVCRedistUrl, "winVCRedistUrl", 0),
           DVT_FIELD(WinVCRedistOptions, "winVCRedistOptions", 0),
           DVT_FIELD(WinVCRedistDll, "winVCRedistDll", 0),
           DVT_FIELD(WinVCRedistVersion, "winVCRedistVersion", 0))
// clang-format on

/// One entry of the version catalogue: the version key processes name, and its builds in
/// document order.
struct OrvoDbVersionConfig {
  std::string Name;
  std::vector<std::shared_ptr<BuildConfig>> Builds;

  /// "%v : %v": the name and the builds' texts joined by ",".
  std::string String() const;
  /// A new map: "name" and "builds" (each build's ToMap, in order; an empty list if none).
  util::TextMap ToMap() const;
};
DVT_RECORD(OrvoDbVersionConfig, "config.OrvoDbVersionConfig", DVT_FIELD(Name, "name", 0),
           DVT_FIELD(Builds, "builds", 0))

/// The document's TLS section.
struct SSLConfig {
  std::string CAFilePath;
  std::string CAFilePathWindows;
  std::string ClientCertificateMode;  // "REQUIRE" or "OPTIONAL"
  std::string AutoPemKeyFilePath;
  std::string AutoPemKeyFilePathWindows;
  std::string AutoPemKeyFilePwd;  // secret
};
DVT_RECORD(SSLConfig, "config.SSLConfig", DVT_FIELD(CAFilePath, "CAFilePath", 0),
           DVT_FIELD(CAFilePathWindows, "CAFilePathWindows", 0),
           DVT_FIELD(ClientCertificateMode, "clientCertificateMode", 0),
           DVT_FIELD(AutoPemKeyFilePath, "autoPEMKeyFilePath", 0),
           DVT_FIELD(AutoPemKeyFilePathWindows, "autoPEMKeyFilePathWindows", 0),
           DVT_FIELD(AutoPemKeyFilePwd, "autoPEMKeyFilePwd", util::kSecret))

/// The document's Kerberos section (the per-process record with a keytab is
/// state::KerberosConfig).
struct KerberosConfig {
  std::string ServiceName;
};
DVT_RECORD(KerberosConfig, "config.KerberosConfig", DVT_FIELD(ServiceName, "serviceName", util::kOmitEmpty))

/// The document's LDAP section.
struct LdapConfig {
  std::string Servers;
  std::string TransportSecurity;
  std::int64_t TimeoutMS = 0;
  std::string BindMethod;
  std::string BindSaslMechanisms;
  std::string BindQueryUser;
  std::string BindQueryPassword;  // secret
  std::int64_t UserCacheInvalidationInterval = 0;
  std::string AuthzQueryTemplate;
  std::string UserToDNMapping;
};
// clang-format off
DVT_RECORD(LdapConfig, "config.LdapConfig",
           DVT_FIELD(Servers, "servers", util::kOmitEmpty),
           DVT_FIELD(TransportSecurity, "transportSecurity", util::kOmitEmpty),
           DVT_FIELD(TimeoutMS, "timeoutMS", util::kOmitEmpty),
           DVT_FIELD(BindMethod, "bindMethod", util::kOmitEmpty),
           DVT_FIELD(BindSaslMechanisms, "bindSaslMechanisms", util::kOmitEmpty),
           DVT_FIELD(BindQueryUser, "bindQueryUser", util::kOmitEmpty),
           DVT_FIELD(BindQueryPassword, "bindQueryPassword", util::kOmitEmpty | util::kSecret),
           DVT_FIELD(UserCacheInvalidationInterval, "userCacheInvalidationInterval", util::kOmitEmpty),
           DVT_FIELD(AuthzQueryTemplate, "authzQueryTemplate", util::kOmitEmpty),
           DVT_FIELD(UserToDNMapping, "userToDNMapping", util::kOmitEmpty))
// clang-format on

/// The servers themselves speak LDAP: a present section with servers. False for null.
bool IsNative(const LdapConfig* ldap);
/// A present section with an authorization query template. False for null.
bool UsingLdapAuthz(const LdapConfig* ldap);

/// The result of an agent lookup: the entry (null when none), whether the walk found none
/// at all, and the error that ended it.
struct AgentVerLookup {
  std::shared_ptr<AgentVersion> entry;
  bool stop = false;
  util::Error err;
};

struct ClusterConfig {
  std::int64_t Version = 0;
  std::vector<std::shared_ptr<AgentVersion>> MonitoringVersions;
  std::vector<std::shared_ptr<AgentVersion>> BackupVersions;
  ProcessList Processes;
  std::vector<std::shared_ptr<core::ReplSetConfig>> ReplicaSets;
  std::vector<std::shared_ptr<core::ShConfig>> Sharding;
  std::shared_ptr<balancerconfig::BalancerConfig> Balancer;
  util::TextMap Options;  // "downloadBase", "downloadBaseWindows", ...
  std::vector<std::shared_ptr<OrvoDbVersionConfig>> OrvoDbVersions;
  std::shared_ptr<authconfig::AuthConfig> Auth;
  std::vector<std::shared_ptr<authconfig::Role>> Roles;
  std::vector<std::shared_ptr<authconfig::Role>> RolesDeleted;
  std::shared_ptr<SSLConfig> SSL;
  std::shared_ptr<KerberosConfig> Kerberos;
  std::vector<std::shared_ptr<indexconfig::IndexConfig>> IndexConfigs;
  std::string UiBaseUrl;
  std::shared_ptr<LdapConfig> Ldap;
  retriever::Edition Edition;  // set by the read after decoding; not in the document

  // --- Agents ---------------------------------------------------------------------------

  /// The first entry whose Hostname is this machine (hosts::LocalHost()); no entry and stop
  /// when none is; a failed same-machine test ends the walk with its wrapped error.
  AgentVerLookup OtherAgentVerForThisHost(const std::vector<std::shared_ptr<AgentVersion>>& list,
                                          const util::DvtContext* ctx,
                                          hosts::Resolver& resolver = hosts::SystemResolver()) const;
  AgentVerLookup MonitoringVerForThisHost(const util::DvtContext* ctx,
                                          hosts::Resolver& resolver = hosts::SystemResolver()) const;
  AgentVerLookup BackupVerForThisHost(const util::DvtContext* ctx,
                                      hosts::Resolver& resolver = hosts::SystemResolver()) const;

  // --- Builders: change this document in place and return it; lists store the given
  // records themselves. ---------------------------------------------------------------------

  ClusterConfig& SetProcesses(ProcessList processes);
  ClusterConfig& SetReplicaSets(std::vector<std::shared_ptr<core::ReplSetConfig>> repl_sets);
  ClusterConfig& SetSharding(std::vector<std::shared_ptr<core::ShConfig>> sharding);
  ClusterConfig& SetRoles(std::vector<std::shared_ptr<authconfig::Role>> roles);
  ClusterConfig& SetOrvoDbVersions(std::vector<std::shared_ptr<OrvoDbVersionConfig>> versions);
  ClusterConfig& SetAuth(std::shared_ptr<authconfig::AuthConfig> auth);
  ClusterConfig& SetDownloadBase(const std::string& path);
  ClusterConfig& SetDownloadBaseWindows(const std::string& path);

  /// A new document sharing nothing with this one; processes copied by their own DeepCopy,
  /// absent parts left absent, option entries holding null dropped.
  std::shared_ptr<ClusterConfig> DeepCopy(const util::DvtContext* ctx) const;
  /// "config.ClusterConfig(Version=..., ...)" with every secret masked; what %v prints.
  std::string String() const;
  std::string DebugString() const { return String(); }

  // --- Lookups (document order; names, ids and host:ports compared exactly) -------------

  /// Position of the first process with p's name; -1 when none.
  std::int64_t ProcessIndex(const state::ProcessConfig& p) const;
  std::vector<std::string> AllProcessNames() const;
  /// Names of the processes whose Disabled is false.
  std::vector<std::string> EnabledProcessNames() const;
  /// The processes on (or not on) the machine `host_name` by ProcessConfig::IsOnHost.
  util::Result<std::vector<std::string>> AllProcessNamesOnThisMachine(
      const hosts::Host& host_name, const hosts::HostEquivs& host_equivs_for_testing, const util::DvtContext* ctx,
      hosts::Resolver& resolver = hosts::SystemResolver()) const;
  util::Result<ProcessList> AllProcessConfigsOnThisMachine(const hosts::Host& host_name,
                                                           const hosts::HostEquivs& host_equivs_for_testing,
                                                           const util::DvtContext* ctx,
                                                           hosts::Resolver& resolver = hosts::SystemResolver()) const;
  util::Result<ProcessList> AllProcessConfigsNotOnThisMachine(
      const hosts::Host& host_name, const hosts::HostEquivs& host_equivs_for_testing, const util::DvtContext* ctx,
      hosts::Resolver& resolver = hosts::SystemResolver()) const;
  /// The first process with that name; a new empty record when none.
  ProcessPtr Process(const std::string& process_name) const;
  /// The first process whose host:port equals host_port; null (no error) when none. A
  /// process before the match whose host:port cannot be computed fails the lookup.
  util::Result<ProcessPtr> ProcessWithHostPort(const std::string& host_port, const util::DvtContext* ctx) const;
  /// As ProcessWithHostPort, but none is the error "Cannot find host port = %v in config = %v.".
  util::Result<ProcessPtr> ProcessWithHostPort2(const std::string& host_port, const util::DvtContext* ctx) const;
  bool ContainsProcess(const std::string& process_name) const;
  /// The first replica set with that id; a new empty record when none.
  std::shared_ptr<core::ReplSetConfig> ReplicaSet(const std::string& repl_set_name) const;
  bool ContainsReplicaSet(const std::string& repl_set_name) const;
  /// The replica set the process's REPL_SET names, when it lists the process's host:port
  /// (ignoring case); null otherwise.
  util::Result<std::shared_ptr<core::ReplSetConfig>> ReplicaSetForProcess(const state::ProcessConfig& p,
                                                                          const util::DvtContext* ctx) const;
  /// The processes whose REPL_SET equals repl_set_id.
  util::Result<ProcessList> ReplicaSetProcessConfigs(const std::string& repl_set_id, const util::DvtContext* ctx) const;
  /// ReplicaSetProcessConfigs of p's REPL_SET; empty when p has none.
  util::Result<ProcessList> ReplicaSetProcessConfigsByPc(const state::ProcessConfig& p,
                                                         const util::DvtContext* ctx) const;
  /// The document's index list itself.
  const std::vector<std::shared_ptr<indexconfig::IndexConfig>>& GetIndexConfigs() const { return IndexConfigs; }
  /// The wanted indexes of the process's replica set (ReplicaSetForProcess).
  util::Result<std::vector<std::shared_ptr<indexconfig::IndexConfig>>> IndexConfigsForProcess(
      const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// The first sharded cluster with that name; a new empty record when none.
  std::shared_ptr<core::ShConfig> ShConf(const std::string& cluster_name) const;
  /// The cluster of a router, a shard member or a config server; a new empty record when
  /// the process belongs to none. Fails for a null process and for other process types.
  util::Result<std::shared_ptr<core::ShConfig>> ShConfForProcess(const state::ProcessConfig* p,
                                                                 const util::DvtContext* ctx) const;

  // --- Topology queries (for an expanded document) --------------------------------------

  /// Routers whose Cluster equals the name exactly.
  ProcessList AllOrvosesForCluster(const std::string& cluster_name, const util::DvtContext* ctx) const;
  util::Result<std::vector<std::shared_ptr<core::ConnParams>>> AllOrvosesConnParamsForCluster(
      const std::string& cluster_name, const util::DvtContext* ctx) const;
  /// Non-config-server processes whose REPL_SET is the replica set of one of the cluster's
  /// shards, in document order, each once.
  util::Result<ProcessList> AllRsMembersForCluster(const std::string& cluster_name, const util::DvtContext* ctx) const;
  util::Result<std::vector<std::shared_ptr<core::ConnParams>>> AllRsMemberConnParamsForCluster(
      const std::string& cluster_name, const util::DvtContext* ctx,
      hosts::Resolver& resolver = hosts::SystemResolver()) const;
  /// The same members grouped by shard replica-set id (one list per distinct id, in id
  /// order; an id without processes gives an empty list).
  util::Result<std::vector<ProcessList>> AllRsMembersForCluster2(const std::string& cluster_name,
                                                                 const util::DvtContext* ctx) const;

  /// "" when the process belongs to no cluster; a null process fails.
  util::Result<std::string> ClusterNameForProcess(const state::ProcessConfig* p, const util::DvtContext* ctx) const;
  util::Result<ProcessList> AllOrvosesForProcess(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  util::Result<std::vector<std::shared_ptr<core::ConnParams>>> AllOrvosesConnParamsForProcess(
      const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  util::Result<ProcessList> AllRsMembersForClusterProcess(const state::ProcessConfig& p,
                                                          const util::DvtContext* ctx) const;
  util::Result<std::vector<std::string>> ConfServerHostPortStrsForProcess(const state::ProcessConfig& p,
                                                                          const util::DvtContext* ctx) const;
  /// One entry per config-server host:port; null where no process has it.
  util::Result<ProcessList> ConfServersForProcess(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// One target per ConfServersForProcess entry; null for a null entry.
  util::Result<std::vector<std::shared_ptr<core::ConnParams>>> ConfServerConnParamsForProcess(
      const state::ProcessConfig& p, const util::DvtContext* ctx,
      hosts::Resolver& resolver = hosts::SystemResolver()) const;
  util::Result<std::vector<std::shared_ptr<core::Shard>>> AllShardsForConfigServer(const state::ProcessConfig& p,
                                                                                   const util::DvtContext* ctx) const;
  util::Result<std::string> ClusterNameForConfigServer(const state::ProcessConfig& p,
                                                       const util::DvtContext* ctx) const;
  /// A router, a config server, or a member of a shard's replica set.
  util::Result<bool> IsSharded(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// A data server (not a config server) in a shard's replica set.
  util::Result<bool> IsShard(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// The id of the shard whose replica set the process is in.
  util::Result<std::string> ShardNameForProc(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// The processes deployed together with p: for a sharded one the cluster's routers, then
  /// its config servers (a host:port that names no process is left out), then its shard
  /// members; for a replica-set member its replica set's processes; for a standalone p
  /// alone (the document's record when p is one, else a shallow copy of p).
  util::Result<ProcessList> ProcessesInDeploymentItem(const state::ProcessConfig& p, const util::DvtContext* ctx) const;
  /// Every process of p's deployment item has p's major and minor version (an unlogged
  /// error naming both otherwise, or when either has no full version).
  [[nodiscard]] util::Error DeploymentItemOnSameMinorVersion(const state::ProcessConfig& p,
                                                             const util::DvtContext* ctx) const;

  /// Whether a shard of any cluster has that replica-set id.
  util::Result<bool> ReplSetIsSharded(const std::string& repl_set_id, const util::DvtContext* ctx) const;
  util::Result<std::shared_ptr<core::ShConfig>> ShConfForHostPort(const std::string& host_port,
                                                                  const util::DvtContext* ctx) const;
  /// The name of the first process whose host:port equals host_port ignoring ASCII case;
  /// else "ProcessNameFromHostPort-failed" with an error.
  util::Result<std::string> ProcessNameFromHostPort(const std::string& host_port, const util::DvtContext* ctx) const;
};
// clang-format off
DVT_RECORD(ClusterConfig, "config.ClusterConfig",
           DVT_FIELD(Version, "version", 0),
           DVT_FIELD(MonitoringVersions, "monitoringVersions", 0),
           DVT_FIELD(BackupVersions, "backupVersions", 0),
           DVT_FIELD(Processes, "processes", 0),
           DVT_FIELD(ReplicaSets, "replicaSets", 0),
           DVT_FIELD(Sharding, "sharding", util::kOmitEmpty),
           DVT_FIELD(Balancer, "balancer", util::kOmitEmpty),
           DVT_FIELD(Options, "options", 0),
           DVT_FIELD(OrvoDbVersions, "orvoDbVersions", util::kOmitEmpty),
           DVT_FIELD(Auth, "auth", util::kOmitEmpty),
           DVT_FIELD(Roles, "roles", util::kOmitEmpty),
           DVT_FIELD(RolesDeleted, "rolesDeleted", util::kOmitEmpty),
           DVT_FIELD(SSL, "ssl", util::kOmitEmpty),
           DVT_FIELD(Kerberos, "kerberos", util::kOmitEmpty),
           DVT_FIELD(IndexConfigs, "indexConfigs", util::kOmitEmpty),
           DVT_FIELD(UiBaseUrl, "uiBaseUrl", 0),
           DVT_FIELD(Ldap, "ldap", util::kOmitEmpty),
           DVT_FIELD(Edition, "Edition", util::kNoJson))
// clang-format on

/// Decodes a document from its generic JSON tree (no schema check, no expansion).
util::Result<std::shared_ptr<ClusterConfig>> ClusterConfigFromValue(const util::Value& tree);

}  // namespace orvo::config
