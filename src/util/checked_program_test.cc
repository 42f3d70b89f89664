/*
 * Runs the path checks against real files: a scratch tree for CheckProgram and CheckDirectory, and
 * the machine's own directories for FindSystemProgram. The fixture starts each of its tests with a
 * sound tree holding one program and a rule that names the effective user as owner. The tests then
 * add links or loosen a mode, and compare the descriptor, the error text or the error kind.
 */
#include "util/checked_program.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "util/files.h"
#include "util/testing/temp_dir.h"

namespace orvo::util {
namespace checked_program_test {

using ::testing::HasSubstr;

// A scratch tree whose directories are 0755 and owned by this test's user; the rule trusts
// that user from the scratch directory down (/tmp above it is world-writable).
class CheckProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dir stops short of top_, so the scratch directory's own mode has to be set here.
    ASSERT_EQ(::chmod(top_.c_str(), 0755), 0);
    rule_ = {::geteuid(), top_};
    Dir("base/b/bin");
    Program("base/b/bin/orvod");
  }

  std::string P(const std::string& rel) const { return top_ + "/" + rel; }
  // Sets the mode of rel and of its parents below top_; for "base/b/bin" that is bin, b and base.
  // Creation alone would leave the modes to the umask, and with 002 the resulting 0775 would be
  // refused. A directory loosened earlier on that path is put right as well.
  void Dir(const std::string& rel) {
    std::filesystem::create_directories(P(rel));
    for (std::filesystem::path p = P(rel); p.string().size() > top_.size(); p = p.parent_path()) {
      ::chmod(p.c_str(), 0755);
    }
  }
  void Program(const std::string& rel, mode_t mode = 0755) {
    std::ofstream(P(rel)) << "#!/bin/sh\necho " << rel << "\n";
    ::chmod(P(rel).c_str(), mode);
  }

  // Must stay declared before top_, which is initialised from it.
  test_support::TempDir tmp_{"checked_program_test."};
  const std::string top_ = tmp_.path();
  TrustRule rule_;
};

// Covers a plain path, an absolute link in the middle, "." and ".." names, and a relative link at
// the end. The last goes from real/build/bin up to real/build, then down through bin to orvod.
TEST_F(CheckProgramTest, AcceptsAProgramWhoseEveryPlaceIsTrusted) {
  Dir("real/build/bin");
  Program("real/build/bin/orvod");
  ASSERT_EQ(::symlink(P("real/build").c_str(), P("base/linked").c_str()), 0);
  ASSERT_EQ(::symlink("../bin/orvod", P("real/build/bin/rel").c_str()), 0);
  for (const std::string& path :
       {P("base/b/bin/orvod"), P("base/linked/bin/orvod"), P("base/./b/../b/bin/orvod"), P("real/build/bin/rel")}) {
    auto [program, err] = CheckProgram(path, rule_);
    EXPECT_FALSE(err) << path << ": " << err.Text();
    EXPECT_GE(program.fd(), 0) << path;
    // The path stays as it was asked for, also when links led elsewhere.
    EXPECT_EQ(program.path(), path);
  }
}

// Every place from the trusted top down counts: the program, each directory, the directory
// above the download base, and the real parents of a linked build directory.
TEST_F(CheckProgramTest, RefusesWhatAnotherAccountCouldReplace) {
  // One way to break the tree: arrange does the damage, path is what gets checked, and why is the
  // error text expected after "<path>: ".
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    std::string why;
  };
  // The lambdas below hold this by reference, so it has to outlive the loop that calls them.
  const std::string orvod = P("base/b/bin/orvod");
  const Case cases[] = {
      {"writable program", [&] { ::chmod(orvod.c_str(), 0775); }, orvod, orvod + " is writable by group or others"},
      {"writable bin", [&] { ::chmod(P("base/b/bin").c_str(), 0757); }, orvod,
       P("base/b/bin") + " is writable by group or others"},
      {"writable above the base", [&] { ::chmod(top_.c_str(), 0777); }, orvod,
       top_ + " is writable by group or others"},
      {"real parent of a linked build",
       [&] {
         // The directory holding the link is sound here; only other, the parent of the link's
         // target, is open to all. The walk meets it because the absolute target is followed from
         // the root.
         Dir("other/build/bin");
         Program("other/build/bin/orvod");
         ::chmod(P("other").c_str(), 0777);
         ASSERT_EQ(::symlink(P("other/build").c_str(), P("base/linked").c_str()), 0);
       },
       P("base/linked/bin/orvod"), P("other") + " is writable by group or others"},
      {"link in a writable directory",
       [&] {
         // The reverse case: the program behind the link is sound, but the directory in which the
         // link itself could be swapped is not.
         Dir("drop");
         ::chmod(P("drop").c_str(), 0777);
         ASSERT_EQ(::symlink(orvod.c_str(), P("drop/orvod").c_str()), 0);
       },
       P("drop/orvod"), P("drop") + " is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh tree, since the modes and links of the one before would
    // otherwise decide its result; a leftover base/linked would also make symlink fail.
    std::filesystem::remove_all(P("base"));
    std::filesystem::remove_all(P("other"));
    std::filesystem::remove_all(P("drop"));
    ::chmod(top_.c_str(), 0755);
    Dir("base/b/bin");
    Program("base/b/bin/orvod");
    c.arrange();
    auto [program, err] = CheckProgram(c.path, rule_);
    EXPECT_EQ(err.Text(), c.path + ": " + c.why);
    EXPECT_EQ(program.fd(), -1);
  }
  ::chmod(top_.c_str(), 0755);

  // With only the owner changed, the first place to fail is top_, because the directories above it
  // are exempt.
  TrustRule other_owner = rule_;
  other_owner.owner = ::geteuid() + 1;
  EXPECT_THAT(CheckProgram(orvod, other_owner).err.Text(),
              HasSubstr(": " + top_ + " is owned by uid " + std::to_string(::geteuid()) + ", not by uid " +
                        std::to_string(::geteuid() + 1)));
  // In the tool the rule starts at /: a scratch directory under /tmp never passes.
  EXPECT_THAT(CheckProgram(orvod).err.Text(), HasSubstr("/tmp is writable by group or others"));
}

