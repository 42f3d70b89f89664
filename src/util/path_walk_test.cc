/*
 * Checks the name stack and the parent step on literal paths, with no file system involved.
 */
#include "util/path_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::util {
namespace path_walk_test {

TEST(PathWalkTest, NamesGoOnTheStackNextLast) {
  struct Case {
    std::string path;
    // The starting "rest" must stay at the bottom: a link's names are walked before what was
    // already waiting. "." and ".." are pushed like other names and left to the walker.
    std::vector<std::string> todo;  // after pushing onto {"rest"}
  };
  // clang-format off
  const Case kCases[] = {
      {"/usr/bin/x", {"rest", "x", "bin", "usr"}},
      {"usr/bin",    {"rest", "bin", "usr"}},
      {"//a///b//",  {"rest", "b", "a"}},
      {"../a/./b",   {"rest", "b", ".", "a", ".."}},
      {"/",          {"rest"}},
      {"",           {"rest"}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    std::vector<std::string> todo = {"rest"};
    PushPathNames(c.path, todo);
    EXPECT_EQ(todo, c.todo) << c.path;
  }
}

TEST(PathWalkTest, ParentOfAWalkedPath) {
  // "/a" and "" share the parent "", which stands for the root.
  struct Case {
    std::string at, parent;
  };
  // clang-format off
  const Case kCases[] = {
      {"/a/b/c", "/a/b"},
      {"/a",     ""},
      {"",       ""},
  };
  // clang-format on
  for (const Case& c : kCases) EXPECT_EQ(WalkedParent(c.at), c.parent) << c.at;
}

}  // namespace path_walk_test
}  // namespace orvo::util
