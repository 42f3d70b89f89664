/*
 * Tests the search for a build, the reading of its version and the ldd listing against real
 * directories and shell scripts that stand in for server programs. The fixture makes a download
 * base in a scratch directory, and a recording runner starts the scripts for real and answers for
 * ldd itself. Each script leaves its user id in a named pipe, so a test can ask afterwards whether
 * a build was run, and as whom. Results are checked from four sides: what the call returns, what
 * was logged, which commands were started and what the pipes hold. The release path prefix is
 * shared by the whole process, so it is set before a test and cleared after it.
 */
#include "orvoversion/bin_for_version.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "util/base/unique_fd.h"
#include "util/distros/linux_flavor.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::orvoversion {
namespace bin_for_version_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using util::Level;

// Runs everything for real except ldd, whose answer the test sets; records every command.
class RecordingRunner final : public util::CommandRunner {
 public:
  // The command is recorded before it is run, so one that fails is in the list too. ldd is picked
  // out by the bare name "ldd"; its answer carries the text and the error together, so a test can
  // set either.
  util::Result<std::string> Run(const util::Command& command) override {
    commands.push_back(command);
    if (command.argv[0] == "ldd") return {ldd_output, ldd_err};
    return real.Run(command);
  }
  // Grows through a whole test and is never cleared, so an expected size counts all calls the test
  // has made so far.
  std::vector<util::Command> commands;
  std::string ldd_output = "\tlibx.so.1 => not found\n";
  util::Error ldd_err;
  util::SpawnCommandRunner real;
};

// The allocator line lies between the git and the modules line, so the modules must be found by
// their marker and not by position. The carriage returns must not end up in the values: "abc\r"
// would match no wanted version.
constexpr char kCrlfEnterprise[] =
    "db version v3.2.8\r\ngit version: abc\r\nallocator: tcmalloc\r\nmodules: enterprise\r\n";
// "none" must read as an empty module list, not as a module of that name.
constexpr char kNoModules[] = "db version v3.2.8\ngit version: abc\nmodules: none\n";
// Printed together with exit status 127 by the builds that act as if a library were missing.
constexpr char kLoaderFailure[] =
    "orvod: error while loading shared libraries: libx.so.1: cannot open shared object file: "
    "No such file or directory\n";

// Members are built in the order they are declared: the paths derive from scratch_, and env_ gets
// a pointer to runner_, so both must stay ahead of what uses them.
class BinForVersionTest : public ::testing::Test {
 protected:
  // The modes are set by chmod because the umask cuts those given at creation. A base writable by
  // the group would break the ownership rule, and one closed to others would shut out the
  // unprivileged probe.
  void SetUp() override {
    ASSERT_FALSE(util::distros::InitDistros());
    std::filesystem::create_directories(base_);
    std::filesystem::create_directories(release_root_ + "/etc");
    ::chmod(tmp_.c_str(), 0755);
    ::chmod(base_.c_str(), 0755);
    std::filesystem::create_directories(ran_);
    // Release files are now looked up under release_root_, whose etc is empty, so the platform of
    // the machine running the tests has no influence. A test turns the host into an enterprise one
    // by writing etc/redhat-release there.
    util::distros::SetReleasePathPrefix(release_root_);  // a generic host unless a test says otherwise
    env_.runner = &runner_;
    // The owner asked for is the user running the tests, since the files made here belong to that
    // user; so the builds pass the rule without the tests needing root.
    env_.trust = {::geteuid(), tmp_};
  }
  // The prefix outlives the fixture, and without this reset later code in the process would look
  // for release files in this test's scratch directory.
  void TearDown() override { util::distros::SetReleasePathPrefix(""); }

