/*
 * Checks the null error, the text and type name of the error kinds, the lookup of codes, and the
 * identity of the end-of-file error.
 */
#include "util/base/error.h"

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

namespace orvo::util {
namespace error_test {

TEST(ErrorTest, NullIsSuccess) {
  Error err;
  EXPECT_FALSE(err);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(err.String(), "<nil>");
  EXPECT_EQ(err.Code(), kNoErrorCode);
}

TEST(ErrorTest, KindsAndTexts) {
  struct Case {
    Error err;
    std::string text;
    std::string_view type;
  };
  // The network rows cover both sources of the detail: an error number gives the system's message,
  // and number 0 gives "i/o timeout". The signal row also checks the lower-cased first letter.
  const Case cases[] = {
      {NewError("boom"), "boom", "*errors.errorString"},
      {WithCode(100, NewError("denied")), "denied", "util.ErrorWithCode"},
      {OsErr("open", "/x", EACCES), "open /x: permission denied", "*fs.PathError"},
      {OsErr("stat", "/y", ENOENT), "stat /y: no such file or directory", "*fs.PathError"},
      {Error(std::make_shared<NetOpError>("read", "tcp", "127.0.0.1:27017", ECONNRESET, false)),
       "read tcp 127.0.0.1:27017: connection reset by peer", "*net.OpError"},
      {Error(std::make_shared<NetOpError>("dial", "tcp", "h:1", 0, true)), "dial tcp h:1: i/o timeout", "*net.OpError"},
      {Error(std::make_shared<DriverError>(18, "Authentication failed.")), "Authentication failed.", "*kesh.LastError"},
      {ExitError::Exited(3), "exit status 3", "*exec.ExitError"},
      {ExitError::Signaled(SIGKILL), "signal: killed", "*exec.ExitError"},
  };
  for (const auto& c : cases) {
    // Stops at a null error, since the comparisons after it would say nothing more.
    ASSERT_TRUE(c.err) << c.text;
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(c.err.String(), c.text);
    EXPECT_EQ(c.err.TypeName(), c.type) << c.text;
  }
}

TEST(ErrorTest, CodeComesFromTheTopLevelOnly) {
  Error coded = WithCode(kPermissionErrorCode, NewError("x"));
  EXPECT_EQ(coded.Code(), 100);
  // The wrapped error stays reachable through the node, whose own text is a copy of it.
  EXPECT_EQ(coded.As<ErrorWithCode>()->err().Text(), "x");
  EXPECT_EQ(NewError("x").Code(), kNoErrorCode);
  // As is a dynamic_cast on this node, so asking for another kind gives nullptr.
  EXPECT_EQ(coded.As<OsError>(), nullptr);
}

TEST(ErrorTest, EofIsRecognisedByIdentity) {
  EXPECT_TRUE(Eof().SameAs(Eof()));
  EXPECT_EQ(Eof().Text(), "EOF");
  // An equal text is not enough: NewError makes a new node.
  EXPECT_FALSE(NewError("EOF").SameAs(Eof()));
}

}  // namespace error_test
}  // namespace orvo::util
