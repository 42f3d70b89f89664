/*
 * Decides first by comparing strings, which needs no look-up, and only then by building an alias
 * list for each host and searching the two for a common element. LocalHost() is read on each call,
 * so InitHostname has to come first for this machine's name to count as local.
 */
#include "hosts/same_machine.h"

#include <algorithm>

#include "hosts/local_host.h"
#include "util/list_helpers.h"

namespace orvo::hosts {
namespace {

bool IsLocal(const Host& host) { return host == "localhost" || host == LocalHost(); }

std::vector<Host> HostAliases(const Host& host, const HostEquivs& equivs, const util::DvtContext* ctx,
                              Resolver& resolver) {
  for (const std::vector<Host>& equiv : equivs) {
    if (std::find(equiv.begin(), equiv.end(), host) != equiv.end()) return equiv;
  }
  auto [addresses, err] = resolver.LookupHost(host);
  if (err) {
    util::Debugf(ctx,
                 "Got an error calling LookupHost for host=%v, so only returning itself as a "
                 "host alias (the error was=%v)",
                 host, err);
    // Keeps equal names equal when they cannot be resolved: "nowhere" matches "nowhere" but not
    // "elsewhere".
    return {host};
  }
  return addresses;
}

}  // namespace

util::Result<bool> AreTheseHostsTheSameMachine(const Host& host1, const Host& host2,
                                               const HostEquivs& host_equivs_for_testing, const util::DvtContext* ctx,
                                               Resolver& resolver) {
  if (IsLocal(host1) && IsLocal(host2)) return {true, nullptr};
  const std::vector<Host> aliases1 = HostAliases(host1, host_equivs_for_testing, ctx, resolver);
  const std::vector<Host> aliases2 = HostAliases(host2, host_equivs_for_testing, ctx, resolver);
  return {util::SlicesIntersect(aliases1, aliases2, ctx).intersects, nullptr};
}

}  // namespace orvo::hosts