  // A build whose orvod checks it got exactly "--version", notes the user id it ran as in
  // the build's note pipe, and prints `output` on the given descriptor with the given status.
  void MakeBuild(const std::string& name, const std::string& output, int status = 0, int fd = 1,
                 const std::string& lacking = "") {
    const std::string dir = base_ + "/" + name;
    // Makes the directories in between as well, so a name such as "c-no-bin/docs" gives a build
    // one level too deep.
    std::filesystem::create_directories(dir + "/bin");
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/bin").c_str(), 0755);
    // The output goes through a file that the script prints with cat, so carriage returns, quotes
    // and a missing last line break arrive unchanged without any shell quoting. Binary mode keeps
    // the bytes as given.
    std::ofstream(dir + "/out", std::ios::binary) << output;
    // These four only have to exist, so they are empty. `lacking` can name one of them; orvod is
    // written below in any case.
    for (const char* program : {"orvo", "orvos", "orvorestore", "orvodump"}) {
      if (program != lacking) Write(dir + "/bin/" + program, "", 0755);
    }
    // A wrong argument list exits with 64 before the note is written, so such a run counts as not
    // probed. The note comes before the output and the exit status, so a build that fails on
    // purpose still shows as probed. The paths stand in single quotes and must not contain one.
    Write(dir + "/bin/orvod",
          "#!/bin/sh\n"
          "[ \"$#\" -eq 1 ] && [ \"$1\" = \"--version\" ] || exit 64\n"
          "d='" +
              dir +
              "'\n"
              "m='" +
              NotePipe(name) +
              "'\n"
              "id -u >\"$m\"\n"
              "cat \"$d/out\" >&" +
              std::to_string(fd) +
              "\n"
              "exit " +
              std::to_string(status) + "\n",
          0755);
  }
  // The stream is a temporary that closes at the end of its statement. That matters for scripts:
  // the content is complete, and no descriptor open for writing is left that would make Linux
  // refuse to execute the file. The chmod then sets the exact mode whatever the umask is, and also
  // when the file existed before.
  static void Write(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
  }
  // A probe sees every file system read-only and can make no file: it notes what it did in
  // a pipe named after its build, which this process holds open (so no writer waits).
  std::string NotePipe(const std::string& name) {
    // For example "b-deep/orvodb-linux-x86_64-3.2.8" becomes "b-deep_orvodb-linux-x86_64-3.2.8".
    // Two names that differ just in "/" against "_" would ask for the same pipe, and the second
    // mkfifo would fail.
    std::string file = name;  // a build's name may hold a slash; its pipe lies in ran_ itself
    std::replace(file.begin(), file.end(), '/', '_');
    const std::string path = ran_ + "/" + file;
    // One pipe per name for the whole test: when a build is removed and made again its pipe is
    // kept, and the notes of all its runs add up.
    if (notes_.count(name) == 0) {
      // The umask may take the write bit for others from the mode given here; the chmod puts it
      // back, since the probe may run under another user id.
      EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
      ::chmod(path.c_str(), 0666);
      // Opening for reading and writing does not wait for a peer, and it keeps a reader present,
      // so a script's open returns at once and its note stays in the pipe after it exits.
      // O_NONBLOCK lets Notes stop at an empty pipe, and O_CLOEXEC keeps the descriptor out of the
      // programs started.
      notes_[name].fd = util::UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    return path;
  }
  // What the probes of the build noted so far.
  std::string Notes(const std::string& name) {
    // Reading takes the bytes out of the pipe, so they are kept in the note's text and repeated
    // calls give the same answer. The loop ends when a read finds nothing more, which on this
    // non-blocking pipe is an error return, not an end of file. A name without a pipe gives "".
    auto it = notes_.find(name);
    if (it == notes_.end()) return "";
    char buf[256];
    for (ssize_t n; (n = ::read(it->second.fd.get(), buf, sizeof buf)) > 0;) it->second.text.append(buf, n);
    return it->second.text;
  }
  bool Probed(const std::string& name) { return !Notes(name).empty(); }
  // The user id the build's last probe ran as.
  std::string RanAs(const std::string& name) {
    // With notes "1001\n1002\n" the last line break goes and the text after the remaining one is
    // "1002". With a single line rfind finds nothing, and npos + 1 wraps to 0, so the whole line
    // is returned.
    std::string text = Notes(name);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }

  // The callers dereference the returned pointer inside the call to the search; the temporary
  // lives until that full expression ends, so the reference stays valid for the search.
  static std::shared_ptr<OrvoVersion> Wanted(const std::string& git, std::vector<std::string> modules) {
    auto [v, err] = NewOrvoVersion("3.2.8", git, modules);
    EXPECT_FALSE(err);
    return v;
  }

  // Build code gets a /tmp of its own, so its builds lie where it sees them.
  util::test_support::TempDir scratch_{"bin_for_version_test_", util::test_support::DirectoryBuildCodeSees()};
  const std::string tmp_ = scratch_.path();
  const std::string base_ = tmp_ + "/base";
  const std::string release_root_ = tmp_ + "/root";
  const std::string ran_ = tmp_ + "/ran";
  struct Note {
    util::UniqueFd fd;
    std::string text;
  };
  // Keyed by the build's name as given, slashes included. Holding the descriptors here keeps the
  // pipes open until the fixture is destroyed.
  std::map<std::string, Note> notes_;
  util::test_support::LogCapture log_;
  RecordingRunner runner_;
  ProbeEnv env_;
};

TEST_F(BinForVersionTest, FirstMatchInByteOrderWinsAndLaterBuildsAreNotRun) {
  // Sorts ahead of the good builds and would report a matching version, so it would win if the
  // missing orvodump were overlooked.
  MakeBuild("0-incomplete", kCrlfEnterprise, 0, 1, "orvodump");
  Write(base_ + "/0-notes.txt", "not a build", 0644);
  MakeBuild("3.2.8", kCrlfEnterprise);
  // Matches just as well, but sorts behind "3.2.8", which is a prefix of its name.
  MakeBuild("3.2.8-ent", kCrlfEnterprise);

  auto [path, found, err, refused, seen, base_missing] = BinForVersion(*Wanted("abc", {"enterprise"}), base_, nullptr,
                                                                       env_);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(path, base_ + "/3.2.8/bin");
  EXPECT_TRUE(Probed("3.2.8"));
  EXPECT_FALSE(Probed("3.2.8-ent"));
  EXPECT_FALSE(Probed("0-incomplete"));
  EXPECT_TRUE(log_.Messages().empty());  // incomplete builds and plain files go silently

  // A single command shows that the two entries ahead of the match started nothing, and that the
  // search stopped at the match.
  ASSERT_EQ(runner_.commands.size(), 1u);
  EXPECT_EQ(runner_.commands[0].argv, (std::vector<std::string>{base_ + "/3.2.8/bin/orvod", "--version"}));
  EXPECT_EQ(runner_.commands[0].capture, util::Capture::kStdoutAndStderr);
  EXPECT_EQ(runner_.commands[0].time_limit, std::chrono::seconds(30));
  EXPECT_EQ(runner_.commands[0].output_limit, 64u * 1024);
  // Build code never runs as root.
  EXPECT_TRUE(runner_.commands[0].unprivileged);
  // Only a probe started by root changes its user, so without root there is no transient id to
  // check.
  if (::geteuid() == 0) {
    const unsigned long ran_as = std::stoul(RanAs("3.2.8"));
    EXPECT_GE(ran_as, util::kTransientIdFirst);
    EXPECT_LE(ran_as, util::kTransientIdLast);
    EXPECT_EQ(::getpwuid(static_cast<uid_t>(ran_as)), nullptr);
  }
}

// The entries come in name order and each of the first three fails differently: the right git
// version without the modules, a run with exit status 1, and the right kind of output with another
// git version. The search has to get past all three to d-match.
TEST_F(BinForVersionTest, MismatchedAndFailingBuildsAreSkipped) {
  MakeBuild("a-none", kNoModules);
  MakeBuild("b-failing", "boom\n", 1);
  MakeBuild("c-other-git", "db version v3.2.8\ngit version: xyz\nmodules: enterprise\n");
  // Two modules lines add up, and they give snmp before enterprise while the wanted version has
  // them the other way round, so the match must not depend on order.
  MakeBuild("d-match", "db version v3.2.8\ngit version: abc\nmodules: snmp\nmodules: enterprise\n");

  auto [path, found, err, refused, seen, base_missing] = BinForVersion(*Wanted("abc", {"enterprise", "snmp"}), base_,
                                                                       nullptr, env_);
  EXPECT_FALSE(err);
  EXPECT_TRUE(found);
  EXPECT_EQ(path, base_ + "/d-match/bin");
  EXPECT_THAT(log_.MessagesAt(Level::kDebug),
              Contains("Error checking if " + base_ + "/b-failing is a valid orvo directory -- ignoring this dir."));
  // One failed run logs two errors: the runner's failure itself, then the same text wrapped with
  // the bin directory it concerns.
  const auto errors = log_.MessagesAt(Level::kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0],
            "Error running cmd = Args=[" + base_ + "/b-failing/bin/orvod --version] : output = boom\n : exit status 1");
  EXPECT_EQ(errors[1], "Error getting gitVersion for " + base_ + "/b-failing/bin : " + errors[0]);

