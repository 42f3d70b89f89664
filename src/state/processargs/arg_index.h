// ArgIndex: the number by which the system names one known server option (0 to 96), with
// its display name. Plain constants; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace orvo::state::processargs {

// Wraps a plain number so that a bare integer is not taken for an index by accident; it has to be
// written with braces, as in ArgIndex{58}. Construction does not check the range, so code that
// uses v as a subscript must do so itself.
struct ArgIndex {
  // A default ArgIndex is 0 and cannot be told from ARCHIVE_MOVED_CHUNKS.
  std::int64_t v = 0;

  /// The display name; "" for 0, 51 and any value outside 0 to 96.
  std::string String() const;
  // Orders by the number v and also brings in == and !=, which the password check and the tests
  // use.
  friend constexpr auto operator<=>(const ArgIndex&, const ArgIndex&) = default;
};

/// Number of index constants (0 to 96).
inline constexpr std::int64_t kArgIndexCount = 97;

// The numbers run from 0 to 96 without a gap, and each is a position in the display name table, so
// changing one means moving its string as well.
inline constexpr ArgIndex ARCHIVE_MOVED_CHUNKS{0};
inline constexpr ArgIndex AUDIT_DESTINATION{1};
inline constexpr ArgIndex AUDIT_FILTER{2};
inline constexpr ArgIndex AUDIT_FORMAT{3};
inline constexpr ArgIndex AUDIT_PATH{4};
inline constexpr ArgIndex AUTH{5};
inline constexpr ArgIndex BASIS_TECH_ROOT_DIRECTORY{6};
inline constexpr ArgIndex BIND_IP{7};
// The default is the integer 64.
inline constexpr ArgIndex CHUNK_SIZE{8};
inline constexpr ArgIndex CLUSTER_AUTH_MODE{9};
inline constexpr ArgIndex CONFIG{10};
inline constexpr ArgIndex CONFIGDB{11};
// From 2.6 on this option and SHARDSVR share the key sharding.clusterRole; a lookup by that key at
// 3.0 returns this one.
inline constexpr ArgIndex CONFIGSVR{12};
inline constexpr ArgIndex CONFIGSVR_MODE{13};
inline constexpr ArgIndex DBPATH{14};
// Has a name only from 3.0 on; in 2.4 and 2.6 the name is empty.
inline constexpr ArgIndex DIRECTORY_FOR_INDEXES{15};
inline constexpr ArgIndex DIRECTORY_PER_DB{16};
inline constexpr ArgIndex ENABLE_ENCRYPTION{17};
inline constexpr ArgIndex ENABLE_MAJORITY_READ_CONCERN{18};
inline constexpr ArgIndex ENCRYPTION_CIPHER_MODE{19};
inline constexpr ArgIndex ENCRYPTION_KEY_FILE{20};
inline constexpr ArgIndex ENGINE{21};
inline constexpr ArgIndex FORK{22};
inline constexpr ArgIndex HTTP_INTERFACE{23};
inline constexpr ArgIndex INDEX_BUILD_RETRY{24};
inline constexpr ArgIndex JOURNAL{25};
// Has a display name but no row in the option table, so FindArg returns null for it, as it does
// for LOGAPPEND and TRACE_EXCEPTIONS.
inline constexpr ArgIndex JOURNAL_COMMIT_INTERVAL{26};
inline constexpr ArgIndex KEY_FILE{27};
// IsPasswordArg is true for this option and for 37, 72 and 76.
inline constexpr ArgIndex KMIP_CLIENT_CERTIFICATE_FILE{28};
inline constexpr ArgIndex KMIP_CLIENT_CERTIFICATE_PASSWORD{29};
inline constexpr ArgIndex KMIP_KEY_IDENTIFIER{30};
// The default is the text 5696, not a number.
inline constexpr ArgIndex KMIP_PORT{31};
inline constexpr ArgIndex KMIP_ROTATE_MASTER_KEY{32};
inline constexpr ArgIndex KMIP_SERVER_CAFILE{33};
inline constexpr ArgIndex KMIP_SERVER_NAME{34};
inline constexpr ArgIndex LDAP_AUTHZ_QUERY_TEMPLATE{35};
inline constexpr ArgIndex LDAP_BIND_METHOD{36};
inline constexpr ArgIndex LDAP_BIND_QUERY_PASSWORD{37};
inline constexpr ArgIndex LDAP_BIND_QUERY_USER{38};
inline constexpr ArgIndex LDAP_BIND_SASL_MECHANISMS{39};
inline constexpr ArgIndex LDAP_SERVERS{40};
inline constexpr ArgIndex LDAP_TIMEOUT_MS{41};
inline constexpr ArgIndex LDAP_TRANSPORT_SECURITY{42};
inline constexpr ArgIndex LDAP_USER_CACHE_INVALIDATION_INTERVAL{43};
inline constexpr ArgIndex LDAP_USER_TO_DN_MAPPING{44};
inline constexpr ArgIndex LOCAL_PING_THRESHOLD_MS{45};
inline constexpr ArgIndex LOGAPPEND{46};
inline constexpr ArgIndex LOG_DESTINATION{47};
inline constexpr ArgIndex LOG_PATH{48};
inline constexpr ArgIndex LOG_VERBOSITY{49};
inline constexpr ArgIndex MAX_INCOMING_CONNECTIONS{50};
// Has no display name, though it does have keys: noAutoSplit in 2.4 and sharding.autoSplit from
// 2.6 on.
inline constexpr ArgIndex AUTO_SPLIT{51};
// Has a name in 2.4 only; from 2.6 on the name is empty.
inline constexpr ArgIndex NOJOURNAL{52};
inline constexpr ArgIndex NOPREALLOC{53};
inline constexpr ArgIndex NOTABLESCAN{54};
inline constexpr ArgIndex NS_SIZE{55};
inline constexpr ArgIndex OPLOG_SIZE{56};
inline constexpr ArgIndex PIDFILEPATH{57};
inline constexpr ArgIndex PORT{58};
inline constexpr ArgIndex PREALLOC{59};
inline constexpr ArgIndex QUIET{60};
inline constexpr ArgIndex REPL_INDEX_PREFETCH{61};
inline constexpr ArgIndex REPL_SET{62};
inline constexpr ArgIndex REST{63};
inline constexpr ArgIndex SASL_SERVICE_NAME{64};
inline constexpr ArgIndex SERVICE{65};
inline constexpr ArgIndex SET_PARAMETER{66};
inline constexpr ArgIndex SHARDSVR{67};
inline constexpr ArgIndex SLOW_OP_THRESHOLD_MS{68};
inline constexpr ArgIndex SMALLFILES{69};
inline constexpr ArgIndex SSL_CA_FILE{70};
inline constexpr ArgIndex SSL_CLUSTER_FILE{71};
inline constexpr ArgIndex SSL_CLUSTER_PASSWORD{72};
inline constexpr ArgIndex SSL_MODE{73};
inline constexpr ArgIndex SSL_ON_NORMAL_PORTS{74};
inline constexpr ArgIndex SSL_PEM_KEY_FILE{75};
inline constexpr ArgIndex SSL_PEM_KEY_PASSWORD{76};
inline constexpr ArgIndex SSL_WEAK_CERTIFICATE_VALIDATION{77};
// Has the one floating-point default in the table, 60.0.
inline constexpr ArgIndex SYNC_DELAY{78};
inline constexpr ArgIndex SYSLOG{79};
inline constexpr ArgIndex TRACE_EXCEPTIONS{80};
// The display name has the same spelling, while the key from 3.0 on is security.transitionToAuth.
inline constexpr ArgIndex TRANSITON_TO_AUTH{81};
inline constexpr ArgIndex DIAGNOSTIC_DATA_COLLECTION_ENABLED{82};
inline constexpr ArgIndex ENABLE_COLLECTION_LOCKING{83};
inline constexpr ArgIndex ENABLE_LOCALHOST_AUTH_BYPASS{84};
inline constexpr ArgIndex ENABLE_REPL_SNAPSHOT_THREAD{85};
inline constexpr ArgIndex FAIL_INDEX_KEY_TOO_LONG{86};
inline constexpr ArgIndex INTERNAL_QUERY_CACHE_REPLANNING_ENABLED{87};
inline constexpr ArgIndex INTERNAL_QUERY_PLAN_OR_CHILDREN_INDEPENDENTLY{88};
inline constexpr ArgIndex INTERNAL_QUERY_PLANNER_ENABLE_INDEX_INTERSECTION{89};
inline constexpr ArgIndex NEW_COLLECTIONS_USE_POWER_OF2_SIZES{90};
inline constexpr ArgIndex QUEUE_FOR_MIGRATION_COMMIT{91};
inline constexpr ArgIndex RECOVER_SHARDING_STATE{92};
inline constexpr ArgIndex RELEASE_CONNECTIONS_AFTER_RESPONSE{93};
inline constexpr ArgIndex SUPPORT_COMPATIBILITY_FORM_PRIVILEGE_DOCUMENTS{94};
inline constexpr ArgIndex TEXT_SEARCH_ENABLED{95};
// The last index: an option added after it takes 97, and needs kArgIndexCount raised and a string
// appended to the name table.
inline constexpr ArgIndex TTL_MONITOR_ENABLED{96};

/// The four options whose values are secrets and show as "<password>" in messages.
bool IsPasswordArg(ArgIndex index);

}  // namespace orvo::state::processargs
