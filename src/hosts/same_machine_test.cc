/*
 * Tests the same-machine rule against a fixed table of names, checking both the verdict and
 * whether the resolver was asked at all. The suite first runs InitHostname with fakes, so that
 * me.example.com is this machine's name for its tests. A separate test at the end uses the
 * system's resolver, where it expects only what holds however the host is configured.
 */
#include "hosts/same_machine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/local_host.h"
#include "util/testing/fake_runner.h"
#include "util/testing/log_capture.h"

namespace orvo::hosts {
namespace same_machine_test {

// A resolver with a fixed table; address literals resolve to themselves, as the real one.
class TableResolver : public Resolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    // Recorded before the answer is chosen, so literals and failed look-ups count as asked too.
    asked.push_back(host);
    if (host.find_first_not_of("0123456789.") == std::string::npos) return {{host}, nullptr};
    const auto it = table_.find(host);
    if (it == table_.end()) return {{}, util::NewError("lookup " + host + ": no such host")};
    return {it->second, nullptr};
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

class SameMachineTest : public ::testing::Test {
 protected:
  // Once for the suite is enough, because the names are process-wide. The runner and seams may be
  // locals: InitHostname uses them only during the call and stores its own copies of the names.
  static void SetUpTestSuite() {
    util::test_support::FakeRunner runner("me.example.com\n");
    HostnameSeams seams;
    seams.runner = &runner;
    seams.kernel_name = [] { return util::Result<std::string>{"me", nullptr}; };
    seams.sleep = [](std::chrono::seconds) {};
    ASSERT_FALSE(InitHostname(seams));
    ASSERT_EQ(LocalHost(), "me.example.com");
  }

  util::test_support::LogCapture log_;
  TableResolver resolver_{{
      {"localhost", {"127.0.0.1", "::1"}},
      {"LOCALHOST", {"127.0.0.1", "::1"}},
      {"me.example.com", {"10.0.0.5"}},
      {"me-alias", {"10.0.0.5"}},
      {"other.example.com", {"10.0.0.9"}},
      {"x", {"10.1.1.1"}},
      {"y", {"10.2.2.2"}},
      {"b2", {"10.1.1.1"}},
  }};
};

TEST_F(SameMachineTest, Table) {
  const HostEquivs kNone;
  const HostEquivs kEquivs = {{"a", "b", "10.1.1.1"}, {"c"}};
  struct Case {
    const char* host1;
    const char* host2;
    const HostEquivs* equivs;
    bool same;
    bool resolves;  // whether any name is looked up
  };
  const Case kCases[] = {
      {"localhost", "me.example.com", &kNone, true, false},
      {"me.example.com", "localhost", &kNone, true, false},
      {"localhost", "localhost", &kNone, true, false},
      {"me.example.com", "me.example.com", &kNone, true, false},
      {"LOCALHOST", "localhost", &kNone, true, true},  // case counts: resolution decides
      {"localhost", "127.0.0.1", &kNone, true, true},
      {"127.0.0.1", "10.0.0.5", &kNone, false, true},
      {"me-alias", "me.example.com", &kNone, true, true},
      {"other.example.com", "me.example.com", &kNone, false, true},
      {"nowhere", "nowhere", &kNone, true, true},
      {"nowhere", "elsewhere", &kNone, false, true},
      {"a", "b", &kEquivs, true, false},
      {"a", "c", &kEquivs, false, false},
      {"b", "x", &kEquivs, true, true},
      {"b", "y", &kEquivs, false, true},
      {"x", "y", &kEquivs, false, true},
  };
  for (const Case& c : kCases) {
    // The verdict must not depend on the order of the hosts, although the first one's aliases are
    // built first.
    for (const bool swapped : {false, true}) {
      const char* h1 = swapped ? c.host2 : c.host1;
      const char* h2 = swapped ? c.host1 : c.host2;
      SCOPED_TRACE(std::string(h1) + " / " + h2);
      // Without this, look-ups of earlier cases would make `resolves` appear true.
      resolver_.asked.clear();
      auto [same, err] = AreTheseHostsTheSameMachine(h1, h2, *c.equivs, nullptr, resolver_);
      EXPECT_FALSE(err);
      EXPECT_EQ(same, c.same);
      EXPECT_EQ(!resolver_.asked.empty(), c.resolves);
    }
  }
}

TEST_F(SameMachineTest, UnresolvableNameLogsADebugLineAndStandsForItself) {
  util::DvtContext ctx;
  auto [same, err] = AreTheseHostsTheSameMachine("ghost", "ghost", {}, &ctx, resolver_);
  EXPECT_FALSE(err);
  EXPECT_TRUE(same);
  const auto lines = log_.Lines();
  // One line per argument: the two hosts are looked up separately even when the names are equal.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[.debug]"), std::string::npos);
  EXPECT_NE(lines[0].find("Got an error calling LookupHost for host=ghost, so only returning itself "
                          "as a host alias (the error was=lookup ghost: no such host)"),
            std::string::npos)
      << lines[0];
}

TEST(SystemResolverTest, LiteralsResolveToThemselvesAndLocalhostToALoopbackAddress) {
  for (const char* literal : {"127.0.0.1", "::1", "10.20.30.40", "fe80::1"}) {
    auto [addrs, err] = SystemResolver().LookupHost(literal);
    ASSERT_FALSE(err) << literal;
    EXPECT_EQ(addrs, std::vector<std::string>{literal});
  }
  auto [addrs, err] = SystemResolver().LookupHost("localhost");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(addrs.empty());
  // The .invalid domain is reserved and never resolves in the public DNS.
  auto [none, none_err] = SystemResolver().LookupHost("no-such-host.invalid");
  EXPECT_TRUE(none_err);
  EXPECT_TRUE(none.empty());
  auto [same, same_err] = AreTheseHostsTheSameMachine("localhost", "127.0.0.1", {}, nullptr);
  EXPECT_FALSE(same_err);
  EXPECT_EQ(same, std::find(addrs.begin(), addrs.end(), "127.0.0.1") != addrs.end());
}

}  // namespace same_machine_test
}  // namespace orvo::hosts