  // "modules: none" matches only a wanted version without modules.
  auto none = BinForVersion(*Wanted("abc", {}), base_, nullptr, env_);
  EXPECT_EQ(none.path, base_ + "/a-none/bin");
  Write(base_ + "/notes.txt", "not a build", 0644);
  // No build has this git version, so the search visits every entry and `seen` covers the whole
  // base.
  auto nothing = BinForVersion(*Wanted("nope", {}), base_, nullptr, env_);
  EXPECT_FALSE(nothing.found);
  EXPECT_FALSE(nothing.err);
  EXPECT_EQ(nothing.path, "");
  // What was there, for the message that nothing matched.
  EXPECT_THAT(
      nothing.seen,
      ElementsAre("a-none (git version abc, modules none)",
                  ::testing::StartsWith("b-failing (no version: Error getting gitVersion for " + base_),
                  "c-other-git (git version xyz, modules enterprise)",
                  "d-match (git version abc, modules snmp enterprise)", "notes.txt (not a build: not a directory)"));
  EXPECT_FALSE(nothing.base_missing);
}

// What an entry of the download base that is no build lacks, so that a build one directory
// too deep or an incomplete one is told from a file that never was one.
TEST_F(BinForVersionTest, AnEntryThatIsNoBuildSaysWhatItLacks) {
  MakeBuild("a-no-restore", kNoModules, 0, 1, "orvorestore");
  // Leaves b-deep itself without a bin, so the message can point to the one a level further down.
  MakeBuild("b-deep/orvodb-linux-x86_64-3.2.8", kNoModules);
  MakeBuild("c-no-bin/docs", kNoModules);
  // With its bin gone, docs is a plain subdirectory, so c-no-bin must be reported without the hint
  // about a deeper bin.
  std::filesystem::remove_all(base_ + "/c-no-bin/docs/bin");
  std::filesystem::create_directories(base_ + "/d-empty-bin/bin");
  std::filesystem::create_directories(base_ + "/e-bin-a-file");
  Write(base_ + "/e-bin-a-file/bin", "", 0644);
  Write(base_ + "/f-archive.tgz", "", 0644);
  std::filesystem::create_directories(base_ + "/g-bin-a-loop");
  // The link points to itself, so following it fails with an error other than "does not exist".
  // This must be told apart from a missing bin; the end of the message is the system's text, so
  // just its beginning is compared.
  std::filesystem::create_symlink("bin", base_ + "/g-bin-a-loop/bin");

  const BinDir bin = BinForVersion(*Wanted("abc", {}), base_, nullptr, env_);
  EXPECT_FALSE(bin.found);
  EXPECT_FALSE(bin.err);
  EXPECT_THAT(bin.seen,
              ElementsAre("a-no-restore (not a build: bin/ lacks orvorestore)",
                          "b-deep (not a build: no bin/ in it, but orvodb-linux-x86_64-3.2.8/bin/ one level "
                          "down; a build's bin/ must lie directly in its directory under the download base)",
                          "c-no-bin (not a build: no bin/ in it)",
                          "d-empty-bin (not a build: bin/ lacks orvo, orvod, orvos, orvorestore, orvodump)",
                          "e-bin-a-file (not a build: no bin/ in it)", "f-archive.tgz (not a build: not a directory)",
                          ::testing::StartsWith("g-bin-a-loop (not a build: bin/ cannot be looked at: ")));
  EXPECT_TRUE(runner_.commands.empty());  // nothing that is no build is run
}

