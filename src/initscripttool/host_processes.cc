#include "initscripttool/host_processes.h"

#include <set>

#include "util/dvt_context.h"

namespace orvo::initscripttool {

std::vector<ProcessPtr> ProcessesOfHost(const std::vector<ProcessPtr>& processes,
                                        const std::string& local_host) {
  std::vector<ProcessPtr> mine;
  for (const ProcessPtr& p : processes) {
    if (p && p->Hostname == local_host) mine.push_back(p);
  }
  return mine;
}

util::Error CheckSafeToWrite(const std::vector<ProcessPtr>& processes) {
  std::set<std::string> seen;
  for (const ProcessPtr& p : processes) {
    if (util::Error err = p->CheckSafeForFileNames(nullptr)) return err;
    if (!seen.insert(FileNameOf(*p)).second) {
      return util::UnLoggedErrorf(nullptr, nullptr,
                                  "Two processes of this host have the type %#v and the name %#v; "
                                  "their files would overwrite each other",
                                  p->ProcessType, p->Name);
    }
  }
  return nullptr;
}

std::string FileNameOf(const state::ProcessConfig& process) {
  return process.ProcessType + "-" + process.Name;
}

}  // namespace orvo::initscripttool
