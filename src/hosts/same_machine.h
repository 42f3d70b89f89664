// The same-machine test: whether two host names denote this or another one machine, by
// "localhost" and this machine's name, by equivalence lists that tests declare, and
// otherwise by shared addresses. No state and no cache: any thread may call it at any time.
#pragma once

#include <string>
#include <vector>

#include "hosts/host_port.h"
#include "hosts/resolver.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::hosts {

/// Lists of hosts that count as one machine each; every caller but tests passes none.
using HostEquivs = std::vector<std::vector<Host>>;

/// True when both hosts are local ("localhost" or LocalHost(), case counts) or their alias
/// sets share an element. A host's alias set is the first equivalence list holding it, else
/// its resolved addresses, else (after a debug line) the host alone. The error is always
/// null; callers test it all the same.
util::Result<bool> AreTheseHostsTheSameMachine(const Host& host1, const Host& host2,
                                               const HostEquivs& host_equivs_for_testing, const util::DvtContext* ctx,
                                               Resolver& resolver = SystemResolver());

}  // namespace orvo::hosts
