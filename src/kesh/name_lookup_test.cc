// Name look-ups of the dial against a resolver the test controls, in private namespaces.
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
// The private resolver's own give-up time is far beyond this (5 s a try, two tries).
constexpr auto kWellBefore = std::chrono::seconds(4);

void RunOrSkip(const std::string& hosts, const std::function<void()>& fn) {
  if (util::Error err = testserver::RunWithPrivateNames(hosts, fn)) GTEST_SKIP() << err.Text();
}

TEST(NameLookupTest, DialsEndWithTheirDeadlineWhenTheResolverNeverAnswers) {
  const auto& pki = testserver::MakeTestCertificates();
  ASSERT_FALSE(pki.err) << pki.err.Text();
  struct Case {
    const char* name;
    std::function<util::Error()> dial;
    bool lookupError;  // the dial gives the look-up's own error, not the session's verdict
  };
  const TlsClientConfig tls{{pki.value.ca}, nullptr, "nowhere.test.example"};
  const std::vector<Case> cases = {
      {"plain TCP", [] { return DialTcp(kUnknownName, Deadline::After(kBudget)).err; }, true},
      {"TLS", [&] { return DialTls(kUnknownName, Deadline::After(kBudget), tls).err; }, true},
      {"session",
       [] {
         DialInfo info;
         info.addrs = {kUnknownName};
         info.timeout = kBudget;
         DialReport report = Session::DialWithOutcome(info);
         EXPECT_EQ(report.outcome, DialOutcome::kTimeOut) << DialOutcomeText(report.outcome);
         return report.err;
       },
       false},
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
      if (!cases[i].lookupError) {
        EXPECT_EQ(err.Text(), kNoReachableServers);
        continue;
      }
      EXPECT_FALSE(IsTlsError(err)) << err.Text();
      const auto* op = err.As<util::NetOpError>();
      ASSERT_NE(op, nullptr) << err.Text();
      EXPECT_TRUE(op->Timeout()) << err.Text();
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

}  // namespace name_lookup_test
}  // namespace orvo::kesh
