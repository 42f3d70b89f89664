// ProcessConfig: the desired configuration of one managed server process, as one entry of
// the cluster configuration's "processes" list, with its option tree ("args2_6"), the facts
// derived from that tree, its own configuration file's path, and the ways the system reaches
// the process (its host:port and the connection target). Texts of a record never show a
// secret: the password options and every credential print as "<password>".
// A record owns its sub-records, lists, maps and tree, except where a setter says it stores
// what it is given. No lock: one task uses a record at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/authconfig/auth_config.h"
#include "core/conn_params.h"
#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "hosts/same_machine.h"
#include "orvoversion/orvo_version.h"
#include "state/log_rotate_config.h"
#include "state/processargs/proc_args.h"
#include "state/repair_config.h"
#include "state/rfc3339_time.h"
#include "util/base/error.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::state {

/// The Kerberos settings of one process (the document's cluster-wide Kerberos section is
/// another record).
struct KerberosConfig {
  std::string Keytab;
};
DVT_RECORD(KerberosConfig, "state.KerberosConfig", DVT_FIELD(Keytab, "keytab", 0))

struct BackupRestoreOplogTs {
  std::int64_t Time = 0;
  std::int64_t Inc = 0;
};
// clang-format off
DVT_RECORD(BackupRestoreOplogTs, "state.BackupRestoreOplogTs",
           DVT_FIELD(Time, "time", 0),
           DVT_FIELD(Inc, "inc", 0))
// clang-format on

struct BackupRestoreOplog {
  std::int64_t H = 0;
  BackupRestoreOplogTs Ts;
  std::int64_t T = 0;
};
// clang-format off
DVT_RECORD(BackupRestoreOplog, "state.BackupRestoreOplog",
           DVT_FIELD(H, "h", 0),
           DVT_FIELD(Ts, "ts", 0),
           DVT_FIELD(T, "t", util::kOmitEmpty))
// clang-format on

struct RealtimeConfig {
  bool Active = false;
  bool CollectTop = false;
  std::int64_t IntervalMillis = 0;
};
// clang-format off
DVT_RECORD(RealtimeConfig, "state.RealtimeConfig",
           DVT_FIELD(Active, "active", 0),
           DVT_FIELD(CollectTop, "collectTop", 0),
           DVT_FIELD(IntervalMillis, "intervalMillis", 0))
// clang-format on

struct DataExplorerConfig {
  bool Active = false;
  std::int64_t IntervalMillis = 0;
};
DVT_RECORD(DataExplorerConfig, "state.DataExplorerConfig", DVT_FIELD(Active, "active", 0),
           DVT_FIELD(IntervalMillis, "intervalMillis", 0))

/// Whether a process name may form a file name: [A-Za-z0-9][A-Za-z0-9._-]*.
bool IsSafeProcessName(std::string_view name);

/// A data server's own configuration file, "drovant-orvod.conf" in its data directory,
/// joined in the Windows form when `windows` is set.
std::string OrvodConfFilepath(const std::string& dbpath, bool windows);

struct ProcessConfig {
  std::string Name;
  std::string ProcessType;  // "orvod" or "orvos"
  std::string Version;      // key of the document's version catalogue
  std::shared_ptr<orvoversion::OrvoVersion> FullVersion;
  bool Disabled = false;
  bool ManualMode = false;
  std::int64_t NumCores = 0;  // -1 all, 0 none
  std::vector<std::int64_t> CpuAffinity;
  std::shared_ptr<LogRotateConfig> LogRotate;
  Time LastResync;
  Time LastCompact;
  Time LastChangeRsConfForRestore;
  Time LastKmipMasterKeyRotation;
  Time LastRestart;
  hosts::Host Hostname;  // empty: this host
  hosts::Host Alias;     // preferred over Hostname in the host:port
  std::string Cluster;
  std::int64_t AuthSchemaVersion = 0;
  std::string FeatureCompatibilityVersion;
  std::shared_ptr<KerberosConfig> Kerberos;
  std::shared_ptr<util::TextMap> Args;  // the option tree; read it through ProcArgs()
  // Derived fields (no JSON key) are marked.
  std::shared_ptr<config::authconfig::ProcessAuthInfo> ProcessAuthInfo;  // derived
  bool IsConfigServer = false;                                           // derived
  bool IsInReplSet = false;                                              // derived
  bool IsStandalone = false;                                             // derived
  std::string DownloadBase;                                              // derived; never set here
  std::string BackupRestoreUrl;
  std::string ConfigPath;     // derived
  std::string StorageEngine;  // derived; "" for a router
  std::shared_ptr<state::BackupRestoreOplog> BackupRestoreOplog;
  std::int64_t TemporaryPort = 0;
  std::shared_ptr<RepairMap> Repair;
  std::shared_ptr<state::RealtimeConfig> RealtimeConfig;
  std::shared_ptr<state::DataExplorerConfig> DataExplorerConfig;