TEST_F(CheckProgramTest, PathsThatNameNoProgram) {
  EXPECT_EQ(CheckProgram("base/b/bin/orvod", rule_).err.Text(), "base/b/bin/orvod: not an absolute path");
  EXPECT_EQ(CheckProgram(P("base/b/bin"), rule_).err.Text(),
            P("base/b/bin") + ": " + P("base/b/bin") + " is not a regular file");
  EXPECT_TRUE(IsNotExist(CheckProgram(P("base/b/bin/none"), rule_).err));
  // A link to itself: each reading yields the same name again until the link limit ends the walk
  // with ELOOP.
  ASSERT_EQ(::symlink("loop", P("base/loop").c_str()), 0);
  const Error loop = CheckProgram(P("base/loop"), rule_).err;
  ASSERT_NE(loop.As<OsError>(), nullptr) << loop.Text();
  EXPECT_EQ(loop.As<OsError>()->sys_errno(), ELOOP);
}

// A directory is held to the rule of a program's directories, itself included; the place
// that breaks it comes with the refusal.
TEST_F(CheckProgramTest, DirectoriesFollowTheSameRule) {
  ASSERT_EQ(::symlink(P("base/b").c_str(), P("linked").c_str()), 0);
  EXPECT_FALSE(CheckDirectory(P("base/b/bin"), rule_));
  EXPECT_FALSE(CheckDirectory(P("linked/bin"), rule_));
  // The path ends at a regular file, which the walk for a directory turns into ENOTDIR before
  // looking at its owner or mode.
  EXPECT_EQ(CheckDirectory(P("base/b/bin/orvod"), rule_).As<OsError>()->sys_errno(), ENOTDIR);
  ::chmod(P("base/b").c_str(), 0777);
  // A directory below the broken one, the same one through a link, and the broken one itself: the
  // text begins with the path asked for, but the place is the resolved base/b each time.
  for (const std::string& dir : {P("base/b/bin"), P("linked/bin"), P("base/b")}) {
    const Error err = CheckDirectory(dir, rule_);
    EXPECT_EQ(err.Text(), dir + ": " + P("base/b") + " is writable by group or others");
    ASSERT_NE(err.As<UntrustedPlace>(), nullptr) << dir;
    EXPECT_EQ(err.As<UntrustedPlace>()->place(), P("base/b"));
    // mode() carries the file type bits too, so they are masked off.
    EXPECT_EQ(err.As<UntrustedPlace>()->mode() & 07777, 0777u);
  }
}

TEST(FindSystemProgramTest, OnlyTheSystemDirectories) {
  // Uses the default rule, so sh and the directories leading to it must belong to root on the
  // machine running this.
  auto [sh, err] = FindSystemProgram("sh");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GE(sh.fd(), 0);
  EXPECT_THAT(sh.path(), ::testing::AnyOf("/usr/sbin/sh", "/usr/bin/sh", "/sbin/sh", "/bin/sh"));

  const Error missing = FindSystemProgram("no-such-program-orvo-test").err;
  EXPECT_TRUE(IsNotExist(missing));
  EXPECT_EQ(missing.Text(),
            "exec no-such-program-orvo-test (looked for in /usr/sbin:/usr/bin:/sbin:/bin): no such file or directory");
  // The first three are refused for their slash, the last for being empty, before any directory is
  // searched.
  for (const char* name : {"./sh", "bin/sh", "/bin/sh", ""}) {
    EXPECT_THAT(FindSystemProgram(name).err.Text(), HasSubstr("not the name of a system program")) << name;
  }
}

}  // namespace checked_program_test
}  // namespace orvo::util
