// Server commands through the process-wide pool against the loopback test server.
#include "orvoctl/server_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "config/authconfig/auth_config.h"
#include "connectionpool/connection_pool.h"
#include "connectionpool/testing/pool_testing.h"
#include "global/settings.h"
#include "kesh/document.h"
#include "kesh/testserver/server.h"
#include "util/error_classification.h"
#include "util/testing/log_capture.h"

namespace orvo::orvoctl {
namespace server_commands_test {

using namespace std::chrono_literals;
using connectionpool::ConnectionPool;
using connectionpool::PoolSeams;
using connectionpool::test_support::FakeClock;
using connectionpool::test_support::FreePort;
using connectionpool::test_support::Target;
using global::globalauth::KnownIdentities;
using kesh::testserver::Fault;
using kesh::testserver::Server;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Counts the lines that contain the part; a line holding it twice adds one.
int Count(const std::vector<std::string>& lines, std::string_view part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

// Gives each test its own loopback server and a fresh pool installed as the process-wide one,
// since the functions under test take no pool argument. Tests that need another clock or unused
// connections swap the pool through UsePool.
class ServerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes the framework skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_FALSE(server_.Start());
    target_ = Target(server_.Addr());
    KnownIdentities()->AddIdentity(config::authconfig::DoNotAuthorize);
    UsePool(ConnectionPool::NewConnectionPool());
  }
  // Runs before the members are destroyed, so the global pointer is cleared while the server still
  // exists, and the next test cannot pick up this pool.
  void TearDown() override { global::ConnectionPool = nullptr; }
  void UsePool(std::shared_ptr<ConnectionPool> pool) { global::ConnectionPool = std::move(pool); }

  connectionpool::test_support::FreshIdentities identities_;
  Server server_;
  core::ConnParams target_;
};

TEST_F(ServerCommandsTest, ProcessUpAndDown) {
  auto [up, err] = ProcessUp(target_, nullptr);
  EXPECT_FALSE(err);
  EXPECT_TRUE(up);
  // A port with no listener gives a connection failure, which must read as "down" without an
  // error, not as a failed check.
  auto [up2, err2] = ProcessUp(Target("127.0.0.1:" + std::to_string(FreePort())), nullptr);
  EXPECT_FALSE(err2);
  EXPECT_FALSE(up2);
}

// Both replies are command failures from a server that did answer. Only the error class separates
// them: the authentication failure is turned into "up" with no error, while the other code comes
// back as "not up" together with its error.
TEST_F(ServerCommandsTest, ProcessUpByErrorClass) {
  struct Case {
    const char* name;
    int code;
    const char* errmsg;
    bool wantUp, wantErr;
  } cases[] = {
      {"auth failure counts as up", 18, "Authentication failed.", true, false},
      {"other failure", 2, "something else broke", false, true},
  };
  for (const Case& c : cases) {
    // The zero in "ok" makes the driver treat the reply as a failed command. Setting the reply
    // again in the next round replaces the earlier one.
    server_.SetReply("ping", kesh::Document{{"ok", util::Value(0.0)},
                                            {"code", util::Value(util::I32{c.code})},
                                            {"errmsg", util::Value(c.errmsg)}});
    auto [up, err] = ProcessUp(target_, nullptr);
    EXPECT_EQ(up, c.wantUp) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.wantErr) << c.name << ": " << err.String();
  }
}

// Covers the three outcomes of reading the field: an integer, a number stored as a double, and no
// field at all.
TEST_F(ServerCommandsTest, GetPidReadsServerStatus) {
  auto [pid, err] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_FALSE(err) << err.Text();
  // The test server runs inside this process, so the pid it reports is the test's own.
  EXPECT_EQ(pid, getpid());
  // A double with a whole value is accepted: 4242.0 comes back as 4242.
  server_.SetPid(util::Value(4242.0));
  auto [pid2, err2] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_FALSE(err2);
  EXPECT_EQ(pid2, 4242);
  // With the field gone the command itself still succeeds, so the error comes from GetPid and not
  // from RunCommand.
  server_.SetPid(std::nullopt);
  util::test_support::LogCapture logs;
  auto [pid3, err3] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_TRUE(err3);
  EXPECT_THAT(err3.Text(),
              ::testing::StartsWith("Did not find pid in server status of " + target_.String() + ", res: map["));
}

