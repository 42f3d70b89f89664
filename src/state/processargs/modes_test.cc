/*
 * Checks that the mode categories derive the expected mode or error from option trees, that modes
 * move and print as their scales demand, and that errors and logs keep passwords out. The
 * derivation cases are rows of one table, each a small JSON tree read for a given server version.
 * The scale checks work on the named constants directly. The masking check plants one recognizable
 * password in several places and searches the error text and the captured log for it.
 */
#include "state/processargs/modes.h"

#include <gtest/gtest.h>

#include "state/processargs/test_support_test.h"
#include "util/base/panic.h"

namespace orvo::state::processargs {
namespace modes_test {

using namespace test_support;  // NOLINT

// The log-capturing base supplies log_, which the password test searches.
class ModesTest : public LogCaptureTest {};

// Each row runs one category on one tree; the row's name is put in the trace so that a failure
// tells which row it was.
TEST_F(ModesTest, GetModeTable) {
  struct Case {
    std::string name;
    // Points at the category objects declared just below, which must therefore be declared before
    // the table and outlive it.
    const ModeCategory* category;
    bool is_orvos;
    ProcArgs args;
    const orvoversion::OrvoVersion* version;
    // Compared only in rows without an error, since the mode means nothing when GetMode fails.
    Mode want;
    std::string error;  // "" when none
  };
  const AuthModeCategory auth;
  const ClusterAuthModeCategory cluster;
  const SslModeCategory ssl;
  // The auth rows come in contrasting pairs: the same key file gives authOn for a router and
  // authOff for a server, and "enabled" is accepted where "Enabled" is not. The empty trees show
  // the three defaults, and the row with a default ProcArgs shows that a null tree is an error,
  // not a default.
  const Case kCases[] = {
      {"transition wins", &auth, false,
       Json(R"({"security": {"transitionToAuth": true, "authorization": "disabled"}})"), &V32(), kTransitionToAuth, ""},
      {"transition text", &auth, true, Json(R"({"security": {"transitionToAuth": "true"}})"), &V34(), kTransitionToAuth,
       ""},
      {"router keyfile", &auth, true, Json(R"({"security": {"keyFile": "/k"}})"), &V32(), kAuthOn, ""},
      {"router empty keyfile", &auth, true, Json(R"({"security": {"keyFile": ""}})"), &V32(), kAuthOff, ""},
      {"router cluster mode", &auth, true, Json(R"({"security": {"clusterAuthMode": "x509"}})"), &V32(), kAuthOn, ""},
      {"server keyfile only", &auth, false, Json(R"({"security": {"keyFile": "/k"}})"), &V32(), kAuthOff, ""},
      {"old server auth true", &auth, false, Json(R"({"auth": true})"), &V24(), kAuthOn, ""},
      {"server enabled", &auth, false, Json(R"({"security": {"authorization": "enabled"}})"), &V30(), kAuthOn, ""},
      {"server capital", &auth, false, Json(R"({"security": {"authorization": "Enabled"}})"), &V30(), AuthMode(0),
       "Unrecognized value for auth: Enabled"},
      {"server empty", &auth, false, Json(R"({"security": {"authorization": ""}})"), &V30(), AuthMode(0),
       "Unrecognized value for auth: "},
      {"transition not bool", &auth, false, Json(R"({"security": {"transitionToAuth": "yes"}})"), &V30(), AuthMode(0),
       "Error getting transitionToAuth from args=map[security:map[transitionToAuth:yes]] : "},
      {"empty auth", &auth, false, Json("{}"), &V32(), kAuthOff, ""},
      {"empty cluster", &cluster, false, Json("{}"), &V32(), kKeyFile, ""},
      {"empty ssl", &ssl, false, Json("{}"), &V32(), kSslDisabled, ""},
      {"cluster unset", &cluster, false, Json(R"({"security": {"clusterAuthMode": ""}})"), &V32(), ClusterAuthMode(0),
       ""},
      {"cluster sendX509", &cluster, false, Json(R"({"security": {"clusterAuthMode": "sendX509"}})"), &V32(), kSendX509,
       ""},
      {"cluster capitals", &cluster, false, Json(R"({"security": {"clusterAuthMode": "X509"}})"), &V32(),
       ClusterAuthMode(0), "Error converting ClusterAuth Mode from X509 : Invalid cluster auth mode"},
      {"ssl require", &ssl, false, Json(R"({"net": {"ssl": {"mode": "requireSSL"}}})"), &V32(), kRequireSsl, ""},
      {"ssl bad", &ssl, false, Json(R"({"net": {"ssl": {"mode": "on"}}})"), &V32(), SslMode(0),
       "Error converting SSL Mode from on : Invalid SSL mode"},
      {"null tree", &ssl, false, ProcArgs(), &V32(), SslMode(0),
       "Error getting sslMode from args=map[] : Attempted to get SSL_MODE from nil args"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [mode, err] = c.category->GetMode(c.is_orvos, c.args, *c.version, nullptr);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(mode, c.want) << mode.Int();
    } else {
      // Finding the text at position 0 makes this a prefix test. Rows such as "transition not
      // bool" end in " : " because the text of the underlying cause follows and is left open.
      EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
    }
  }
}

TEST_F(ModesTest, ScaleMovementAndNames) {
  // Both ends of a scale hold still: Next on the strongest mode and Prev on mode 1 give the same
  // mode back.
  EXPECT_EQ(kRequireSsl.Next(), kRequireSsl);
  EXPECT_EQ(kAuthOn.Next(), kAuthOn);
  EXPECT_EQ(kSslDisabled.Prev(), kSslDisabled);
  // The unset mode can be left upwards but not entered downwards: Next goes from 0 to 1, while
  // Prev stays at 0.
  EXPECT_EQ(SslMode(0).Next(), kSslDisabled);
  EXPECT_EQ(ClusterAuthMode(0).Prev(), ClusterAuthMode(0));
  EXPECT_EQ(kX509.Prev(), kSendX509);
  EXPECT_TRUE(kAllowSsl.Gt(kSslDisabled));
  // Lt ignores the scale, so this compares 3 with 4 although one is an auth mode and the other an
  // SSL mode.
  EXPECT_TRUE(kAuthOn.Lt(kRequireSsl));
  EXPECT_NE(kAuthOff, kKeyFile);  // same integer, other scale
  EXPECT_EQ(AuthMode(0).String(), "");
  EXPECT_EQ(kTransitionToAuth.String(), "transitionToAuth");
  EXPECT_EQ(kPreferSsl.String(), "preferSSL");
  EXPECT_EQ(kSendKeyFile.String(), "sendKeyFile");
  // The cluster auth table has five names, indexes 0 to 4, so 5 is the first integer past its end.
  try {
    (void)ClusterAuthMode(5).String();
    FAIL() << "no panic";
  } catch (const util::Panic& p) {
    EXPECT_EQ(p.message(), "Invalid cluster auth mode");
  }
  // Past the end of the four auth names; the next check takes the lower bound with -1.
  EXPECT_THROW((void)AuthMode(4).String(), util::Panic);
  EXPECT_THROW((void)SslMode(-1).String(), util::Panic);
  const AuthModeCategory auth;
  const ClusterAuthModeCategory cluster;
  const SslModeCategory ssl;
  EXPECT_EQ(auth.Name(), "Auth");
  EXPECT_EQ(cluster.Name(), "ClusterAuth");
  EXPECT_EQ(ssl.Name(), "SSL");
  EXPECT_EQ(auth.DefaultValue(), kAuthOff);
  EXPECT_EQ(cluster.ZeroValue(), ClusterAuthMode(0));
  EXPECT_EQ(ssl.DefaultValue(), kSslDisabled);
}

TEST_F(ModesTest, PasswordsMaskedInModeErrors) {
  const std::string kSentinel = "m0de-Sentinel";
  // The password sits in three fields of two different subtrees. The value "x" is no boolean, so
  // the auth category fails at its first read and prints the whole tree in its error.
  ProcArgs args = Json(R"({"security": {"authorization": "maybe", "ldap": {"bind": {"queryPassword": ")" + kSentinel +
                       R"("}}, "transitionToAuth": "x"}, "net": {"ssl": {"PEMKeyPassword": ")" + kSentinel +
                       R"(", "clusterPassword": ")" + kSentinel + R"(", "mode": 7}}})");
  auto transition = AuthModeCategory().GetMode(false, args, V32(), nullptr);
  ASSERT_TRUE(transition.err);
  EXPECT_EQ(transition.err.Text().find(kSentinel), std::string::npos) << transition.err.Text();
  // Finding the mask proves that the tree was printed with its passwords replaced, not just left
  // out of the message.
  EXPECT_NE(transition.err.Text().find("<password>"), std::string::npos);
  auto ssl = SslModeCategory().GetMode(false, args, V32(), nullptr);
  EXPECT_TRUE(ssl.err);  // 7 is no mode name
  // Errors are logged when they are made, so a password could reach the log even if the returned
  // text were masked.
  for (const std::string& line : log_.Messages()) EXPECT_EQ(line.find(kSentinel), std::string::npos) << line;
}

}  // namespace modes_test
}  // namespace orvo::state::processargs