TEST_F(BinForVersionTest, ReadsVersionOutput) {
  struct Case {
    const char* name;
    std::string output;
    const char* version_name;
    const char* git;
    std::vector<std::string> modules;
  };
  // In "modules:  a  b " the blanks at both ends go, and "a  b" is split at every single blank,
  // which gives "a", "" and "b". The version and git values keep their trailing blanks, and a
  // carriage return is dropped only directly before a line break, so "abc\rdef" stays whole.
  const Case kCases[] = {
      {"crlf", kCrlfEnterprise, "3.2.8", "abc", {"enterprise"}},
      {"none", kNoModules, "3.2.8", "abc", {}},
      {"3.0 modules on the git line",
       "db version v3.0.12\ngit version: abc modules: enterprise\n",
       "3.0.12",
       "abc modules: enterprise",
       {}},
      {"double blank", "db version v3.2.8\ngit version: abc\nmodules:  a  b \n", "3.2.8", "abc", {"a", "", "b"}},
      {"marker mid-line, blanks kept", "x db version v3.2.8 \ngit version: abc \n", "3.2.8 ", "abc ", {}},
      {"lone CR stays", "db version v3.2.8\r\ngit version: abc\rdef\n", "3.2.8", "abc\rdef", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The old tree goes first, so nothing from the previous case is left in the build.
    std::filesystem::remove_all(base_ + "/b");
    MakeBuild("b", c.output);
    auto [v, err] = VersionInBin(base_ + "/b/bin", nullptr, env_);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(v->TrueName, c.version_name);
    EXPECT_EQ(v->GitVersion, c.git);
    EXPECT_EQ(v->Modules, c.modules);
  }
}

TEST_F(BinForVersionTest, RejectsUnexpectedOutput) {
  struct Case {
    const char* output;
    std::string message;  // after "Error parsing output from <cmd> : "
  };
  // The first output has no line break and so counts as one line. The second is sent with carriage
  // returns but quoted without them, so they are removed before the lines are checked.
  const Case kCases[] = {
      {"db version v3.2.8", "Expected at least 2 lines, not db version v3.2.8"},
      {"version 3.2.8\r\ngit version: abc\r\n",
       "Unexpected string format in first line = version 3.2.8\ngit version: abc\n"},
      {"db version v3.2.8\ngit: abc\n", "Unexpected string format in second line = db version v3.2.8\ngit: abc\n"},
  };
  for (const Case& c : kCases) {
    std::filesystem::remove_all(base_ + "/b");
    MakeBuild("b", c.output);
    auto [v, err] = VersionInBin(base_ + "/b/bin", nullptr, env_);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "Error parsing output from Args=[" + base_ + "/b/bin/orvod --version] : " + c.message);
  }
  std::filesystem::remove_all(base_ + "/b");
  // Both lines have the expected form, but "abc" is no version number, so the failure comes from a
  // later step than in the cases above. The pointer must be null along with the error.
  MakeBuild("b", "db version vabc\ngit version: abc\n");
  auto [v, err] = VersionInBin(base_ + "/b/bin", nullptr, env_);
  EXPECT_TRUE(err);
  EXPECT_EQ(v, nullptr);
}

