/*
 * Runs Linux flavour detection against a fake root directory and checks the flavour, the version,
 * the error text and the log lines. The fixture gives each test its own temporary directory and
 * makes that path the process-wide release-path prefix. A test then plants release files, or a
 * shell script in place of lsb_release, calls LinuxFlavorAndVersion with a null context and reads
 * the captured log. Since the prefix is shared by the whole process, two of these tests must not
 * run at once in one process.
 */
#include "util/distros/linux_flavor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::util::distros {
namespace linux_flavor_test {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Exits 64 unless called with exactly "-a", so a wrong argument vector shows as a failure.
// The stderr line must not reach the release text.
std::string LsbRelease(const std::string& stdout_text, int status = 0) {
  // The text becomes the format of the shell's printf inside single quotes, so callers pass \\t
  // and \\n for printf to expand, and a single quote or a percent sign in it would change the
  // script. The exit comes after the output, so a failing run can still have printed a complete
  // answer.
  return "#!/bin/sh\n"
         "[ \"$#\" -eq 1 ] && [ \"$1\" = \"-a\" ] || exit 64\n"
         "echo 'No LSB modules are available.' >&2\n"
         "printf '" +
         stdout_text +
         "'\n"
         "exit " +
         std::to_string(status) + "\n";
}

const std::string kDebianLsb = LsbRelease(
    "Distributor ID:\\tDebian\\nDescription:\\tDebian GNU/Linux 7.11 (wheezy)\\n"
    "Release:\\t7.11\\nCodename:\\twheezy\\n");

class LinuxFlavorTest : public ::testing::Test {
 protected:
  // A failed assertion here makes the test framework skip the test body, so no detection runs on
  // patterns that did not compile.
  void SetUp() override {
    ASSERT_FALSE(InitDistros());
    SetReleasePathPrefix(root_);
  }
  // Runs before the members are destroyed, so the prefix never names a directory that is already
  // gone.
  void TearDown() override { SetReleasePathPrefix(""); }

  // Files under the fake root; a path ending in "/" is made a directory, and anything
  // under usr/bin is executable.
  void Write(const std::map<std::string, std::string>& files) {
    for (const auto& [rel, content] : files) {
      const std::string path = root_ + "/" + rel;
      if (rel.back() == '/') {
        std::filesystem::create_directories(path);
        continue;
      }
      // Parents are made on demand, so the sorted order in which the map yields its paths does not
      // matter.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // The temporary stream closes at the end of this statement. The script is therefore complete
      // and no longer open for writing when it is run; Linux refuses to execute a file that is
      // still open for writing.
      std::ofstream(path) << content;
      if (rel.rfind("usr/bin/", 0) == 0) ::chmod(path.c_str(), 0755);
    }
  }

