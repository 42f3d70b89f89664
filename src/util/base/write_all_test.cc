/*
 * Exercises WriteAll on a real file and on a pipe, checking the returned count as well as the data
 * or error text.
 */
#include "util/base/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "util/base/unique_fd.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace write_all_test {

TEST(WriteAllTest, WritesEveryByteOfAFile) {
  const test_support::TempDir dir("write_all_test.");
  const UniqueFd file(::open(dir.Path("f").c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  std::string data(3 << 20, 'x');
  // A distinct last byte shows that the tail of the 3 MiB arrived in its place.
  data.back() = 'y';
  auto [n, err] = WriteAll(file.get(), data, "scratch");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n, data.size());
  std::string back(data.size(), '\0');
  // pread starts at offset 0, although writing left the file position at the end.
  EXPECT_EQ(::pread(file.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(WriteAllTest, AFailureCountsWhatWasWrittenAndNamesTheFile) {
  // A full non-blocking pipe takes some bytes and then refuses the rest.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // The reading end stays open, since writing to a pipe without a reader would raise SIGPIPE.
  const UniqueFd in(fds[0]), out(fds[1]);
  const int capacity = ::fcntl(out.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Nobody drains the pipe, so the last 100 bytes find no room and the count stops at capacity.
  auto [n, err] = WriteAll(out.get(), std::string(capacity + 100, 'x'), "the pipe");
  EXPECT_EQ(n, static_cast<std::size_t>(capacity));
  EXPECT_EQ(err.Text(), "write the pipe: resource temporarily unavailable");

  auto [none, bad] = WriteAll(in.get(), "x", "the reading end");
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(bad.Text(), "write the reading end: bad file descriptor");
}

}  // namespace write_all_test
}  // namespace orvo::util