  // Builders: each sets one field and returns this record.
  ProcessConfig& SetName(const std::string& v);
  ProcessConfig& SetProcessType(const std::string& v);
  /// Stores the given reference.
  ProcessConfig& SetProcessAuthInfo(std::shared_ptr<config::authconfig::ProcessAuthInfo> v);
  ProcessConfig& SetIsConfigServer(bool v);
  ProcessConfig& SetIsInReplSet(bool v);
  ProcessConfig& SetIsStandalone(bool v);
  ProcessConfig& SetDisabled(bool v);
  ProcessConfig& SetStorageEngine(const std::string& v);
  /// Stores the given map itself, not a copy.
  ProcessConfig& SetRepair(std::shared_ptr<RepairMap> v);

  bool IsOrvod() const { return ProcessType == "orvod"; }
  bool IsOrvos() const { return ProcessType == "orvos"; }
  /// A Kerberos record is present, whatever its keytab.
  bool IsKerberosEnabled() const { return Kerberos != nullptr; }
  /// "" without a Kerberos record.
  std::string KerberosKeytab() const { return Kerberos ? Kerberos->Keytab : ""; }
  bool IsDataExplorerActive() const { return DataExplorerConfig && DataExplorerConfig->Active; }
  /// -1 without a data-explorer record.
  std::int64_t DataExplorerInterval() const { return DataExplorerConfig ? DataExplorerConfig->IntervalMillis : -1; }
  /// Alias, else Hostname, else this machine's fully qualified name.
  hosts::Host PreferredHostname() const;

  /// The option tree when the record holds one with at least one key; otherwise a new empty
  /// tree that is not stored, so a write into it is lost. SetProcArgs gives a record a tree.
  /// Every option is read through it and named for the record's own FullVersion.
  processargs::ProcArgs ProcArgs() const;
  /// Stores the given tree itself, then recomputes IsConfigServer, IsInReplSet,
  /// IsStandalone and StorageEngine in that order; a failure keeps the facts already set.
  [[nodiscard]] util::Error SetProcArgs(const processargs::ProcArgs& tree, const util::DvtContext* ctx);

  // Derived facts. A record without FullVersion cannot name its options: reading one fails.
  util::Result<bool> ComputeIsConfigServer(const util::DvtContext* ctx) const;
  util::Result<bool> ComputeIsInReplSet(const util::DvtContext* ctx) const;
  /// False for a router; a data server with a replica set or any cluster role is not
  /// standalone.
  util::Result<bool> ComputeIsStandalone(const util::DvtContext* ctx) const;
  /// "" for a router.
  util::Result<std::string> ComputeStorageEngine(const util::DvtContext* ctx) const;
  /// The replica set's name; "No replSetId found" when the option is missing.
  util::Result<std::string> ReplSetId(const util::DvtContext* ctx) const;
  /// A key file or cluster auth mode (any value), or auth "enabled".
  util::Result<bool> IsAuthEnabled(const util::DvtContext* ctx) const;
  util::Result<bool> DoesOrvoUpgradeExit(const util::DvtContext* ctx) const;
  /// True without a host name; else the same-machine test of Hostname and `host`.
  util::Result<bool> IsOnHost(const hosts::Host& host, const hosts::HostEquivs& host_equivs_for_testing,
                              const util::DvtContext* ctx, hosts::Resolver& resolver = hosts::SystemResolver()) const;
  /// Each side's mode from its own tree and version; equal kind and value.
  util::Result<bool> AuthModeEqual(const ProcessConfig& other, const util::DvtContext* ctx) const;
  util::Result<bool> ClusterAuthModeEqual(const ProcessConfig& other, const util::DvtContext* ctx) const;
  util::Result<bool> SslModeEqual(const ProcessConfig& other, const util::DvtContext* ctx) const;

  /// The type is exactly "orvod" or "orvos" and the name may form a file name; otherwise an
  /// unlogged error naming the offending value. For callers that name files after processes.
  [[nodiscard]] util::Error CheckSafeForFileNames(const util::DvtContext* ctx) const;

  /// A new record sharing nothing with this one (option entries holding null are dropped).
  std::shared_ptr<ProcessConfig> DeepCopy(const util::DvtContext* ctx) const;
  /// "state.ProcessConfig(Name=..., ...)" with secrets masked; what %v prints.
  std::string String() const;
  /// What %#v prints: the same masked text.
  std::string DebugString() const { return String(); }

  // Configuration files and connection targets.

