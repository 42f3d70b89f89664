/*
 * Table-driven checks of the path rules, each comparing a whole result with literal text, plus a
 * check of the shared skip error. No file system is needed, so they run on any platform.
 */
#include "winpath/winpath.h"

#include <gtest/gtest.h>

namespace orvo::winpath {
namespace winpath_test {

TEST(WinpathTest, Clean) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Pairs worth comparing: "\..\x" drops the ".." at the root, while "C:foo\..\..\x" keeps one, as
  // a drive without a slash is relative. "\\host" lacks a share, so it is no volume and its double
  // separator collapses.
  const Case cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:/", "C:\\"},
      {"C:\\x\\", "C:\\x"},
      {"a/b/../c/./d/", "a\\c\\d"},
      {"abc/..", "."},
      {"..\\..\\a", "..\\..\\a"},
      {"\\..\\x", "\\x"},
      {"C:\\a\\b\\..\\..\\..", "C:\\"},
      {"C:foo\\..\\..\\x", "C:..\\x"},
      {"//host/share/x/", "\\\\host\\share\\x"},
      {"\\\\host\\share\\dir\\..\\file", "\\\\host\\share\\file"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host", "\\host"},
      {"\\\\host\\", "\\host"},
      {"\\\\.\\pipe", "\\pipe"},
      {"\\\\a\\\\b", "\\a\\b"},
      {"1:foo", "1:foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.path), c.want) << c.path;
}

TEST(WinpathTest, Join) {
  struct Case {
    std::vector<std::string> elem;
    const char* want;
  };
  // A lone backslash followed by "host" and "share" joins into a share name.
  const Case cases[] = {
      {{"C:", "x"}, "C:\\x"},
      {{"", ""}, ""},
      {{}, ""},
      {{"a", ""}, "a"},
      {{"a", "..", "..", "b"}, "..\\b"},
      {{"\\", "host", "share"}, "\\\\host\\share"},
      {{"", "a", "", "b"}, "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.elem), c.want);
}

TEST(WinpathTest, FromSlashAndSkipDir) {
  EXPECT_EQ(FromSlash("a/b\\c/"), "a\\b\\c\\");
  EXPECT_EQ(SkipDir().Text(), "skip this directory");
  // Two calls must yield the same error, so callers can recognise it by identity.
  EXPECT_TRUE(SkipDir().SameAs(SkipDir()));
}

}  // namespace winpath_test
}  // namespace orvo::winpath
