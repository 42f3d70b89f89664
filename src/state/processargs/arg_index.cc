/*
 * Turns an option's index into its display name and tells which options hold passwords. The name
 * comes from a constant table read by position, so the place of an entry is its index: PORT is 58
 * and stands at position 58. The table and the constants in the header are separate lists that
 * have to be kept in step by hand. Nothing is built at run time and no state changes, so the order
 * of calls does not matter.
 */
#include "state/processargs/arg_index.h"

#include <array>
#include <string_view>

namespace orvo::state::processargs {
namespace {

// Display names by index; 0 and 51 have none.
constexpr std::array<std::string_view, kArgIndexCount> argIndexStrings = {
    "",                                                  // 0
    "AUDIT_DESTINATION",                                 // 1
    "AUDIT_FILTER",                                      // 2
    "AUDIT_FORMAT",                                      // 3
    "AUDIT_PATH",                                        // 4
    "AUTH",                                              // 5
    "BASIS_TECH_ROOT_DIRECTORY",                         // 6
    "BIND_IP",                                           // 7
    "CHUNK_SIZE",                                        // 8
    "CLUSTER_AUTH_MODE",                                 // 9
    "CONFIG",                                            // 10
    "CONFIGDB",                                          // 11
    "CONFIGSVR",                                         // 12
    "CONFIGSVR_MODE",                                    // 13
    "DBPATH",                                            // 14
    "DIRECTORY_FOR_INDEXES",                             // 15
    "DIRECTORY_PER_DB",                                  // 16
    "ENABLE_ENCRYPTION",                                 // 17
    "ENABLE_MAJORITY_READ_CONCERN",                      // 18
    "ENCRYPTION_CIPHER_MODE",                            // 19
    "ENCRYPTION_KEY_FILE",                               // 20
    "ENGINE",                                            // 21
    "FORK",                                              // 22
    "HTTP_INTERFACE",                                    // 23
    "INDEX_BUILD_RETRY",                                 // 24
    "JOURNAL",                                           // 25
    "JOURNAL_COMMIT_INTERVAL",                           // 26
    "KEY_FILE",                                          // 27
    "KMIP_CLIENT_CERTIFICATE_FILE",                      // 28
    "KMIP_CLIENT_CERTIFICATE_PASSWORD",                  // 29
    "KMIP_KEY_IDENTIFIER",                               // 30
    "KMIP_PORT",                                         // 31
    "KMIP_ROTATE_MASTER_KEY",                            // 32
    "KMIP_SERVER_CAFILE",                                // 33
    "KMIP_SERVER_NAME",                                  // 34
    "LDAP_AUTHZ_QUERY_TEMPLATE",                         // 35
    "LDAP_BIND_METHOD",                                  // 36
    "LDAP_BIND_QUERY_PASSWORD",                          // 37
    "LDAP_BIND_QUERY_USER",                              // 38
    "LDAP_BIND_SASL_MECHANISMS",                         // 39
    "LDAP_SERVERS",                                      // 40
    "LDAP_TIMEOUT_MS",                                   // 41
    "LDAP_TRANSPORT_SECURITY",                           // 42
    "LDAP_USER_CACHE_INVALIDATION_INTERVAL",             // 43
    "LDAP_USER_TO_DN_MAPPING",                           // 44
    "LOCAL_PING_THRESHOLD_MS",                           // 45
    "LOGAPPEND",                                         // 46
    "LOG_DESTINATION",                                   // 47
    "LOG_PATH",                                          // 48
    "LOG_VERBOSITY",                                     // 49
    "MAX_INCOMING_CONNECTIONS",                          // 50
    "",                                                  // 51
    "NOJOURNAL",                                         // 52
    "NOPREALLOC",                                        // 53
    "NOTABLESCAN",                                       // 54
    "NS_SIZE",                                           // 55
    "OPLOG_SIZE",                                        // 56
    "PIDFILEPATH",                                       // 57
    "PORT",                                              // 58
    "PREALLOC",                                          // 59
    "QUIET",                                             // 60
    "REPL_INDEX_PREFETCH",                               // 61
    "REPL_SET",                                          // 62
    "REST",                                              // 63
    "SASL_SERVICE_NAME",                                 // 64
    "SERVICE",                                           // 65
    "SET_PARAMETER",                                     // 66
    "SHARDSVR",                                          // 67
    "SLOW_OP_THRESHOLD_MS",                              // 68
    "SMALLFILES",                                        // 69
    "SSL_CA_FILE",                                       // 70
    "SSL_CLUSTER_FILE",                                  // 71
    "SSL_CLUSTER_PASSWORD",                              // 72
    "SSL_MODE",                                          // 73
    "SSL_ON_NORMAL_PORTS",                               // 74
    "SSL_PEM_KEY_FILE",                                  // 75
    "SSL_PEM_KEY_PASSWORD",                              // 76
    "SSL_WEAK_CERTIFICATE_VALIDATION",                   // 77
    "SYNC_DELAY",                                        // 78
    "SYSLOG",                                            // 79
    "TRACE_EXCEPTIONS",                                  // 80
    "TRANSITON_TO_AUTH",                                 // 81
    "DIAGNOSTIC_DATA_COLLECTION_ENABLED",                // 82
    "ENABLE_COLLECTION_LOCKING",                         // 83
    "ENABLE_LOCALHOST_AUTH_BYPASS",                      // 84
    "ENABLE_REPL_SNAPSHOT_THREAD",                       // 85
    "FAIL_INDEX_KEY_TOO_LONG",                           // 86
    "INTERNAL_QUERY_CACHE_REPLANNING_ENABLED",           // 87
    "INTERNAL_QUERY_PLAN_OR_CHILDREN_INDEPENDENTLY",     // 88
    "INTERNAL_QUERY_PLANNER_ENABLE_INDEX_INTERSECTION",  // 89
    "NEW_COLLECTIONS_USE_POWER_OF2_SIZES",               // 90
    "QUEUE_FOR_MIGRATION_COMMIT",                        // 91
    "RECOVER_SHARDING_STATE",                            // 92
    "RELEASE_CONNECTIONS_AFTER_RESPONSE",                // 93
    "SUPPORT_COMPATIBILITY_FORM_PRIVILEGE_DOCUMENTS",    // 94
    "TEXT_SEARCH_ENABLED",                               // 95
    "TTL_MONITOR_ENABLED",                               // 96
};

}  // namespace

// Builds a new string on each call, which the caller owns. An empty result is ambiguous: it comes
// from the two positions without a name as well as from an index out of range, so it cannot serve
// as a test for a valid index. Index 51, for example, has a constant, AUTO_SPLIT, and still gives
// an empty string.
std::string ArgIndex::String() const {
  // The range check comes before the table is read, because the array does not check its subscript
  // and v can hold any 64-bit number. With kArgIndexCount at 97, index 96 passes, while 97 and -1
  // are turned away.
  if (v < 0 || v >= kArgIndexCount) return "";
  // The cast relies on the check above: a negative v would turn into a huge unsigned subscript.
  // The table always has kArgIndexCount entries, so if that count grew without a new string, the
  // added position would hold an empty view and give an empty name with no compile error.
  return std::string(argIndexStrings[static_cast<std::size_t>(v)]);
}

// Decides by index alone, without looking at the option's name or value, so a new option that
// holds a password counts as one only after it is added here. An index outside the known range
// matches none of the constants and gives false.
bool IsPasswordArg(ArgIndex index) {
  // Each test compares the numbers in v. Index 76 matches SSL_PEM_KEY_PASSWORD at once, while 75,
  // SSL_PEM_KEY_FILE, runs through all four tests and yields false.
  return index == SSL_PEM_KEY_PASSWORD || index == SSL_CLUSTER_PASSWORD || index == KMIP_CLIENT_CERTIFICATE_PASSWORD ||
         index == LDAP_BIND_QUERY_PASSWORD;
}

}  // namespace orvo::state::processargs
