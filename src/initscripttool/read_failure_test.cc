/*
 * Compares the whole message for three pairs of source and error, so a change to the wording or to
 * the hint's condition fails here. The errors are built with util::OsErr instead of coming from
 * real reads.
 */
#include "initscripttool/read_failure.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "initscripttool/command_line.h"

namespace orvo::initscripttool {
namespace read_failure_test {

TEST(ReadFailureMessageTest, MissingDefaultDocumentSaysHowToNameAnother) {
  const std::string other = "/srv/cfg/cluster.json";
  // Serves as the first row's input and, through Text(), as part of its expected message; the
  // other rows spell the error out.
  const util::Error missing_default = util::OsErr("open", kDefaultClusterConfPath, ENOENT);
  struct Case {
    const char* name;
    std::string source;
    util::Error err;
    std::string want;
  };
  // Each later row breaks one condition of the hint: the second the path, the third the errno.
  const Case cases[] = {
      {"default path missing", kDefaultClusterConfPath, missing_default,
       "Error reading cluster configuration: " + missing_default.Text() + "; " + kDefaultClusterConfPath +
           " is -cluster's default; name the document with -cluster and an absolute file path or an http:// or "
           "https:// URL"},
      {"another path missing", other, util::OsErr("open", other, ENOENT),
       "Error reading cluster configuration: open " + other + ": no such file or directory"},
      {"default path unreadable", kDefaultClusterConfPath, util::OsErr("open", kDefaultClusterConfPath, EACCES),
       "Error reading cluster configuration: open " + std::string(kDefaultClusterConfPath) + ": permission denied"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadFailureMessage(retriever::DocumentSource::Of(c.source), c.err), c.want) << c.name;
}

}  // namespace read_failure_test
}  // namespace orvo::initscripttool
