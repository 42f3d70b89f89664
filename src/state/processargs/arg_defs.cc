/*
 * Holds the server options as one compile-time table and answers look-ups against it. Two paths
 * lead in: by index, through a second compile-time array that maps an index to its row, and by
 * key, through a scan that compares the key with each row's name for the given version. A row then
 * yields its name for a version, its default, and, through its change spectrum, the kind of
 * restart that a change needs. Static assertions tie the table's order and gaps to the index
 * constants, so an edit that breaks them fails to build.
 */
#include "state/processargs/arg_defs.h"

#include <array>

#include "util/base/format.h"
#include "util/dvt_context.h"

namespace orvo::state::processargs {
namespace {

using defaults::Bool;
using defaults::Float;
using defaults::Int;
using defaults::None;
using defaults::Text;

// The option table, in index order. Indexes 26, 46 and 80 have no row.
constexpr std::array<ArgDef, 94> kArgDefs = {{
    {ARCHIVE_MOVED_CHUNKS, NewArg("moveParanoia", "sharding.archiveMovedChunks", "sharding.archiveMovedChunks", "",
                                  false, Bool(true), &r26r34)},
    {AUDIT_DESTINATION,
     NewArg("auditDestination", "auditLog.destination", "auditLog.destination", "", false, None(), &r26r34)},
    {AUDIT_FILTER, NewArg("auditFilter", "auditLog.filter", "auditLog.filter", "", false, None(), &r26r34)},
    {AUDIT_FORMAT, NewArg("auditFormat", "auditLog.format", "auditLog.format", "", false, None(), &r26r34)},
    {AUDIT_PATH, NewArg("auditPath", "auditLog.path", "auditLog.path", "", true, None(), &r26r34)},
    {AUTH, NewArg("auth", "security.authorization", "security.authorization", "", false, Bool(false), &b26mode34)},
    {BASIS_TECH_ROOT_DIRECTORY, NewArg("", "", "basisTech.rootDirectory", "", false, Text(""), &r26r34)},
    {BIND_IP, NewArg("bind_ip", "net.bindIp", "net.bindIp", "", false, Text(""), &r26r34)},
    {CHUNK_SIZE, NewArg("chunkSize", "sharding.chunkSize", "sharding.chunkSize", "", false, Int(64), &r26r34)},
    {CLUSTER_AUTH_MODE, NewArg("clusterAuthMode", "security.clusterAuthMode", "security.clusterAuthMode",
                               "clusterAuthMode", false, Text("keyFile"), &mode26mode34)},
    {CONFIG, NewArg("config", "config", "config", "", false, None(), &r26r34)},
    {CONFIGDB, NewArg("configdb", "sharding.configDB", "sharding.configDB", "", false, None(), &r26r34)},
    {CONFIGSVR, NewArg("configsvr", "sharding.clusterRole", "sharding.clusterRole", "", false, None(), &r26r34)},
    {CONFIGSVR_MODE,
     NewArg("configsvrMode", "sharding.configsvrMode", "sharding.configsvrMode", "", false, Text(""), &r26r34)},
    {DBPATH, NewArg("dbpath", "storage.dbPath", "storage.dbPath", "", true, None(), &r26r34)},
    {DIRECTORY_FOR_INDEXES,
     NewArg("", "", "storage.tinderVole.engineConfig.directoryForIndexes", "", false, Bool(false), &r26r34)},
    {DIRECTORY_PER_DB,
     NewArg("directoryperdb", "storage.directoryPerDB", "storage.directoryPerDB", "", false, Bool(false), &r26r34)},
    {ENABLE_ENCRYPTION, NewArg("", "", "security.enableEncryption", "", false, Bool(false), &r26r34)},
    {ENABLE_MAJORITY_READ_CONCERN,
     NewArg("", "", "replication.enableMajorityReadConcern", "", false, Bool(false), &r26r34)},
    {ENCRYPTION_CIPHER_MODE, NewArg("", "", "security.encryptionCipherMode", "", false, Text(""), &r26r34)},
    {ENCRYPTION_KEY_FILE, NewArg("", "", "security.encryptionKeyFile", "", false, Text(""), &r26r34)},
    {ENGINE, NewArg("storageEngine", "storage.engine", "storage.engine", "", false, Text("mmapv1"), &i26i34)},
    {FORK, NewArg("fork", "processManagement.fork", "processManagement.fork", "", false, Bool(false), &r26r34)},
    {HTTP_INTERFACE, NewArg("", "net.http.enabled", "net.http.enabled", "", false, Bool(false), &r26r34)},
    {INDEX_BUILD_RETRY,
     NewArg("", "storage.indexBuildRetry", "storage.indexBuildRetry", "", false, Bool(true), &r26r34)},
    {JOURNAL, NewArg("", "storage.journal.enabled", "storage.journal.enabled", "", false, Bool(true), &r26r34)},
    {KEY_FILE, NewArg("keyFile", "security.keyFile", "security.keyFile", "", true, None(), &b26b34)},
    {KMIP_CLIENT_CERTIFICATE_FILE, NewArg("", "", "security.kmip.clientCertificateFile", "", false, Text(""), &r26r34)},
    {KMIP_CLIENT_CERTIFICATE_PASSWORD,
     NewArg("", "", "security.kmip.clientCertificatePassword", "", false, Text(""), &r26r34)},
    {KMIP_KEY_IDENTIFIER, NewArg("", "", "security.kmip.keyIdentifier", "", false, Text(""), &r26r34)},
    {KMIP_PORT, NewArg("", "", "security.kmip.port", "", false, Text("5696"), &r26r34)},
    {KMIP_ROTATE_MASTER_KEY, NewArg("", "", "security.kmip.rotateMasterKey", "", false, Bool(false), &i26i34)},
    {KMIP_SERVER_CAFILE, NewArg("", "", "security.kmip.serverCAFile", "", false, Text(""), &r26r34)},
    {KMIP_SERVER_NAME, NewArg("", "", "security.kmip.serverName", "", false, Text(""), &r26r34)},
    {LDAP_AUTHZ_QUERY_TEMPLATE, NewArg("", "", "security.ldap.authz.queryTemplate", "", false, Text(""), &r26r34)},
    {LDAP_BIND_METHOD, NewArg("", "", "security.ldap.bind.method", "", false, Text("sasl"), &r26r34)},
    {LDAP_BIND_QUERY_PASSWORD, NewArg("", "", "security.ldap.bind.queryPassword", "", false, Text(""), &r26r34)},
    {LDAP_BIND_QUERY_USER, NewArg("", "", "security.ldap.bind.queryUser", "", false, Text(""), &r26r34)},
    {LDAP_BIND_SASL_MECHANISMS, NewArg("", "", "security.ldap.bind.saslMechanisms", "", false, Text(""), &r26r34)},
    {LDAP_SERVERS, NewArg("", "", "security.ldap.servers", "", false, Text(""), &r26r34)},
    {LDAP_TIMEOUT_MS, NewArg("", "", "security.ldap.timeoutMS", "", false, Text("10000"), &r26r34)},
    {LDAP_TRANSPORT_SECURITY, NewArg("", "", "security.ldap.transportSecurity", "", false, Text("tls"), &r26r34)},
    {LDAP_USER_CACHE_INVALIDATION_INTERVAL,
     NewArg("", "", "setParameter.ldapUserCacheInvalidationInterval", "", false, Text("30"), &r26r34)},
    {LDAP_USER_TO_DN_MAPPING, NewArg("", "", "security.ldap.userToDNMapping", "", false, Text(""), &r26r34)},
    {LOCAL_PING_THRESHOLD_MS, NewArg("localThreshold", "replication.localPingThresholdMs",
                                     "replication.localPingThresholdMs", "", false, Int(15), &r26r34)},
    {LOG_DESTINATION, NewArg("", "systemLog.destination", "systemLog.destination", "", false, None(), &r26r34)},
    {LOG_PATH, NewArg("logpath", "systemLog.path", "systemLog.path", "", true, None(), &r26r34)},
    {LOG_VERBOSITY, NewArg("", "systemLog.verbosity", "systemLog.verbosity", "logLevel", false, Int(0), &s26s34)},
    {MAX_INCOMING_CONNECTIONS,
     NewArg("maxConns", "net.maxIncomingConnections", "net.maxIncomingConnections", "", false, Int(1000000), &r26r34)},
    {AUTO_SPLIT, NewArg("noAutoSplit", "sharding.autoSplit", "sharding.autoSplit", "", false, Bool(true), &r26r34)},
    {NOJOURNAL, NewArg("nojournal", "", "", "", false, Bool(false), &r26r34)},
    {NOPREALLOC, NewArg("noprealloc", "", "", "", false, Bool(false), &r26r34)},
    {NOTABLESCAN, NewArg("notablescan", "", "", "", false, Bool(false), &r26r34)},
    {NS_SIZE, NewArg("nssize", "storage.mmapv1.nsSize", "storage.mmapv1.nsSize", "", false, Int(16), &r26r34)},
    {OPLOG_SIZE, NewArg("oplogSize", "replication.oplogSizeMB", "replication.oplogSizeMB", "", false, None(), &r26r34)},
    {PIDFILEPATH, NewArg("pidfilepath", "processManagement.pidFilePath", "processManagement.pidFilePath", "", false,
                         None(), &r26r34)},
    {PORT, NewArg("port", "net.port", "net.port", "", false, None(), &r26r34)},
    {PREALLOC, NewArg("", "storage.preallocDataFiles", "storage.preallocDataFiles", "", false, Bool(true), &r26r34)},
    {QUIET, NewArg("quiet", "systemLog.quiet", "systemLog.quiet", "quiet", false, Bool(false), &s26s34)},
    {REPL_INDEX_PREFETCH,
     NewArg("replIndexPrefetch", "replication.secondaryIndexPrefetch", "replication.secondaryIndexPrefetch",
            "replIndexPrefetch", false, Text("all"), &r26r34)},
    {REPL_SET, NewArg("replSet", "replication.replSetName", "replication.replSetName", "", false, None(), &r26r34)},
    {REST,
     NewArg("rest", "net.http.RESTInterfaceEnabled", "net.http.RESTInterfaceEnabled", "", false, Bool(false), &r26r34)},
    {SASL_SERVICE_NAME, NewArg("saslServiceName", "security.sasl.serviceName", "security.sasl.serviceName", "", false,
                               Text("orvodb"), &r26r34)},
    {SERVICE, NewArg("service", "service", "service", "", false, None(), &r26r34)},
    {SET_PARAMETER, NewArg("setParameter", "setParameter", "setParameter", "", false, None(), &r26r34)},
    {SHARDSVR, NewArg("shardsvr", "sharding.clusterRole", "sharding.clusterRole", "", false, None(), &r26r34)},
    {SLOW_OP_THRESHOLD_MS, NewArg("slowms", "operationProfiling.slowOpThresholdMs",
                                  "operationProfiling.slowOpThresholdMs", "", false, Int(100), &r26r34)},
    {SMALLFILES, NewArg("smallfiles", "storage.smallFiles", "storage.smallFiles", "", false, Bool(false), &r26r34)},
    {SSL_CA_FILE, NewArg("sslCAFile", "net.ssl.CAFile", "net.ssl.CAFile", "", true, None(), &r26r34)},
    {SSL_CLUSTER_FILE,
     NewArg("clusterFile", "net.ssl.clusterFile", "net.ssl.clusterFile", "", false, Text(""), &r26r34)},
    {SSL_CLUSTER_PASSWORD,
     NewArg("clusterPassword", "net.ssl.clusterPassword", "net.ssl.clusterPassword", "", false, Text(""), &r26r34)},
    {SSL_MODE, NewArg("", "net.ssl.mode", "net.ssl.mode", "sslMode", false, Text("disabled"), &mode26mode34)},
    {SSL_ON_NORMAL_PORTS,
     NewArg("sslOnNormalPorts", "net.ssl.sslOnNormalPorts", "net.ssl.sslOnNormalPorts", "", false, None(), &r26r34)},
    {SSL_PEM_KEY_FILE, NewArg("sslPEMKeyFile", "net.ssl.PEMKeyFile", "net.ssl.PEMKeyFile", "", true, None(), &r26r34)},
    {SSL_PEM_KEY_PASSWORD,
     NewArg("sslPEMKeyPassword", "net.ssl.PEMKeyPassword", "net.ssl.PEMKeyPassword", "", false, None(), &r26r34)},
    {SSL_WEAK_CERTIFICATE_VALIDATION, NewArg("sslWeakCertificateValidation", "net.ssl.weakCertificateValidation",
                                             "net.ssl.weakCertificateValidation", "", false, Bool(false), &r26r34)},
    {SYNC_DELAY,
     NewArg("syncdelay", "storage.syncPeriodSecs", "storage.syncPeriodSecs", "syncdelay", false, Float(60.0), &s26s34)},
    {SYSLOG, NewArg("syslog", "", "", "", false, Bool(false), &r26r34)},
    {TRANSITON_TO_AUTH, NewArg("", "", "security.transitionToAuth", "", false, Bool(false), &i26mode34)},
    {DIAGNOSTIC_DATA_COLLECTION_ENABLED,
     NewArg("", "", "setParameter.diagnosticDataCollectionEnabled", "", false, Bool(true), &r26r34)},
    {ENABLE_COLLECTION_LOCKING, NewArg("", "", "setParameter.enableCollectionLocking", "", false, Bool(true), &r26r34)},
    {ENABLE_LOCALHOST_AUTH_BYPASS,
     NewArg("", "", "setParameter.enableLocalhostAuthBypass", "", false, Bool(true), &r26r34)},
    {ENABLE_REPL_SNAPSHOT_THREAD,
     NewArg("", "", "setParameter.enableReplSnapshotThread", "", false, Bool(true), &r26r34)},
    {FAIL_INDEX_KEY_TOO_LONG, NewArg("", "", "setParameter.failIndexKeyTooLong", "", false, Bool(true), &r26r34)},
    {INTERNAL_QUERY_CACHE_REPLANNING_ENABLED,
     NewArg("", "", "setParameter.internalQueryCacheReplanningEnabled", "", false, Bool(true), &r26r34)},
    {INTERNAL_QUERY_PLAN_OR_CHILDREN_INDEPENDENTLY,
     NewArg("", "", "setParameter.internalQueryPlanOrChildrenIndependently", "", false, Bool(true), &r26r34)},
    {INTERNAL_QUERY_PLANNER_ENABLE_INDEX_INTERSECTION,
     NewArg("", "", "setParameter.internalQueryPlannerEnableIndexIntersection", "", false, Bool(true), &r26r34)},
    {NEW_COLLECTIONS_USE_POWER_OF2_SIZES,
     NewArg("", "", "setParameter.newCollectionsUsePowerOf2Sizes", "", false, Bool(true), &r26r34)},
    {QUEUE_FOR_MIGRATION_COMMIT,
     NewArg("", "", "setParameter.queueForMigrationCommit", "", false, Bool(true), &r26r34)},
    {RECOVER_SHARDING_STATE, NewArg("", "", "setParameter.recoverShardingState", "", false, Bool(true), &r26r34)},
    {RELEASE_CONNECTIONS_AFTER_RESPONSE,
     NewArg("", "", "setParameter.releaseConnectionsAfterResponse", "", false, Bool(true), &r26r34)},
    {SUPPORT_COMPATIBILITY_FORM_PRIVILEGE_DOCUMENTS,
     NewArg("", "", "setParameter.supportCompatibilityFormPrivilegeDocuments", "", false, Bool(true), &r26r34)},
    {TEXT_SEARCH_ENABLED, NewArg("", "", "setParameter.textSearchEnabled", "", false, Bool(true), &r26r34)},
    {TTL_MONITOR_ENABLED, NewArg("", "", "setParameter.ttlMonitorEnabled", "", false, Bool(true), &r26r34)},
}};

// Compares each row with the one before it, hence the start at 1. The test is strict, so a
// repeated index fails as well as a misplaced one. A repeat would otherwise go unnoticed in
// kRowOf, where the later row would overwrite the earlier one.
constexpr bool RowsInIndexOrder() {
  for (std::size_t i = 1; i < kArgDefs.size(); ++i) {
    if (!(kArgDefs[i - 1].index < kArgDefs[i].index)) return false;
  }
  return true;
}
static_assert(RowsInIndexOrder());
// Pins both ends of the table. The array's size is fixed at 94, so a row removed without lowering
// that number would leave a filler row at the back instead of TTL_MONITOR_ENABLED. When adding an
// option at either end, update this line too.
static_assert(kArgDefs.front().index == ARCHIVE_MOVED_CHUNKS && kArgDefs.back().index == TTL_MONITOR_ENABLED);

// Position of each index's row in kArgDefs, or -1.
constexpr std::array<int, kArgIndexCount> kRowOf = [] {
  // Built once, at compile time. An index outside 0 to kArgIndexCount - 1 in the table would be an
  // out-of-range access during constant evaluation and so stop the build.
  std::array<int, kArgIndexCount> rows{};
  // The array starts zero-filled, and 0 is a real row, so every slot must be set to -1 before the
  // rows are entered. Without this step an index that has no row would resolve to
  // ARCHIVE_MOVED_CHUNKS.
  for (auto& r : rows) r = -1;
  for (std::size_t i = 0; i < kArgDefs.size(); ++i) {
    // Row and index agree up to 25, then drift apart by one at each gap: index 27 (KEY_FILE) is at
    // row 26, index 47 (LOG_DESTINATION) at row 45 and index 81 (TRANSITON_TO_AUTH) at row 78.
    // This is why an index can't be used directly as a position in kArgDefs.
    rows[static_cast<std::size_t>(kArgDefs[i].index.v)] = static_cast<int>(i);
  }
  return rows;
}();
// Ties the gaps in the table to their constants. Giving one of these three options a row means
// changing this assertion, the size of kArgDefs and the comment above the table together.
static_assert(kRowOf[JOURNAL_COMMIT_INTERVAL.v] == -1 && kRowOf[LOGAPPEND.v] == -1 && kRowOf[TRACE_EXCEPTIONS.v] == -1);

// Gives the two printing methods one shared form for a default, so that an option without a
// default shows as <nil> rather than as a blank.
std::string DefaultText(const ArgDefault& d) {
  auto v = d.ToValue();
  return v ? util::ToText(*v) : "<nil>";
}

}  // namespace

// The kind field alone decides which member is read; the others keep their zero values and carry
// no meaning. A false, zero or empty default is therefore still a value, and only kNone gives
// nothing. CHUNK_SIZE yields the integer 64, while CONFIG yields nullopt.
std::optional<util::Value> ArgDefault::ToValue() const {
  switch (kind) {
    case Kind::kNone: return std::nullopt;
    case Kind::kBool: return util::Value(b);
    // The wrapper marks the number as a native int, which keeps it a different type of value from
    // the float64 made for kFloat.
    case Kind::kInt: return util::Value(util::Int{i});
    case Kind::kFloat: return util::Value(f);
    case Kind::kText: return util::Value(s);
  }
  // Reached only if kind holds something outside the enumerators; it also gives the function a
  // result on every path. A new kind needs its own case above, or its defaults would be reported
  // as absent.
  return std::nullopt;
}

// Kept out of line so that the constexpr NewArg needs just the declaration. It is declared
// [[noreturn]], so it relies on Panicf not coming back.
void PanicNilChangeSpectrum() { util::Panicf(nullptr, nullptr, "Nil changeSpectrum"); }

// Picks one of the row's three names by the version's family. ENGINE gives "storageEngine" before
// 2.6 and "storage.engine" for 2.6 and later, while NOJOURNAL has a name only before 2.6.
std::string Arg::VersionSpecificName(const orvoversion::OrvoVersion& version) const {
  const orvoversion::Spectrum family = version.VersionSpectrum();
  if (family.isAncient) return std::string(SingleName);
  if (family.isV26) return std::string(DottedName);
  // The fall-through case: a family that is neither ancient nor 2.6 gets the newest names, so a
  // later server version needs no change here.
  return std::string(DottedName30);
}

// Cuts the name after its last dot: for 2.6, "net.bindIp" has its dot at position 3, so the result
// starts at 4 and is "bindIp". A name without a dot, such as "port" before 2.6, comes back whole.
// The result may not be unique, as "auditLog.path" and "systemLog.path" both give "path", so don't
// use it as a key for look-ups.
std::string Arg::LastPartOfKey(const orvoversion::OrvoVersion& version) const {
  const std::string name = VersionSpecificName(version);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// This and the next three methods ask the spectrum for the version's mechanism and compare it with
// one value. They dereference ChangeSpectrum without a test, so they must be called on a real row
// and not on the empty Arg that ArgFromKeyString returns with false.
bool Arg::IsModeRestartArg(const orvoversion::OrvoVersion& version) const {
  return ChangeSpectrum->For(version) == MODE_RESTART;
}
bool Arg::IsRollingRestartArg(const orvoversion::OrvoVersion& version) const {
  return ChangeSpectrum->For(version) == ROLLING_RESTART;
}
bool Arg::IsBounceRestartArg(const orvoversion::OrvoVersion& version) const {
  return ChangeSpectrum->For(version) == BOUNCE_RESTART;
}
// Unlike the three restart tests, this one has no counterpart among the functions that take a key;
// such callers compare the result of ChangeMechanismFor with SETTABLE.
bool Arg::IsSetParametersArg(const orvoversion::OrvoVersion& version) const {
  return ChangeSpectrum->For(version) == SETTABLE;
}

// Names are printed without quotes, so an empty one shows only as two spaces in a row. The null
// test on the spectrum lets an empty Arg be printed, although a row from the table has a spectrum.
std::string Arg::String() const {
  return util::Sprintf("{%v %v %v %v %v %v %v}", SingleName, DottedName, DottedName30, Parameter, NeedExpand,
                       DefaultText(Default), ChangeSpectrum ? ChangeSpectrum->String() : "<nil>");
}

// Labels the fields and quotes the four names, which makes an empty name visible. The default and
// the spectrum stay unquoted, in the same form as in String.
std::string Arg::DebugString() const {
  return util::Sprintf(
      "processargs.Arg{SingleName:%v, DottedName:%v, DottedName30:%v, Parameter:%v, NeedExpand:%v, "
      "Default:%v, ChangeSpectrum:%v}",
      util::Quote(SingleName), util::Quote(DottedName), util::Quote(DottedName30), util::Quote(Parameter), NeedExpand,
      DefaultText(Default), ChangeSpectrum ? ChangeSpectrum->String() : "<nil>");
}

// The span views static constant data, so it and the pointers from FindArg stay valid for the
// whole run and need no release.
std::span<const ArgDef> ArgDefs() { return kArgDefs; }

const Arg* FindArg(ArgIndex index) {
  // Must come before the cast below, which would turn a negative index into a huge position. An
  // index out of range and an index in a gap both end as null, so callers have one case to handle.
  if (index.v < 0 || index.v >= kArgIndexCount) return nullptr;
  const int row = kRowOf[static_cast<std::size_t>(index.v)];
  return row < 0 ? nullptr : &kArgDefs[static_cast<std::size_t>(row)].arg;
}

// An empty result has two causes: the index has no row, or the row has no name for this version.
// Use FindArg where the difference matters.
std::string VersionSpecificName(ArgIndex index, const orvoversion::OrvoVersion& version) {
  const Arg* arg = FindArg(index);
  return arg ? arg->VersionSpecificName(version) : "";
}

// The key must be in the version's own form: "port" finds PORT before 2.6, but from 2.6 on only
// "net.port" does. Row order matters where names coincide: from 2.6 on, CONFIGSVR and SHARDSVR are
// both "sharding.clusterRole", and the earlier CONFIGSVR is returned. The scan builds a string for
// each row it visits. The returned Arg is a copy whose names still view the table's static text.
std::pair<Arg, bool> ArgFromKeyString(std::string_view key, const orvoversion::OrvoVersion& version) {
  for (const ArgDef& def : kArgDefs) {
    if (def.arg.VersionSpecificName(version) == key) return {def.arg, true};
  }
  return {Arg{}, false};
}

ChangeMechanism ChangeMechanismFor(std::string_view key, const orvoversion::OrvoVersion& version) {
  auto [arg, found] = ArgFromKeyString(key, version);
  // This test must stay ahead of the dereference below, because the Arg returned for an unknown
  // key has a null ChangeSpectrum. It also means that an unknown key gets its answer without the
  // version's mechanism being looked up.
  if (!found) return ROLLING_RESTART;
  return arg.ChangeSpectrum->For(version);
}

bool IsModeRestartArg(std::string_view key, const orvoversion::OrvoVersion& version) {
  return ChangeMechanismFor(key, version) == MODE_RESTART;
}
// True for an unknown key as well, since ChangeMechanismFor falls back to ROLLING_RESTART. A true
// result therefore doesn't prove that the option exists; ArgFromKeyString tells that.
bool IsRollingRestartArg(std::string_view key, const orvoversion::OrvoVersion& version) {
  return ChangeMechanismFor(key, version) == ROLLING_RESTART;
}
bool IsBounceRestartArg(std::string_view key, const orvoversion::OrvoVersion& version) {
  return ChangeMechanismFor(key, version) == BOUNCE_RESTART;
}

// Takes the path by value and returns the parameter, so a caller that passes a temporary or a
// moved string pays for no copy of the text.
std::string sysDepPath(std::string path) { return path; }

}  // namespace orvo::state::processargs