// The server has a user whose password is "right", while the only known identity offers "wrong".
// The failure that GetPid sees is serverStatus being refused, and it must keep its authentication
// class through the wrapping in RunCommandWithTimeout.
TEST_F(ServerCommandsTest, RefusedLoginFallsBackAndServerStatusIsAnAuthError) {
  server_.AddUser("admin", "drovant", "right");
  // Removes the no-login identity that SetUp added, so the wrong password is the only identity on
  // offer.
  KnownIdentities()->Clear();
  KnownIdentities()->AddIdentity(config::authconfig::NewAuthInfo("drovant", "wrong", "admin", "", ""));
  util::test_support::LogCapture logs;
  auto [pid, err] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(util::IsAuthError(err)) << err.Text();
  EXPECT_THAT(err.Text(), HasSubstr("not authorized"));
  // The same server and identity count as up, because ProcessUp needs an answer and not a
  // permitted one.
  auto [up, uerr] = ProcessUp(target_, nullptr);
  EXPECT_TRUE(up);
  EXPECT_FALSE(uerr);
}

TEST_F(ServerCommandsTest, RetriesOnANewConnectionAfterResetAndEof) {
  for (Fault fault : {Fault::kReset, Fault::kClose}) {
    // A fresh pool for each fault means no idle connection is left from the previous round, which
    // would lower the connection count below.
    UsePool(ConnectionPool::NewConnectionPool());
    const int before = server_.Connections();
    // Only the first serverStatus is hit; the second one is answered normally.
    server_.InjectFault("serverStatus", fault, 1);
    util::test_support::LogCapture logs;
    auto [pid, err] = GetPid(target_, core::DirectSession, nullptr);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(pid, getpid());
    // One connection for the attempt that broke and one for the retry. A count of 1 would mean
    // that the broken connection had been used again.
    EXPECT_EQ(server_.Connections() - before, 2);
    EXPECT_EQ(Count(logs.Messages(), "-- getting new session and re-trying."), 1);
  }
}

// The session time-out equals the whole limit of 300 ms, so the first stalled attempt uses up
// about all the time. Its time-out is logged as a retry, and the next deadline check then ends the
// call. This is why at least one retry line is expected, not an exact number.
TEST_F(ServerCommandsTest, TimeOutsAreRetriedUntilTheDeadline) {
  // Far more stalls than 300 ms leaves room for, so no attempt can succeed.
  server_.InjectFault("ping", Fault::kStall, 1000);
  util::test_support::LogCapture logs;
  util::TextMap res;
  const util::Error err = RunCommandWithTimeout(target_, core::DirectSession, true, "admin",
                                                util::Value(util::TextMap{{"ping", util::Value(1)}}), &res,
                                                std::chrono::nanoseconds(300ms).count(), false, nullptr);
  ASSERT_TRUE(err);
  // The final message names the deadline and not the last driver error, which appears only in the
  // log.
  EXPECT_EQ(err.Text(), "Timed out trying to runCommandWithTimeout(dbName=admin, cmd={\"ping\":1}) (timeout=300ms)");
  EXPECT_GE(Count(logs.Messages(), "-- getting new session and re-trying."), 1);
}