TEST_F(BinForVersionTest, MissingEnterpriseLibrariesOnEnterprisePlatform) {
  // This file under the release prefix is what makes the host count as an enterprise platform.
  std::ofstream(release_root_ + "/etc/redhat-release") << "CentOS Linux release 7.2.1511 (Core)\n";
  MakeBuild("b", kLoaderFailure, 127, 2);  // on stderr: the probe must collect it too
  const std::string program = base_ + "/b/bin/orvod";

  ::testing::internal::CaptureStdout();
  auto [v, err] = VersionInBin(base_ + "/b/bin", nullptr, env_);
  const std::string echoed = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), util::kMissingEnterpriseLibsCode);
  EXPECT_EQ(err.Text(), "Unable to run cmd = Args=[" + program +
                            " --version] due to missing enterprise dependencies. Output = " + kLoaderFailure +
                            " : exit status 127");
  ASSERT_EQ(runner_.commands.size(), 2u);
  // Both run by descriptor: the probe runs the checked file, ldd is handed it.
  EXPECT_GE(runner_.commands[0].exec_fd, 0);
  // ldd is given the path of a descriptor, while the messages below name the program's real path,
  // which is the one an administrator can use.
  EXPECT_EQ(runner_.commands[1].argv, (std::vector<std::string>{"ldd", util::kArgFdPath}));
  EXPECT_GE(runner_.commands[1].arg_fd, 0);
  EXPECT_EQ(runner_.commands[1].time_limit, std::chrono::seconds(30));
  EXPECT_TRUE(runner_.commands[1].unprivileged);
  EXPECT_EQ(runner_.commands[1].output_limit, 64u * 1024);
  const std::string warning = "Missing enterprise dependencies. Result of 'ldd " + program + "' :\n" +
                              runner_.ldd_output;
  // The echo is one line: the output's line breaks show escaped.
  EXPECT_THAT(echoed, HasSubstr("Missing enterprise dependencies. Result of 'ldd " + program +
                                "' :\\u000a\tlibx.so.1 => not found\n"));
  EXPECT_THAT(log_.MessagesAt(Level::kWarn), ElementsAre(warning));

  // The search logs the failure and goes on; code 102 never reaches its caller.
  auto [path, found, search_err, refused, seen, base_missing] = BinForVersion(*Wanted("abc", {}), base_, nullptr, env_);
  EXPECT_FALSE(found);
  EXPECT_FALSE(search_err);
}

