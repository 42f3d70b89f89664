// RunWithPrivateNames (tests only): runs a function on a thread of its own inside private
// mount and network namespaces, so that it meets the name resolution the test chose without
// touching the machine's files. Namespaces belong to the thread and to the threads it
// starts, so the caller and every other thread keep the machine's own. Call from any
// thread; the function may use GoogleTest's EXPECT macros.
#pragma once

#include <functional>
#include <string>

#include "util/base/error.h"

namespace orvo::kesh::testserver {

/// Runs fn in the namespaces and waits for it: loopback is up, /etc/hosts holds `hosts`,
/// nsswitch.conf's hosts line is `sources` ("files dns", "files orvotest", ...), and
/// /etc/resolv.conf names one DNS server, 127.0.0.1:53, a socket that takes the queries and
/// never answers (the resolver gives up on it after a minute, two tries of 30 s: far beyond
/// any bound a test sets on a look-up with a deadline of its own). "orvotest" is a stand-in
/// source (nss/nss_orvotest.cc) that the resolver finds in the namespace's system library
/// directory. Needs root (CAP_SYS_ADMIN); where the namespaces cannot be made nothing runs,
/// and the error says why.
[[nodiscard]] util::Error RunWithPrivateNames(const std::string& hosts, const std::function<void()>& fn,
                                              const std::string& sources = "files dns");

}  // namespace orvo::kesh::testserver
