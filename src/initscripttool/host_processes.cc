/*
 * Picks the processes that belong to this machine by comparing host names, and words the
 * explanation for when there are none. Both list functions walk the caller's records in order and
 * skip null pointers. FileNameOf gives the stem that ties a process to its files.
 */
#include "initscripttool/host_processes.h"

#include <set>

#include "util/base/format.h"
#include "util/base/short_text.h"

namespace orvo::initscripttool {

std::vector<ProcessPtr> ProcessesOfHost(const std::vector<ProcessPtr>& processes, const std::string& local_host) {
  std::vector<ProcessPtr> mine;
  for (const ProcessPtr& p : processes) {
    // Null entries are passed over. The result shares the records with the input, so a change made
    // through one is seen through the other.
    if (p && p->Hostname == local_host) mine.push_back(p);
  }
  return mine;
}

std::string NoProcessOfHostMessage(const std::vector<ProcessPtr>& processes, const std::string& local_host) {
  // This opening is common to the three endings below, which differ in what the document offers
  // instead.
  std::string message = util::Sprintf(
      "No process in the cluster configuration has the host name %v (this host's name from hostname -f, compared "
      "byte for byte); no configuration file or init script was written",
      local_host);
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const ProcessPtr& p : processes) {
    // The set finds repeats while the vector keeps the order: insert reports true just for the
    // first sighting, so "db1", "DB1", "db1" gives "db1", "DB1".
    if (p && !p->Hostname.empty() && seen.insert(p->Hostname).second) hosts.push_back(p->Hostname);
  }
  // Tested before the host list, which is empty in this case too and would give the less exact
  // reason.
  if (processes.empty()) return message + "; the document holds no process";
  if (hosts.empty()) return message + "; no process of the document names a host";
  return message + util::Sprintf(
                       "; the document's processes name the hosts %v, and hostname -f must print one of them byte "
                       "for byte for this host to be that host (its full name in the same letter case; a short name, "
                       "or a name such as localhost, is no full name; hostname -f usually takes the full name from "
                       "this host's line in /etc/hosts)",
                       util::ShortList(hosts));
}

// GenerateInitScript and RedhatInitScript build the same stem themselves, so a change here has to
// be made there as well.
std::string FileNameOf(const state::ProcessConfig& process) { return process.ProcessType + "-" + process.Name; }

}  // namespace orvo::initscripttool
