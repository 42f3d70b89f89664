#include "initscripttool/host_processes.h"

namespace orvo::initscripttool {

std::vector<ProcessPtr> ProcessesOfHost(const std::vector<ProcessPtr>& processes, const std::string& local_host) {
  std::vector<ProcessPtr> mine;
  for (const ProcessPtr& p : processes) {
    if (p && p->Hostname == local_host) mine.push_back(p);
  }
  return mine;
}

std::string FileNameOf(const state::ProcessConfig& process) { return process.ProcessType + "-" + process.Name; }

}  // namespace orvo::initscripttool