TEST_F(BinForVersionTest, FailedLddAndGenericHosts) {
  MakeBuild("b", kLoaderFailure, 127, 2);
  const std::string program = base_ + "/b/bin/orvod";
  const std::string plain = "Error running cmd = Args=[" + program + " --version] : output = " + kLoaderFailure +
                            " : exit status 127";

  // Generic host: no ldd, the plain failure.
  auto generic = VersionInBin(base_ + "/b/bin", nullptr, env_);
  // The order of the three stages matters: no release file exists yet, so the host is generic and
  // the probe stays the only command.
  EXPECT_EQ(generic.err.Text(), plain);
  EXPECT_EQ(generic.err.Code(), 0);
  EXPECT_EQ(runner_.commands.size(), 1u);

  // Enterprise host, ldd fails: a debug line and still code 102.
  std::ofstream(release_root_ + "/etc/redhat-release") << "CentOS Linux release 7.2.1511 (Core)\n";
  // Stays set for the rest of the test. The failed listing must cost no more than the warning;
  // code 102 still has to come back.
  runner_.ldd_err = util::NewError("exit status 1");
  auto failed_ldd = VersionInBin(base_ + "/b/bin", nullptr, env_);
  EXPECT_EQ(failed_ldd.err.Code(), util::kMissingEnterpriseLibsCode);
  // The command shows the descriptor's path because that is the argument ldd was given.
  EXPECT_THAT(log_.MessagesAt(Level::kDebug),
              Contains("Not returning ldd command result (for enterprise dependency checks) because of an "
                       "error. Command = Args=[ldd /proc/self/fd/4], err = exit status 1"));
  EXPECT_TRUE(log_.MessagesAt(Level::kWarn).empty());

  // Detection fails: a debug line, then the plain failure.
  std::ofstream(release_root_ + "/etc/redhat-release") << "Red Hat Enterprise Linux release 8.0 (Ootpa)\n";
  // Drops the debug line of the stage before, so what is found below comes from this detection
  // failure.
  log_.Clear();
  auto undetected = VersionInBin(base_ + "/b/bin", nullptr, env_);
  EXPECT_EQ(undetected.err.Text(), plain);
  EXPECT_THAT(log_.MessagesAt(Level::kDebug),
              Contains(HasSubstr("Not checking for enterprise dependency error because there was an error "
                                 "checking if machine has enterprise : Error determining if machine has enterprise")));
}