  // Must stay declared before root_, whose initialiser reads its path; members are initialised in
  // declaration order.
  test_support::TempDir tmp_{"distros_test_"};
  const std::string root_ = tmp_.path();
  test_support::LogCapture log_;
};

TEST_F(LinuxFlavorTest, DetectionTable) {
  // Holds real newlines because it is written to a file as it is, unlike the escaped text given to
  // LsbRelease.
  const std::string kUbuntuLsb = "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=14.04\nDISTRIB_CODENAME=trusty\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* flavor;
    const char* version;
    const char* error;    // regex over the whole error text; "" for none
    const char* warning;  // substring of the only warning; "" for none
  };
  // Versions are compared after parsing, so 14.04 is expected as 14.4 and 2016.09 as 2016.9. The
  // ubuntu row also plants a program that names Ubuntu, which must not count as debian as well. A
  // detector that fails, or two flavours at once, costs one warning and detection goes on; a
  // recognised flavour without a usable version gives an error and an empty flavour.
  const Case kCases[] = {
      {"centos7", {{"etc/redhat-release", "CentOS Linux release 7.2.1511 (Core)\n"}}, "rhel", "7.2.1511", "", ""},
      {"centos6", {{"etc/redhat-release", "CentOS release 6.8 (Final)\n"}}, "rhel", "6.8", "", ""},
      {"rhel6",
       {{"etc/redhat-release", "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n"}},
       "rhel",
       "6.5",
       "",
       ""},
      {"amazon", {{"etc/system-release", "Amazon Linux AMI release 2016.09\n"}}, "amazon", "2016.9", "", ""},
      {"suse",
       {{"etc/SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 1\n"}},
       "suse",
       "12",
       "",
       ""},
      {"ubuntu",
       {{"etc/lsb-release", kUbuntuLsb},
        {"usr/bin/lsb_release", LsbRelease("Distributor ID:\\tUbuntu\\nRelease:\\t14.04\\n")}},
       "ubuntu",
       "14.4",
       "",
       ""},
      {"debian", {{"usr/bin/lsb_release", kDebianLsb}}, "debian", "7.11", "", ""},
      {"empty root", {}, "generic", "", "", ""},
      {"lsb_release fails",
       {{"usr/bin/lsb_release", LsbRelease("Distributor ID:\\tDebian\\n", 1)}},
       "generic",
       "",
       "",
       "Error determining if we're running on linux flavor debian : "},
      {"two flavours",
       {{"etc/lsb-release", kUbuntuLsb}, {"etc/redhat-release", "CentOS release 6.8 (Final)\n"}},
       "generic",
       "",
       "",
       "Detected multiple Linux flavors: rhel, ubuntu .  Defaulting to generic Linux."},
      {"release text is a directory",
       {{"etc/redhat-release/", ""}, {"etc/lsb-release", kUbuntuLsb}},
       "ubuntu",
       "14.4",
       "",
       "Error determining if we're running on linux flavor rhel"},
      {"rhel8 has no version",
       {{"etc/redhat-release", "Red Hat Enterprise Linux release 8.0 (Ootpa)\n"}},
       "",
       "",
       "Error determining version of rhel linux that we're running on : "
       "Could not find version in from release reader for linux flavor rhel",
       ""},
      {"debian release unknown",
       {{"usr/bin/lsb_release", LsbRelease("Distributor ID:\\tDebian\\nRelease:\\tn/a\\n")}},
       "",
       "",
       "Error determining version of debian linux that we're running on : "
       "Could not find version in from release reader for linux flavor debian",
       ""},
      {"version does not parse",
       {{"etc/system-release", "Amazon Linux AMI release 2016..09\n"}},
       "",
       "",
       "Error determining version of amazon linux that we're running on : "
       "Error creating version out of 2016..09 found in release reader for linux flavor amazon : "
       "Error converting  part of version 2016..09 to an int : .*",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All rows share one root, so a file left by the previous row could add a second flavour and
    // turn the result into "generic"; old log messages would likewise upset the warning count.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    log_.Clear();
    Write(c.files);

    // With a null context the logged text has no time prefix, so the expected error patterns can
    // start at the first character of the message.
    auto [flavor, version, err] = LinuxFlavorAndVersion(nullptr);
    EXPECT_EQ(flavor, c.flavor);
    EXPECT_EQ(version.String(), c.version);
    if (*c.error) {
      ASSERT_TRUE(err);
      // MatchesRegex must match the whole text; the added ".*" lets a row give only the beginning.
      EXPECT_THAT(err.Text(), MatchesRegex(std::string(c.error) + ".*"));
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    const auto warnings = log_.MessagesAt(Level::kWarn);
    if (*c.warning) {
      // Stops the test before the index below when there is no warning, and also proves that the
      // other detectors stayed silent.
      ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
      EXPECT_THAT(warnings[0], HasSubstr(c.warning));
    } else {
      EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    }
  }
}

TEST_F(LinuxFlavorTest, FailedReleaseProgramNamesCommandAndStatus) {
  Write({{"usr/bin/lsb_release", LsbRelease("", 3)}});
  auto [flavor, version, err] = LinuxFlavorAndVersion(nullptr);
  EXPECT_EQ(flavor, "generic");
  const auto warnings = log_.MessagesAt(Level::kWarn);
  ASSERT_EQ(warnings.size(), 1u);
  // The outermost message has no time because the context is null, while the two errors nested in
  // it each carry one, such as [09:05:07.123]. The pattern thus pins the whole chain from the
  // detector through the release reader to the command, with its full path, its argument and exit
  // status 3.
  EXPECT_THAT(warnings[0], MatchesRegex("Error determining if we're running on linux flavor debian : "
                                        "\\[[0-9:.]+\\] Error getting getting contents from release reader for "
                                        "detecting linux flavor debian : \\[[0-9:.]+\\] Error running command "
                                        "Args=\\[" +
                                        root_ + "/usr/bin/lsb_release -a\\] : exit status 3"));
}

TEST_F(LinuxFlavorTest, OutcomeLogLines) {
  Write({{"etc/redhat-release", "CentOS Linux release 7.2.1511 (Core)\n"}});
  EXPECT_FALSE(LinuxFlavorAndVersion(nullptr).err);
  // Comparing the whole vector also proves that a detection writes exactly one debug line.
  EXPECT_EQ(log_.MessagesAt(Level::kDebug), std::vector<std::string>{"Detected linux flavor rhel version 7.2.1511"});

  // Only etc goes; the root stays, so the release files are merely absent and no warning case
  // arises.
  std::filesystem::remove_all(root_ + "/etc");
  log_.Clear();
  EXPECT_FALSE(LinuxFlavorAndVersion(nullptr).err);
  EXPECT_EQ(log_.MessagesAt(Level::kDebug),
            std::vector<std::string>{"No linux flavor detected.  Defaulting to generic linux flavor."});
}

// A release file that is not a small regular file stops detection at once: a FIFO would
// hang the run, /dev/zero would fill memory.
TEST_F(LinuxFlavorTest, RefusedReleaseFileFailsDetection) {
  // Creates just the directory, since each row plants its own kind of entry in it.
  Write({{"etc/", ""}});
  struct Case {
    std::string file;
    std::function<void(const std::string&)> plant;
    std::string reason;
  };
  // The first row is a FIFO without a writer, where a plain open for reading would block. The
  // second is a link, so the check has to judge the device it points to and not the link itself.
  const Case cases[] = {
      {"etc/redhat-release", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"etc/system-release", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "it is not a regular file"},
      {"etc/lsb-release",
       [](const std::string& p) {
         std::ofstream(p).close();
         // Extends the empty file to 2097152 bytes, twice the limit, without writing any data.
         std::filesystem::resize_file(p, 1 << 21);
       },
       "it is larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.file;
    c.plant(path);
    auto [flavor, version, err] = LinuxFlavorAndVersion(nullptr);
    // An empty flavour, not "generic", marks a detection that failed as a whole; a directory in
    // the same place, as in the table above, costs only a warning.
    EXPECT_EQ(flavor, "") << c.file;
    // Only the end is compared, so the test does not depend on the messages wrapped around the
    // refusal.
    EXPECT_THAT(err.Text(), EndsWith("Refusing to read " + path + ": " + c.reason)) << c.file;
    // Leaves the next row with its own entry alone. For the symbolic link this removes the link,
    // not its target.
    std::filesystem::remove(path);
  }
}

// The prefix is joined as text, giving paths such as <root>/plain/etc/system-release. Looking
// below a regular file fails with "not a directory" instead of "no such file", so the existence
// check itself reports an error. Each of the five detectors turns that into a warning, amazon
// first and ubuntu last, and the result is still "generic" without an error.
TEST_F(LinuxFlavorTest, PrefixThatIsAFileWarnsForEveryFlavour) {
  const std::string file = root_ + "/plain";
  std::ofstream(file) << "x";
  SetReleasePathPrefix(file);
  auto [flavor, version, err] = LinuxFlavorAndVersion(nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(flavor, "generic");
  const auto warnings = log_.MessagesAt(Level::kWarn);
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_THAT(warnings[0], HasSubstr("linux flavor amazon : "));
  EXPECT_THAT(warnings[0], HasSubstr("Error determining if file " + file + "/etc/system-release exists"));
  EXPECT_THAT(warnings[4], HasSubstr("linux flavor ubuntu : "));
}

}  // namespace linux_flavor_test
}  // namespace orvo::util::distros
