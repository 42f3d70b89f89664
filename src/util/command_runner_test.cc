#include "util/command_runner.h"
#include "util/testing/temp_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace orvo::util {
namespace command_runner_test {

using std::chrono::milliseconds;

Result<std::string> RunCmd(std::vector<std::string> argv, Capture capture = Capture::kStdout,
                           milliseconds limit = milliseconds(0)) {
  return DefaultCommandRunner().Run(Command{std::move(argv), capture, limit});
}

TEST(CommandRunnerTest, CapturesOutputAndTellsEndsApart) {
  struct Case {
    std::vector<std::string> argv;
    Capture capture;
    std::string output;
    std::string err;  // empty for success
  };
  const Case cases[] = {
      {{"printf", "%s|", "a b", "$HOME", "x;y"}, Capture::kStdout, "a b|$HOME|x;y|", ""},
      {{"sh", "-c", "echo out; echo err >&2"}, Capture::kStdoutAndStderr, "out\nerr\n", ""},
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, Capture::kStdout, "out\n", "exit status 3"},
      {{"sh", "-c", "echo partial; kill -TERM $$"}, Capture::kStdout, "partial\n", "signal: terminated"},
      {{"/bin/true"}, Capture::kStdout, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandString(c.argv));
    const auto [out, err] = RunCmd(c.argv, c.capture);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(err.Text(), c.err);
    if (!c.err.empty()) {
      EXPECT_NE(err.As<ExitError>(), nullptr);
    }
  }
}

TEST(CommandRunnerTest, ExitStatusAndSignalAreKeptApart) {
  const auto exited = RunCmd({"sh", "-c", "exit 7"});
  ASSERT_NE(exited.err.As<ExitError>(), nullptr);
  EXPECT_EQ(exited.err.As<ExitError>()->status(), 7);
  EXPECT_EQ(exited.err.As<ExitError>()->signal(), 0);

  const auto killed = RunCmd({"sh", "-c", "kill -KILL $$"});
  ASSERT_NE(killed.err.As<ExitError>(), nullptr);
  EXPECT_EQ(killed.err.As<ExitError>()->signal(), SIGKILL);
  EXPECT_EQ(killed.err.Text(), "signal: killed");
}

TEST(CommandRunnerTest, ProgramThatCannotStartIsAnOsError) {
  struct Case {
    std::string program, text;
  };
  for (const Case& c : {Case{"no-such-program-orvo-test",
                             "exec no-such-program-orvo-test (looked for in /usr/sbin:/usr/bin:/sbin:/bin): "
                             "no such file or directory"},
                        Case{"/nonexistent/dir/prog", "exec /nonexistent/dir/prog: no such file or directory"}}) {
    const auto [out, err] = RunCmd({c.program, "x"});
    ASSERT_NE(err.As<OsError>(), nullptr) << err.Text();
    EXPECT_EQ(err.As<OsError>()->sys_errno(), ENOENT);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(out, "");
  }
  const auto empty = RunCmd({});
  EXPECT_EQ(empty.err.Text(), "cannot run an empty command");
}

