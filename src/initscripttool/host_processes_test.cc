#include "initscripttool/host_processes.h"

#include <gtest/gtest.h>

namespace orvo::initscripttool {
namespace {

ProcessPtr Proc(const std::string& type, const std::string& name, const std::string& host) {
  auto p = std::make_shared<state::ProcessConfig>();
  p->ProcessType = type;
  p->Name = name;
  p->Hostname = host;
  return p;
}

TEST(HostProcessesTest, OnlyTheExactFullyQualifiedNameCounts) {
  const std::vector<ProcessPtr> all = {
      Proc("orvod", "a", "db1.test.example"), Proc("orvod", "b", "db1"),
      Proc("orvod", "c", "DB1.test.example"), Proc("orvod", "d", ""),
      Proc("orvod", "e", "localhost"),        Proc("orvos", "f", "db1.test.example"),
      Proc("orvod", "g", "db1.test.example ")};
  std::vector<std::string> names;
  for (const ProcessPtr& p : ProcessesOfHost(all, "db1.test.example")) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "f"}));
}

TEST(HostProcessesTest, RefusesWhatCannotSafelyNameFiles) {
  struct Case {
    std::vector<ProcessPtr> processes;
    std::string err_piece;  // empty: accepted
  };
  const Case cases[] = {
      {{Proc("orvod", "db1", "h"), Proc("orvos", "db1", "h"), Proc("orvod", "db1.b_c-2", "h")}, ""},
      {{}, ""},
      {{Proc("orvod", "db1", "h"), Proc("orvod\n", "x", "h")}, "\"orvod\\n\""},
      {{Proc("orvox", "x", "h")}, "\"orvox\""},
      {{Proc("orvod", "../../etc/cron.d/x", "h")}, "\"../../etc/cron.d/x\""},
      {{Proc("orvod", "a b", "h")}, "\"a b\""},
      {{Proc("orvod", "-x", "h")}, "\"-x\""},
      {{Proc("orvod", "", "h")}, "\"\""},
      {{Proc("orvod", "x$(reboot)", "h")}, "x$(reboot)"},
      {{Proc("orvod", "db1", "h"), Proc("orvos", "r1", "h"), Proc("orvod", "db1", "h")},
       "Two processes of this host have the type \"orvod\" and the name \"db1\""},
  };
  for (const Case& c : cases) {
    const util::Error err = CheckSafeToWrite(c.processes);
    if (c.err_piece.empty()) {
      EXPECT_TRUE(err.ok()) << err.Text();
    } else {
      EXPECT_NE(err.Text().find(c.err_piece), std::string::npos) << err.Text() << " lacks " << c.err_piece;
    }
  }
}

TEST(HostProcessesTest, FileName) { EXPECT_EQ(FileNameOf(*Proc("orvos", "r1", "")), "orvos-r1"); }

}  // namespace
}  // namespace orvo::initscripttool
