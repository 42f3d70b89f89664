// Name look-ups of the dial against a resolver the test controls, in private namespaces.
#include "kesh/name_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kesh/session.h"
#include "kesh/stream.h"
#include "kesh/testserver/private_names.h"
#include "kesh/testserver/server.h"
#include "kesh/testserver/test_certificates.h"
#include "kesh/tls_stream.h"

namespace orvo::kesh {
namespace name_lookup_test {

using std::chrono::steady_clock;

constexpr char kUnknownName[] = "nowhere.test.example:27017";
constexpr auto kBudget = std::chrono::seconds(1);
// Far from both the budget and the private resolver's own give-up (a minute).
constexpr auto kWellBefore = std::chrono::seconds(30);

void RunOrSkip(const std::string& hosts, const std::function<void()>& fn) {
  if (util::Error err = testserver::RunWithPrivateNames(hosts, fn)) GTEST_SKIP() << err.Text();
}

TEST(NameLookupTest, DialsEndWithTheirDeadlineWhenTheResolverNeverAnswers) {
  const auto& pki = testserver::MakeTestCertificates();
  ASSERT_FALSE(pki.err) << pki.err.Text();
  struct Case {
    const char* name;
    std::function<util::Error()> dial;
  };
  const TlsClientConfig tls{{pki.value.ca}, nullptr, "nowhere.test.example"};
  const std::vector<Case> cases = {
      {"plain TCP", [] { return DialTcp(kUnknownName, Deadline::After(kBudget)).err; }},
      {"TLS", [&] { return DialTls(kUnknownName, Deadline::After(kBudget), tls).err; }},
      {"session",
       [] {
         DialInfo info;
         info.addrs = {kUnknownName};
         info.timeout = kBudget;
         DialReport report = Session::DialWithOutcome(info);
         EXPECT_EQ(report.outcome, DialOutcome::kNameNotResolved) << DialOutcomeText(report.outcome);
         return report.err;
       }},
  };
  RunOrSkip("127.0.0.1\tlocalhost\n", [&] {
    struct Outcome {
      util::Error err;
      steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes(cases.size());
    std::vector<std::thread> dials;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      dials.emplace_back([&, i] {
        const auto start = steady_clock::now();
        outcomes[i].err = cases[i].dial();
        outcomes[i].took = steady_clock::now() - start;
      });
    }
    for (std::thread& t : dials) t.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const util::Error& err = outcomes[i].err;
      ASSERT_TRUE(err);
      EXPECT_LT(outcomes[i].took, kWellBefore) << err.Text();
      // The system may still know the name: not a connection failure, not a TLS one.
      EXPECT_FALSE(IsTlsError(err)) << err.Text();
      EXPECT_TRUE(IsNameNotResolved(err)) << err.Text();
      EXPECT_EQ(err.Text(),
                "dial tcp nowhere.test.example:27017: lookup nowhere.test.example: no answer from the system's "
                "resolver before the dial's deadline");
    }
  });
}

TEST(NameLookupTest, NamesComeFromTheHostsFileWithoutAskingTheServer) {
  RunOrSkip("127.0.0.1\tlocalhost\n127.0.0.1\tdb1.test.example\n", [] {
    testserver::Server server;
    ASSERT_FALSE(server.Start());
    const std::string addr = "db1.test.example:" + std::to_string(server.port());
    auto [stream, err] = DialTcp(addr, Deadline::After(kBudget));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(stream->RemoteAddr(), server.Addr());
  });
}

// Names as the system resolves them, with a source besides the files and DNS (a stand-in for
// myhostname, sss or ldap): a name only it knows is dialled; one it never answers ends with
// the dial's deadline, as a name not resolved rather than a server that is down; one it does
// not know is a server that cannot be reached.
TEST(NameLookupTest, EverySourceOfTheSystemIsAsked) {
  const util::Error err = testserver::RunWithPrivateNames(
      "127.0.0.1\tlocalhost\n",
      [] {
        testserver::Server server;
        ASSERT_FALSE(server.Start());
        const std::string port = std::to_string(server.port());
        struct Case {
          std::string addr;
          DialOutcome want;
        };
        const Case cases[] = {
            {"standin.orvotest:" + port, DialOutcome::kSession},
            {"stuck.orvotest:" + port, DialOutcome::kNameNotResolved},
            {"unknown.orvotest:" + port, DialOutcome::kTcpNotOpened},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.addr);
          DialInfo info;
          info.addrs = {c.addr};
          info.timeout = kBudget;
          info.fail_fast = true;
          const DialReport report = Session::DialWithOutcome(info);
          EXPECT_EQ(report.outcome, c.want) << DialOutcomeText(report.outcome) << ": " << report.err.Text();
          if (c.want == DialOutcome::kSession) {
            EXPECT_EQ(report.session->ServerAddr(), c.addr);
          }
        }
        EXPECT_EQ(server.Commands("isMaster"), 1);
      },
      "files orvotest");
  if (err) GTEST_SKIP() << err.Text();
}

}  // namespace name_lookup_test
}  // namespace orvo::kesh
