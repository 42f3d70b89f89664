// RunWithPrivateNames (tests only): runs a function on a thread of its own inside private
// mount and network namespaces, so that it meets name resolution the test chose without
// touching the machine's files: loopback is up, /etc/hosts holds the given text,
// /etc/nsswitch.conf asks the sources given (the files and then DNS by default), and
// /etc/resolv.conf names one DNS server, 127.0.0.1:53, a socket that takes the queries and
// never answers. The source "orvotest" is a stand-in (nss/nss_orvotest.cc) that the C
// library's resolver finds in the system's library directory of the namespace. Namespaces
// belong to the thread and to the threads it starts, so the caller and every other thread
// keep the machine's own. It needs root (CAP_SYS_ADMIN); where the namespaces cannot be
// made it says why and runs nothing. Call from any thread; the function may use
// GoogleTest's EXPECT macros.
#pragma once

#include <functional>
#include <string>

#include "util/base/error.h"

namespace orvo::kesh::testserver {

/// Runs fn as described above and waits for it; the error says why fn did not run.
/// `sources` is the hosts line of nsswitch.conf ("files dns", "files orvotest", ...).
[[nodiscard]] util::Error RunWithPrivateNames(const std::string& hosts, const std::function<void()>& fn,
                                              const std::string& sources = "files dns");

}  // namespace orvo::kesh::testserver