// The real ldd, from the system directories, reads the program through the descriptor.
TEST_F(BinForVersionTest, LddListsTheCheckedProgram) {
  // Uses the default trust rule and, through the default ProbeEnv, the default runner, so the
  // fixture's ldd answer plays no part here.
  auto [program, err] = util::CheckProgram("/usr/bin/true");
  ASSERT_FALSE(err) << err.Text();
  ::testing::internal::CaptureStdout();
  LogLddResults(program, nullptr, ProbeEnv{});
  const std::string echoed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(echoed, HasSubstr("Result of 'ldd /usr/bin/true' :\\u000a"));
  // A library name in the listing shows that ldd really read the program, not just that the
  // heading was printed.
  EXPECT_THAT(echoed, HasSubstr("libc.so"));
}

TEST_F(BinForVersionTest, RefusesBuildsOthersCouldChange) {
  struct Case {
    const char* name;
    const char* path;  // relative to the download base; "" is the base itself
    // The modes keep read and execute for everybody and add one write bit, the group's in 0775 and
    // the others' in 0757, so the write bit alone can cause the refusal.
    mode_t mode;
    // Moves the expected owner instead of the files, because giving files away needs root.
    bool wrong_owner;
    const char* why;
  };
  const Case kCases[] = {
      {"group-writable build", "b", 0775, false, "b is writable by group or others"},
      {"other-writable bin", "b/bin", 0757, false, "b/bin is writable by group or others"},
      {"group-writable program", "b/bin/orvod", 0775, false, "b/bin/orvod is writable by group or others"},
      {"group-writable base", "", 0775, false, "base is writable by group or others"},
      {"foreign owner", "", 0755, true, " is owned by uid "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base_ + "/b");
    ::chmod(base_.c_str(), 0755);
    // MakeBuild sets its own modes, so the mode under test has to be applied after it. An empty
    // path adds no slash and changes the base itself.
    MakeBuild("b", kNoModules);
    ::chmod((base_ + (*c.path ? "/" : "") + c.path).c_str(), c.mode);
    ProbeEnv env = env_;
    if (c.wrong_owner) env.trust.owner = ::geteuid() + 1;
    // Without this the warnings of earlier cases would still be there, and the check for exactly
    // one below would fail.
    log_.Clear();

    auto [path, found, err, refused, seen, base_missing] = BinForVersion(*Wanted("abc", {}), base_, nullptr, env);
    EXPECT_FALSE(found);
    EXPECT_FALSE(err);
    EXPECT_FALSE(Probed("b"));
    // The caller learns which path broke which rule; the log says it at warning level, with
    // the fix.
    ASSERT_EQ(refused.size(), 1u);
    // The text starts with the server program even when the rule is broken by a directory above
    // it; the path at fault comes later in the text.
    EXPECT_THAT(refused[0].Text(), ::testing::StartsWith(base_ + "/b/bin/orvod: "));
    EXPECT_THAT(refused[0].Text(), HasSubstr(c.why));
    EXPECT_THAT(log_.MessagesAt(Level::kWarn),
                ElementsAre("Not running " + refused[0].Text() +
                            "; to use this build, re-extract the build as root into a new directory; changing "
                            "owners or modes in place does not make it safe (a process that opened a file before "
                            "can still write to it)"));
  }
  ::chmod(base_.c_str(), 0755);
  EXPECT_TRUE(BinForVersion(*Wanted("abc", {}), base_, nullptr, env_).found);  // the same build, trusted
}

// A build that others may not execute is passed over, since the probe has only their rights;
// the caller learns why and what to do, as for a build that breaks the ownership rule.
TEST_F(BinForVersionTest, BuildThatOthersMayNotExecuteIsRefusedWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's probe runs under a transient id";
  MakeBuild("b", kNoModules);
  const std::string program = base_ + "/b/bin/orvod";
  ::chmod(program.c_str(), 0700);

  const BinDir bin = BinForVersion(*Wanted("abc", {}), base_, nullptr, env_);
  EXPECT_FALSE(bin.found);
  EXPECT_FALSE(bin.err);
  EXPECT_FALSE(Probed("b"));
  ASSERT_EQ(bin.refused.size(), 1u);
  EXPECT_NE(bin.refused[0].As<ProbeDeniedError>(), nullptr);
  EXPECT_EQ(bin.refused[0].Text(),
            program +
                " may not be executed with the rights of others, which are all its --version probe has (it runs under "
                "a transient user and group id that no account has; root never runs a build's code); make the build "
                "readable and executable by all (chmod -R o+rX on the build's directory)");

  ::chmod(program.c_str(), 0755);
  auto again = BinForVersion(*Wanted("abc", {}), base_, nullptr, env_);
  EXPECT_TRUE(again.found);
  EXPECT_TRUE(again.refused.empty());
}

