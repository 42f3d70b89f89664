/*
 * Runs InitFoundation in the test process and checks what it leaves behind: an ignored file name,
 * the nil-session error and a default logger, whose output is caught by pointing the standard
 * error descriptor at a temporary file.
 */
#include "util/foundation.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "pelkin/logger.h"
#include "util/dvt_context.h"
#include "util/error_classification.h"

namespace orvo::util {
namespace foundation_test {

TEST(FoundationTest, DefaultLoggerWritesEveryLevelToStandardError) {
  ASSERT_FALSE(InitFoundation());
  const auto ignored = pelkin::IgnoredFileNames();
  EXPECT_NE(std::find(ignored.begin(), ignored.end(), "util/dvt_context.cc"), ignored.end());
  EXPECT_EQ(NilSessionErr().Text(), "Session is nil.");

  std::FILE* file = std::tmpfile();
  // Keeps the real standard error open so that it can be put back before the assertion below
  // reports anything.
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  Debugf(nullptr, "debug %v", 1);
  Errorf(nullptr, NewError("cause"), "error %v", 2);
  dup2(saved, STDERR_FILENO);
  close(saved);

  std::string out(4096, '\0');
  std::rewind(file);
  out.resize(std::fread(out.data(), 1, out.size(), file));
  std::fclose(file);
  // The whole output must match, so an extra line fails too.
  const std::regex want(
      R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\.debug\] \[src/util/foundation_test\.cc:TestBody:\d+\] debug 1
\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\.error\] \[src/util/foundation_test\.cc:TestBody:\d+\] error 2 : cause
)");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

}  // namespace foundation_test
}  // namespace orvo::util