TEST_F(ServerCommandsTest, DefaultLimitGivesUpAfterSevenSecondsOfTheClock) {
  // Every now() of the pool's clock moves it 1 s on: the retries after resets stop at the
  // seven-second deadline without waiting for real.
  auto clock = std::make_shared<FakeClock>();
  PoolSeams seams;
  // If the first reading is 1 s, the deadline is 8 s. Were the loop the only reader, its checks at
  // 2 s to 7 s would pass and the one at 8 s would stop it after six attempts. Readings made by
  // the pool itself also move the clock, so the test asks only for at least one ping.
  seams.now = [clock] {
    clock->Advance(1s);
    return clock->Now();
  };
  UsePool(ConnectionPool::NewConnectionPoolWithSeams(seams));
  server_.InjectFault("ping", Fault::kReset, 1000);
  util::test_support::LogCapture logs;
  const util::Error err = RunCommand(target_, core::DirectSession, true, "admin", util::Value("ping"), nullptr, false,
                                     nullptr);
  ASSERT_TRUE(err);
  // The message prints the limit as it was passed, so the default shows as -1ns and not as 7s.
  EXPECT_EQ(err.Text(), "Timed out trying to runCommandWithTimeout(dbName=admin, cmd=ping) (timeout=-1ns)");
  EXPECT_GE(server_.Commands("ping"), 1);
}

// With -5 the deadline is already 5 ns old at the first check. The server must see no connection
// at all, which also shows that the pool opens none in advance.
TEST_F(ServerCommandsTest, NegativeLimitFailsBeforeAnyAttempt) {
  util::test_support::LogCapture logs;
  const util::Error err = RunCommandWithTimeout(target_, core::DirectSession, true, "admin", util::Value("ping"),
                                                nullptr, -5, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), EndsWith("(timeout=-5ns)"));
  EXPECT_EQ(server_.Connections(), 0);
}

// Passing the same "now" to each call makes the expected deadlines exact, with no tolerance for
// elapsed time.
TEST_F(ServerCommandsTest, ZeroLimitMeansADayAndSaysSo) {
  util::test_support::LogCapture logs;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(getEndTime(0, now, nullptr), now + 24h);
  EXPECT_EQ(getEndTime(-1, now, nullptr), now + 7s);
  EXPECT_EQ(getEndTime(std::chrono::nanoseconds(20s).count(), now, nullptr), now + 20s);
  // Counted before the real run below, which logs the same line again; of the three calls so far
  // only the one with 0 writes it.
  EXPECT_EQ(Count(logs.Messages(), "Internal surprise: calling RunCommandWithTimeout with a timeout of 0"), 1);
  // A zero limit also reaches the session as a time-out of zero, and the ping must still get
  // through.
  ASSERT_FALSE(RunCommandWithTimeout(target_, core::DirectSession, true, "admin", util::Value("ping"), nullptr, 0,
                                     false, nullptr));
}

// Checks the silent forms first and then a ping given as a map, which is not silent. The second
// half shows that the capture does see these lines, so the zero counts before it mean something.
TEST_F(ServerCommandsTest, QuietCommandsLogNoStartOrFinishLines) {
  util::test_support::LogCapture logs;
  ASSERT_FALSE(RunCommand(target_, core::DirectSession, true, "admin", util::Value("ping"), nullptr, false, nullptr));
  auto [pid, err] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(Count(logs.Messages(), "Starting RunCommand("), 0);
  EXPECT_EQ(Count(logs.Messages(), "...Finished with runCommandWithTimeout("), 0);
  ASSERT_FALSE(RunCommand(target_, core::DirectSession, true, "admin",
                          util::Value(util::TextMap{{"ping", util::Value(1)}}), nullptr, false, nullptr));
  EXPECT_EQ(Count(logs.Messages(), "Starting RunCommand(dbName=admin, cmd={\"ping\":1}) to "), 1);
  EXPECT_EQ(Count(logs.Messages(), "...Finished with runCommandWithTimeout(dbName=admin, cmd={\"ping\":1})"), 1);
}