// Two trees trade places again and again while the search runs: a trusted build and one
// whose server program breaks the rule (and leaves a marker when run). Whatever the timing,
// the program run is the one checked, so the foreign one never runs.
TEST_F(BinForVersionTest, TheProgramCheckedIsTheProgramRun) {
  MakeBuild("b", kNoModules);
  // Has the same output file as b: the trusted script reads its output by path and may find either
  // tree there in the middle of a swap.
  MakeBuild("x", kNoModules);
  const std::string marker = NotePipe("foreign");
  // Mode 0775 is what breaks the rule. The script does nothing but leave its mark, so one line in
  // the pipe proves that it ran.
  Write(base_ + "/x/bin/orvod", "#!/bin/sh\necho ran >'" + marker + "'\n", 0775);
  const std::string a = base_ + "/b", b = base_ + "/x";
  // This first exchange tests whether the file system can do it, and leaves the two trees swapped;
  // from here on the names b and x no longer tell which tree is the trusted one.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange names: " << std::strerror(errno);
  }
  std::atomic<bool> stop{false};
  // From here to the join nothing may leave the test early, so there is no ASSERT in between:
  // destroying a thread that has not been joined ends the process.
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  util::SpawnCommandRunner real;
  ProbeEnv env = env_;
  env.runner = &real;
  // The searches end after 200 rounds or two seconds, whichever comes first. The time is looked at
  // between searches, so one in progress is finished.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int searches = 0;
  while (searches < 200 && std::chrono::steady_clock::now() < until) {
    (void)BinForVersion(*Wanted("abc", {}), base_, nullptr, env);
    ++searches;
  }
  // Must come before the join, since the swapping loop ends only when it sees this flag.
  stop = true;
  swapper.join();
  EXPECT_FALSE(Probed("foreign")) << "after " << searches << " searches";
  // Guards against an empty success: if every search had been refused, the check above would pass
  // without proving anything.
  EXPECT_TRUE(Probed("b") || Probed("x")) << "the trusted build never ran";
}

TEST_F(BinForVersionTest, DownloadBaseFailures) {
  auto relative = BinForVersion(*Wanted("abc", {}), "base", nullptr, env_);
  EXPECT_FALSE(relative.found);
  ASSERT_TRUE(relative.err);
  EXPECT_EQ(relative.err.Text(), "downloadBase=base is not an absolute path");

  auto missing = BinForVersion(*Wanted("abc", {}), tmp_ + "/missing", nullptr, env_);
  EXPECT_FALSE(missing.found);
  EXPECT_FALSE(missing.err);
  // The flag tells a base that does not exist from one that exists and holds no match; neither of
  // them sets an error.
  EXPECT_TRUE(missing.base_missing);

  const std::string file = tmp_ + "/file";
  Write(file, "x", 0644);
  // The whole list of error messages is compared below, so earlier ones must not be in it.
  log_.Clear();
  auto not_dir = BinForVersion(*Wanted("abc", {}), file, nullptr, env_);
  EXPECT_FALSE(not_dir.found);
  ASSERT_TRUE(not_dir.err);
  EXPECT_EQ(not_dir.err.Text(), "open " + file + ": not a directory");
  EXPECT_THAT(log_.MessagesAt(Level::kError),
              ElementsAre("Error reading version directory (" + file + ") : open " + file + ": not a directory",
                          "downloadBase=" + file +
                              " is not a directory!  Please change it to be a directory or specify a "
                              "different downloadBase"));
}

}  // namespace bin_for_version_test
}  // namespace orvo::orvoversion
