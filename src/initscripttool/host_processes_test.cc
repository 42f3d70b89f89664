/*
 * Checks which processes count as this host's, what a run says when none does, and the stem of the
 * file names. The records come from Proc, which sets just the three fields these functions read.
 * Host names are compared as bytes, so the rows differ in letter case, domain or a trailing blank.
 */
#include "initscripttool/host_processes.h"

#include <gtest/gtest.h>

namespace orvo::initscripttool {
namespace host_processes_test {

// Fields that are not set here keep the defaults of ProcessConfig.
ProcessPtr Proc(const std::string& type, const std::string& name, const std::string& host) {
  auto p = std::make_shared<state::ProcessConfig>();
  p->ProcessType = type;
  p->Name = name;
  p->Hostname = host;
  return p;
}

TEST(HostProcessesTest, OnlyTheExactFullyQualifiedNameCounts) {
  // Near misses surround the two matches: the short name, another letter case, no name,
  // "localhost", and the full name with a blank at its end. The matches have different process
  // types, since the type plays no part.
  const std::vector<ProcessPtr> all = {Proc("orvod", "a", "db1.test.example"), Proc("orvod", "b", "db1"),
                                       Proc("orvod", "c", "DB1.test.example"), Proc("orvod", "d", ""),
                                       Proc("orvod", "e", "localhost"),        Proc("orvos", "f", "db1.test.example"),
                                       Proc("orvod", "g", "db1.test.example ")};
  // Collecting names in the order returned also checks that document order is kept.
  std::vector<std::string> names;
  for (const ProcessPtr& p : ProcessesOfHost(all, "db1.test.example")) names.push_back(p->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "f"}));
}

TEST(HostProcessesTest, NoProcessOfHostNamesTheDocumentsHostsAndTheFix) {
  // The part that stands before each ending, so the rows below hold just what differs.
  const std::string compared =
      "No process in the cluster configuration has the host name localhost (this host's name from hostname -f, "
      "compared byte for byte); no configuration file or init script was written";
  const std::string fix =
      ", and hostname -f must print one of them byte for byte for this host to be that host (its full name in the "
      "same letter case; a short name, or a name such as localhost, is no full name; hostname -f usually takes the "
      "full name from this host's line in /etc/hosts)";
  std::vector<ProcessPtr> many;
  // One hundred distinct hosts, of which 17 are shown, leave 83 for the "more" count.
  for (int i = 0; i < 100; ++i) many.push_back(Proc("orvod", "p", "db" + std::to_string(i) + ".test.example"));
  std::string shown;  // the first 17 names take 295 of the 300 bytes of a short list; the 18th does not fit
  for (int i = 0; i < 17; ++i) shown += (i ? " db" : "db") + std::to_string(i) + ".test.example";
  // In the first row "db1" occurs twice and is listed once, "DB1.test.example" counts as a
  // different host, and the process without a host adds nothing.
  const struct {
    const char* what;
    std::vector<ProcessPtr> processes;
    std::string tail;
  } cases[] = {
      {"distinct names in document order",
       {Proc("orvod", "a", "db1"), Proc("orvod", "b", "DB1.test.example"), Proc("orvos", "c", "db1"),
        Proc("orvod", "d", "")},
       "; the document's processes name the hosts [db1 DB1.test.example]" + fix},
      {"a long list cut", many, "; the document's processes name the hosts [" + shown + " ... and 83 more]" + fix},
      {"no host named", {Proc("orvod", "a", "")}, "; no process of the document names a host"},
      {"no process", {}, "; the document holds no process"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProcessOfHostMessage(c.processes, "localhost"), compared + c.tail) << c.what;
  }
}

TEST(HostProcessesTest, FileName) { EXPECT_EQ(FileNameOf(*Proc("orvos", "r1", "")), "orvos-r1"); }

}  // namespace host_processes_test
}  // namespace orvo::initscripttool