TEST(CommandRunnerTest, TimeLimitKillsTheChildAndWhatItStarted) {
  const test_support::TempDir tmp("orvo-runner-");
  const std::string dir = tmp.path();
  // The background sleep keeps the output pipe open; it must die with its parent.
  const auto [out, err] = RunCmd({"sh", "-c", "sleep 30 & echo $! > " + dir + "/bg; echo started; wait"},
                                 Capture::kStdout, milliseconds(300));
  EXPECT_EQ(out, "started\n");
  ASSERT_NE(err.As<TimeLimitError>(), nullptr) << err.Text();
  EXPECT_NE(err.Text().find("killed after time limit of 300ms"), std::string::npos);

  std::ifstream bg_file(dir + "/bg");
  pid_t bg = 0;
  bg_file >> bg;
  ASSERT_GT(bg, 0);
  // Killed by the group kill; init may be slow to reap it, so a zombie counts as dead.
  const auto dead = [bg] {
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string pid, comm, state;
    return !(stat >> pid >> comm >> state) || state == "Z";
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = dead();
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "background child " << bg << " survived the time limit";
}

TEST(CommandRunnerTest, ChildGetsDefaultSignalsAndNoStrayDescriptors) {
  struct sigaction old_action {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_action);
  const auto sig = RunCmd({"grep", "^SigIgn", "/proc/self/status"});
  sigaction(SIGPIPE, &old_action, nullptr);
  ASSERT_TRUE(sig.err.ok()) << sig.err.Text();
  // The C library keeps two real-time signals of its own; only ours must be reset.
  const unsigned long long ignored = std::stoull(sig.value.substr(sig.value.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << sig.value;

  // Only the child's own standard output may be a pipe end of the runner's pipe.
  const auto fds = RunCmd({"sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\" || true; done"});
  ASSERT_TRUE(fds.err.ok()) << fds.err.Text();
  std::istringstream lines(fds.value);
  std::string line;
  std::vector<std::string> targets;
  while (std::getline(lines, line)) targets.push_back(line);
  ASSERT_GE(targets.size(), 3u);
  const std::string stdout_target = targets[1];
  int uses = 0;
  for (const std::string& t : targets) uses += t == stdout_target;
  EXPECT_EQ(uses, 1) << fds.value;
}

TEST(CommandRunnerTest, CommandStringQuotesWhatAShellWouldRead) {
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  const Case cases[] = {
      {{"update-rc.d", "orvod-db1", "start", "20", "2", "."}, "update-rc.d orvod-db1 start 20 2 ."},
      {{"taskset", "-pc", "42"}, "taskset -pc 42"},
      {{"sh", "-c", "echo $x; it's"}, "sh -c 'echo $x; it'\\''s'"},
      {{"prog", ""}, "prog ''"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandString(c.argv), c.text);
}

// A fake for the seam, as tests of callers use it.
class RecordingRunner final : public CommandRunner {
 public:
  Result<std::string> Run(const Command& command) override {
    seen.push_back(command.argv);
    return {"ok\n", nullptr};
  }
  std::vector<std::vector<std::string>> seen;
};

TEST(CommandRunnerTest, SeamCanBeFaked) {
  RecordingRunner fake;
  CommandRunner& runner = fake;
  const auto [out, err] = runner.Run(Command{{"chkconfig", "--add", "orvod-db1"}});
  EXPECT_EQ(out, "ok\n");
  EXPECT_TRUE(err.ok());
  ASSERT_EQ(fake.seen.size(), 1u);
  EXPECT_EQ(fake.seen[0][1], "--add");
}

}  // namespace command_runner_test
}  // namespace orvo::util

namespace orvo::util {
namespace command_runner_test {

class ScratchDir {
 public:
  const std::string& path() const { return tmp_.path(); }
  std::string Script(const std::string& name, const std::string& body) const {
    const std::string file = tmp_.Path(name);
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file;
  }

 private:
  test_support::TempDir tmp_{"orvo-runner-"};
};

// A helper named without a directory never comes from the caller's PATH.
TEST(CommandRunnerTest, HelpersComeFromTheSystemDirectoriesWhateverPath) {
  ScratchDir dir;
  dir.Script("printf", "touch " + dir.path() + "/marker");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("PATH", dir.path().c_str(), 1), 0);
  const auto [out, err] = RunCmd({"printf", "real"});
  ASSERT_EQ(setenv("PATH", saved.c_str(), 1), 0);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "real");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/marker"));
}

// The file run is the one opened, even when its name is given to another file meanwhile; a
// handed-over descriptor names its file for the child too.
TEST(CommandRunnerTest, RunsAndHandsOverFilesByDescriptor) {
  ScratchDir dir;
  const std::string program = dir.Script("prog", "echo checked \"$@\"");
  const int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string swapped = dir.Script("swapped", "echo swapped");
  ASSERT_EQ(::rename(swapped.c_str(), program.c_str()), 0);

  Command command{{program, "a b"}};
  command.exec_fd = fd;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "checked a b\n");

  Command cat{{"cat", kArgFdPath}};
  cat.arg_fd = fd;
  const auto [text, cat_err] = DefaultCommandRunner().Run(cat);
  EXPECT_FALSE(cat_err) << cat_err.Text();
  EXPECT_EQ(text, "#!/bin/sh\necho checked \"$@\"\n");
  ::close(fd);
}

}  // namespace command_runner_test
}  // namespace orvo::util