  /// Sets ConfigPath: "<dbpath>/drovant-orvod.conf" for a data server, the workspace's
  /// "orvos-<name>.conf" for a router, in the Windows form when `windows` is set.
  [[nodiscard]] util::Error AssignOrvoConfig(const std::string& workspace_path, bool windows,
                                             const util::DvtContext* ctx);
  /// ConfigPath when set; else the path the process's own file is expected at (for a router
  /// under DownloadBase's "workspace", relative when DownloadBase is empty).
  util::Result<std::string> ExpectedOrvoConfPath(const util::DvtContext* ctx) const;
  /// PreferredHostname and PORT; unlogged errors.
  util::Result<hosts::HostPort> HostPort(const util::DvtContext* ctx) const;
  /// Hostname alone and PORT.
  util::Result<hosts::HostPort> MonitoringHostPort(const util::DvtContext* ctx) const;
  /// The target to dial: for a process on this machine the port of its own configuration
  /// file when that file is found and read, else (after a warning) the document's port; for
  /// any other process the document's. The file is looked for and read with the rights of
  /// the account that owns its directory. A file there that the bounded reader refuses (not
  /// a regular file, a symbolic link, too large, a way two accounts control) is an error,
  /// not passed over. Never local; a new record on each call.
  util::Result<std::shared_ptr<core::ConnParams>> ConnParams(const util::DvtContext* ctx,
                                                             hosts::Resolver& resolver = hosts::SystemResolver()) const;
  /// As ConnParams, for a record that may be absent: absent gives an absent target.
  static util::Result<std::shared_ptr<core::ConnParams>> ConnParamsOf(
      const ProcessConfig* p, const util::DvtContext* ctx, hosts::Resolver& resolver = hosts::SystemResolver());
  /// The target from the document's options.
  util::Result<std::shared_ptr<core::ConnParams>> ConnParamsFromArgs(const util::DvtContext* ctx) const;
  /// The target from the process's own configuration file. Its messages name the file but
  /// show nothing of what it holds.
  util::Result<std::shared_ptr<core::ConnParams>> ConnParamsFromOrvoConf(const util::DvtContext* ctx) const;

 private:
  /// Whether the process's own file exists where it is expected; false for an unknown type,
  /// a relative path or a name that cannot form a file name (never resolved).
  util::Result<bool> orvoConfExists(const util::DvtContext* ctx) const;
  /// PORT of the document's options; unlogged errors.
  util::Result<std::int64_t> ArgsPort(const util::DvtContext* ctx) const;
  /// FullVersion, or an error naming the process when it has none.
  util::Result<const orvoversion::OrvoVersion*> OptionsVersion(const util::DvtContext* ctx) const;
};

// clang-format off
DVT_RECORD(ProcessConfig, "state.ProcessConfig",
           DVT_FIELD(Name, "name", util::kOmitEmpty),
           DVT_FIELD(ProcessType, "processType", 0),
           DVT_FIELD(Version, "version", util::kOmitEmpty),
           DVT_FIELD(FullVersion, "fullVersion", 0),
           DVT_FIELD(Disabled, "disabled", 0),
           DVT_FIELD(ManualMode, "manualMode", 0),
           DVT_FIELD(NumCores, "numCores", 0),
           DVT_FIELD(CpuAffinity, "cpuAffinity", util::kOmitEmpty),
           DVT_FIELD(LogRotate, "logRotate", util::kOmitEmpty),
           DVT_FIELD(LastResync, "lastResync", 0),
           DVT_FIELD(LastCompact, "lastCompact", 0),
           DVT_FIELD(LastChangeRsConfForRestore, "lastChangeRsConfForRestore", 0),
           DVT_FIELD(LastKmipMasterKeyRotation, "lastKmipMasterKeyRotation", 0),
           DVT_FIELD(LastRestart, "lastRestart", 0),
           DVT_FIELD(Hostname, "hostname", 0),
           DVT_FIELD(Alias, "alias", util::kOmitEmpty),
           DVT_FIELD(Cluster, "cluster", util::kOmitEmpty),
           DVT_FIELD(AuthSchemaVersion, "authSchemaVersion", 0),
           DVT_FIELD(FeatureCompatibilityVersion, "featureCompatibilityVersion", util::kOmitEmpty),
           DVT_FIELD(Kerberos, "kerberos", 0),
           DVT_FIELD(Args, "args2_6", util::kOmitEmpty),
           DVT_FIELD(ProcessAuthInfo, "ProcessAuthInfo", util::kNoJson),
           DVT_FIELD(IsConfigServer, "IsConfigServer", util::kNoJson),
           DVT_FIELD(IsInReplSet, "IsInReplSet", util::kNoJson),
           DVT_FIELD(IsStandalone, "IsStandalone", util::kNoJson),
           DVT_FIELD(DownloadBase, "DownloadBase", util::kNoJson),
           DVT_FIELD(BackupRestoreUrl, "backupRestoreUrl", util::kOmitEmpty),
           DVT_FIELD(ConfigPath, "ConfigPath", util::kNoJson),
           DVT_FIELD(StorageEngine, "StorageEngine", util::kNoJson),
           DVT_FIELD(BackupRestoreOplog, "backupRestoreOplog", util::kOmitEmpty),
           DVT_FIELD(TemporaryPort, "temporaryPort", util::kOmitEmpty),
           DVT_FIELD(Repair, "repair", 0),
           DVT_FIELD(RealtimeConfig, "realtimeConfig", 0),
           DVT_FIELD(DataExplorerConfig, "dataExplorerConfig", 0))
// clang-format on

}  // namespace orvo::state