// The refusal happens before any connection is borrowed for the second command, so it does not
// depend on the server.
TEST_F(ServerCommandsTest, WriteConcernIsAppendedToTextCommandsAndRefusedForMaps) {
  util::test_support::LogCapture logs;
  ASSERT_FALSE(RunCommand(target_, core::DirectSession, true, "admin", util::Value("ping"), nullptr, true, nullptr));
  const util::Error err = RunCommand(target_, core::DirectSession, true, "admin",
                                     util::Value(util::TextMap{{"ping", util::Value(1)}}), nullptr, true, nullptr);
  ASSERT_TRUE(err);
  // The command appears twice in different forms: as JSON from the outer message and in map
  // notation from the inner error.
  EXPECT_EQ(err.Text(), "Failed to append write concern to cmd={\"ping\":1} to process " + target_.String() +
                            " : Unrecognized cmd type map[string]interface {} cmd=map[ping:1]");
}

// Uses a command that fails because the failure path puts the command into the returned error as
// well as into the log, so one call covers both places.
TEST_F(ServerCommandsTest, SecretFieldsOfACommandAreMaskedInLogLines) {
  util::test_support::LogCapture logs;
  util::Error err = RunCommand(
      target_, core::DirectSession, true, "admin",
      util::Value(util::TextMap{{"createUser", util::Value("u")}, {"pwd", util::Value("Sup3rSecret")}}), nullptr, false,
      nullptr);
  ASSERT_TRUE(err);  // the test server knows no such command
  EXPECT_THAT(err.Text(), ::testing::Not(HasSubstr("Sup3rSecret")));
  for (const std::string& line : logs.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("Sup3rSecret")));
}

TEST_F(ServerCommandsTest, ClosedExplicitly) {
  // A pooled session closed behind the pool's back: a ping hands the driver's error on and
  // ProcessUp reads it as down; any other command gets the explanatory message.
  ASSERT_FALSE(RunCommand(target_, core::DirectSession, true, "admin", util::Value("ping"), nullptr, false, nullptr));
  auto pool = connectionpool::GlobalConnectionPool();
  // Borrows with the same session type and fail-fast setting as the ping above, so it gets the
  // connection that the ping left idle, closes the session and hands it back. An assertion that
  // fails in here leaves only the lambda, not the test.
  auto closeIdle = [&] {
    auto [conn, err] = pool->checkOutConnectionHelper(&target_, core::DirectSession, true, nullptr);
    ASSERT_FALSE(err);
    ASSERT_FALSE(conn->session->Close());
    pool->ReturnConnection(std::move(conn));
  };
  closeIdle();
  auto [up, err] = ProcessUp(target_, nullptr);
  EXPECT_FALSE(up);
  EXPECT_FALSE(err);
  // Closes a session again, so that GetPid meets a closed one whatever ProcessUp's failed ping did
  // with the first.
  closeIdle();
  util::test_support::LogCapture logs;
  auto [pid, perr] = GetPid(target_, core::DirectSession, nullptr);
  ASSERT_TRUE(perr);
  EXPECT_THAT(perr.Text(), ::testing::StartsWith("Connection to " + target_.String() +
                                                 " was 'Closed explicitly', generally meaning that it's down."));
}

// The "locks" row fixes that any key matches, not just the command's name. The rows with a number
// and with an empty value fix that other kinds of value match nothing.
TEST(IsCommandTest, Table) {
  const util::Value status = util::Value::Of<kesh::Document>(
      kesh::Document{{"serverStatus", util::Value(1)}, {"locks", util::Value(false)}});
  struct Case {
    util::Value cmd;
    const char* name;
    bool want;
  } cases[] = {
      {status, "serverStatus", true},
      {status, "locks", true},
      {status, "ping", false},
      {util::Value("shutdown"), "shutdown", true},
      {util::Value("ping"), "shutdown", false},
      {util::Value(util::TextMap{{"ping", util::Value(1)}}), "ping", true},
      {util::Value(3), "ping", false},
      {util::Value(), "ping", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCommand(c.cmd, c.name), c.want) << util::Sprintf("%v %v", c.cmd, c.name);
}

}  // namespace server_commands_test
}  // namespace orvo::orvoctl