namespace orvo::util::command_runner_test {

// Sets environment variables for one test and puts them back when it goes.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every child, privileged or not, sees the fixed environment and the variables its command
// names, nothing of the caller's: programs first on the caller's PATH are not what a script
// helper runs, and POSIXLY_CORRECT does not change how a helper reads its arguments.
TEST(CommandRunnerTest, ChildrenGetTheFixedEnvironmentOnly) {
  ScratchDir dir;
  const std::string marker = dir.path() + "/fake-ran";
  for (const char* name : {"getopt", "env", "sh"}) dir.Script(name, "touch " + marker + "; exit 1");
  EnvGuard env;
  env.Set("PATH", dir.path() + ":/usr/bin:/bin");
  env.Set("POSIXLY_CORRECT", "1");
  env.Set("ORVO_TEST_NAMED", "kept");
  env.Set("ORVO_TEST_OTHER", "dropped");
  ::unsetenv("ORVO_TEST_UNSET");

  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> pass;
    std::string output;
  };
  const Case cases[] = {
      {{"env"}, {}, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n"},
      {{"env"},
       {"ORVO_TEST_NAMED", "ORVO_TEST_UNSET"},
       "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\nORVO_TEST_NAMED=kept\n"},
      // A script's own helpers come from the fixed path.
      {{"sh", "-c", "command -v getopt"}, {}, "/usr/bin/getopt\n"},
      // Without POSIXLY_CORRECT getopt reorders: the options after the operand still count.
      {{"getopt", "-o", "kt:", "--", "principal", "-k", "-t", "keytab"}, {}, " -k -t 'keytab' -- 'principal'\n"},
  };
  for (bool unprivileged : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(CommandString(c.argv) + (unprivileged ? " (unprivileged)" : ""));
      Command command{c.argv};
      command.pass_env = c.pass;
      command.unprivileged = unprivileged;
      const auto [out, err] = DefaultCommandRunner().Run(command);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out, c.output);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// What the status file of /proc says about a process's credentials.
std::map<std::string, std::string> StatusFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

// Build code runs with no capabilities, no_new_privs, and as nobody when this process is
// root; it gets no descriptor beyond its own three, even one opened without close-on-exec,
// and default signal dispositions.
TEST(CommandRunnerTest, UnprivilegedChildHasNoRootRightsAndNothingOfThisProcess) {
  // Deliberately without O_CLOEXEC, one of them where the child's handed-over descriptors go.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const bool three_free = ::fcntl(3, F_GETFD) < 0;  // else already open, as under ctest
  const int at_three = three_free && ::dup2(leaked, 3) == 3 ? 3 : -1;
  struct sigaction old_action {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_action);
  Command command{{"sh", "-c", "cat /proc/self/status; ls /proc/$$/fd | tr '\\n' ' '"}};
  command.unprivileged = true;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  sigaction(SIGPIPE, &old_action, nullptr);
  ::close(leaked);
  if (at_three >= 0) ::close(at_three);
  ASSERT_FALSE(err) << err.Text();

  const auto fields = StatusFields(out);
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    EXPECT_EQ(fields.at(set), "0000000000000000") << set;
  }
  EXPECT_EQ(fields.at("NoNewPrivs"), "1");
  const unsigned long long ignored = std::stoull(fields.at("SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam(kUnprivilegedAccount);
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(fields.at("Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(fields.at("Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(fields.at("Groups"), "");
  }
  // The shell's own three, and the one ls opens to list them.
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "0 1 2 3 ");
}

// The descriptor-run program and a handed-over file reach an unprivileged child too; its
// time limit and its output limit end it.
TEST(CommandRunnerTest, UnprivilegedChildRunsByDescriptorWithinItsLimits) {
  ScratchDir dir;
  const std::string program = dir.Script("prog", "echo checked \"$@\"; cat /proc/self/fd/4");
  const int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Command command{{program, "a"}};
  command.exec_fd = fd;
  command.arg_fd = fd;
  command.unprivileged = true;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out, "checked a\n#!/bin/sh\necho checked \"$@\"; cat /proc/self/fd/4\n");
  ::close(fd);

  Command slow{{"sleep", "5"}, Capture::kStdout, milliseconds(200)};
  slow.unprivileged = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(DefaultCommandRunner().Run(slow).err.As<TimeLimitError>(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(CommandRunnerTest, OutputBeyondTheLimitIsNotKeptAndEndsTheChild) {
  for (bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "unprivileged" : "privileged");
    Command endless{{"yes"}};
    endless.output_limit = 10000;
    endless.unprivileged = unprivileged;
    const auto [out, err] = DefaultCommandRunner().Run(endless);
    EXPECT_EQ(out.size(), 10000u);
    ASSERT_NE(err.As<OutputLimitError>(), nullptr) << err.Text();
    EXPECT_EQ(err.Text(), "yes: killed after printing more than the limit of 10000 bytes");

    Command small{{"printf", "12345"}};
    small.output_limit = 5;
    small.unprivileged = unprivileged;
    const auto [exact, exact_err] = DefaultCommandRunner().Run(small);
    EXPECT_FALSE(exact_err) << exact_err.Text();
    EXPECT_EQ(exact, "12345");
  }
}

}  // namespace orvo::util::command_runner_test
