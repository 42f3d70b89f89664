#include "initscripttool/host_processes.h"

#include <gtest/gtest.h>

namespace orvo::initscripttool {
namespace host_processes_test {

ProcessPtr Proc(const std::string& type, const std::string& name, const std::string& host) {
  auto p = std::make_shared<state::ProcessConfig>();
  p->ProcessType = type;
  p->Name = name;
  p->Hostname = host;
  return p;
}

TEST(HostProcessesTest, OnlyTheExactFullyQualifiedNameCounts) {
  const std::vector<ProcessPtr> all = {Proc("orvod", "a", "db1.test.example"), Proc("orvod", "b", "db1"),
                                       Proc("orvod", "c", "DB1.test.example"), Proc("orvod", "d", ""),
                                       Proc("orvod", "e", "localhost"),        Proc("orvos", "f", "db1.test.example"),
                                       Proc("orvod", "g", "db1.test.example ")};
  std::vector<std::string> names;
  for (const ProcessPtr& p : ProcessesOfHost(all, "db1.test.example")) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "f"}));
}

TEST(HostProcessesTest, FileName) { EXPECT_EQ(FileNameOf(*Proc("orvos", "r1", "")), "orvos-r1"); }

}  // namespace host_processes_test
}  // namespace orvo::initscripttool
