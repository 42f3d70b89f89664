// Pure pieces of the package: duration texts, write concerns, dial settings and their log
// copy.
#include <gtest/gtest.h>

#include "config/authconfig/auth_config.h"
#include "connectionpool/dial_settings.h"
#include "connectionpool/duration_text.h"
#include "connectionpool/testing/pool_testing.h"
#include "connectionpool/write_concern.h"
#include "kesh/document.h"
#include "util/base/format.h"
#include "util/testing/log_capture.h"

namespace orvo::connectionpool {
namespace values_test {

using namespace std::chrono_literals;
using test_support::Target;

// Each row pairs a count of nanoseconds with its expected text. Below one second a single unit
// carries the fraction; from one minute on, lower units are written even when zero, so 120s gives
// "2m0s". 3723500ms splits into 3600 s, 120 s and a rest of 3.5 s, hence "1h2m3.5s".
TEST(DurationTextTest, Table) {
  // clang-format off
  struct Case {
    std::chrono::nanoseconds d;
    // UTF-8 text: the micro sign is the two bytes C2 B5. The escape ends before the "s" because
    // "s" is no hex digit.
    const char* want;
  } cases[] = {
      {0ns,       "0s"},
      {-1ns,      "-1ns"},
      {999ns,     "999ns"},
      {1500ns,    "1.5\xC2\xB5s"},
      {1500us,    "1.5ms"},
      {300ms,     "300ms"},
      {20s,       "20s"},
      {40s,       "40s"},
      {7s,        "7s"},
      {120s,      "2m0s"},
      {24h,       "24h0m0s"},
      {3723500ms, "1h2m3.5s"},
      {-5s,       "-5s"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(DurationText(c.d), c.want) << c.d.count();
}

TEST(WriteConcernTest, ByDatabase) {
  EXPECT_EQ(WriteConcernFor("local", nullptr), ConservativeWriteConcern());
  EXPECT_EQ(ConservativeWriteConcern().w, 1);
  // The match is exact and case-sensitive, so "Local" and the empty name both fall to the majority
  // side.
  for (const char* db : {"admin", "config", "", "Local"}) {
    EXPECT_EQ(WriteConcernFor(db, nullptr).w_mode, "majority") << db;
    // The majority choice lives in w_mode alone; the numeric w keeps its zero.
    EXPECT_EQ(WriteConcernFor(db, nullptr).w, 0) << db;
  }
}

TEST(WriteConcernTest, AppendToCommand) {
  {
    // A bare name turns into a document whose first element is the command with value 1, followed
    // by the write concern.
    auto [cmd, err] = AppendDefaultWriteConcernToCmd(util::Value("ping"), "local", nullptr);
    ASSERT_FALSE(err);
    EXPECT_EQ(util::Sprintf("%v", cmd), "[{ping 1} {writeConcern map[w:1]}]");
  }
  {
    // Putting "b" before "a" proves that the elements keep their given order and that the new one
    // goes last.
    kesh::Document doc{{"b", util::Value(1)}, {"a", util::Value("x")}};
    auto [cmd, err] = AppendDefaultWriteConcernToCmd(util::Value::Of<kesh::Document>(doc), "admin", nullptr);
    ASSERT_FALSE(err);
    EXPECT_EQ(util::Sprintf("%v", cmd), "[{b 1} {a x} {writeConcern map[w:majority]}]");
  }
  {
    util::test_support::LogCapture logs;
    // A map is neither an ordered document nor a text, so it reaches the error branch, and the
    // result then carries a null value beside the error.
    auto [cmd, err] = AppendDefaultWriteConcernToCmd(util::Value(util::TextMap{{"ping", util::Value(1)}}), "admin",
                                                     nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "Unrecognized cmd type map[string]interface {} cmd=map[ping:1]");
    EXPECT_TRUE(cmd.IsNull());
  }
}

TEST(DialSettingsTest, FromIdentity) {
  struct Case {
    const char* name;
    std::shared_ptr<const config::authconfig::AuthInfo> id;
    bool local;
    std::string wantAddr, wantDb, wantUser, wantMech, wantServiceHost, wantService;
  } cases[] = {
      {"no login", nullptr, false, "db1.example:27017", "admin", "", "", "", ""},
      {"default mechanism", config::authconfig::NewAuthInfo("u", "p", "", "ORVODB-CR", ""), false, "db1.example:27017",
       "admin", "u", "", "", ""},
      {"scram kept", config::authconfig::NewAuthInfo("u", "p", "app", "SCRAM-SHA-1", ""), true, "127.0.0.1:27017",
       "app", "u", "SCRAM-SHA-1", "", ""},
      {"gssapi", config::authconfig::NewAuthInfo("k@R", "", "$external", "GSSAPI", "/k.tab"), false,
       "db1.example:27017", "$external", "k@R", "GSSAPI", "db1.example", "svc"},
  };
  // The case owns its login and lends a raw pointer for the call; the first row passes null,
  // meaning no login.
  for (const Case& c : cases) {
    kesh::DialInfo info = dialInfo(Target("db1.example:27017", c.local), true, 40s, true, c.id.get(), "svc");
    // Stops the test here on a wrong count, since the next check reads element 0.
    ASSERT_EQ(info.addrs.size(), 1u) << c.name;
    EXPECT_EQ(info.addrs[0], c.wantAddr) << c.name;
    // "admin" is expected both without a login and for a login whose database is empty.
    EXPECT_EQ(info.database, c.wantDb) << c.name;
    EXPECT_EQ(info.username, c.wantUser) << c.name;
    EXPECT_EQ(info.mechanism, c.wantMech) << c.name;
    // Every row passes "svc", yet just the GSSAPI row expects a service and a service host; the
    // latter is the address without its port, "db1.example".
    EXPECT_EQ(info.service_host, c.wantServiceHost) << c.name;
    EXPECT_EQ(info.service, c.wantService) << c.name;
    EXPECT_EQ(info.timeout, 40s) << c.name;
    EXPECT_TRUE(info.direct && info.fail_fast) << c.name;
  }
}

TEST(DialSettingsTest, AddressesSplitAtCommaAndLogCopyOmitsPassword) {
  auto id = config::authconfig::NewAuthInfo("drovant", "Hunter2-secret", "admin", "", "");
  kesh::DialInfo info = dialInfo(Target("a:1,b:2"), false, 1500ms, false, id.get(), "");
  EXPECT_EQ(info.addrs, (std::vector<std::string>{"a:1", "b:2"}));
  // The dial settings keep the real password, while the copy made for the log prints "(omitted)"
  // in its place.
  EXPECT_EQ(info.password, "Hunter2-secret");
  const std::string text = util::Sprintf("%#v", DialInfoLogCopy::Of(info));
  EXPECT_EQ(text,
            "&connectionpool.DialInfoLogCopy{Addrs:[a:1 b:2] Direct:false Timeout:1.5s FailFast:false "
            "Database:admin Username:drovant Password:(omitted) Mechanism: Service: ServiceHost:}");
}

}  // namespace values_test
}  // namespace orvo::connectionpool
