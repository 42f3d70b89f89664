#include "util/command_runner.h"
#include "util/checked_program.h"
#include "util/testing/env_guard.h"
#include "util/testing/fake_id_sources.h"
#include "util/testing/temp_dir.h"
#include "util/testing/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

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
  test_support::EnvGuard env;
  env.Set("PATH", dir.path());
  const auto [out, err] = RunCmd({"printf", "real"});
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

// Every child, privileged or not, sees the fixed environment and the variables its command
// names, nothing of the caller's: programs first on the caller's PATH are not what a script
// helper runs, and POSIXLY_CORRECT does not change how a helper reads its arguments.
TEST(CommandRunnerTest, ChildrenGetTheFixedEnvironmentOnly) {
  ScratchDir dir;
  const std::string marker = dir.path() + "/fake-ran";
  for (const char* name : {"getopt", "env", "sh"}) dir.Script(name, "touch " + marker + "; exit 1");
  test_support::EnvGuard env;
  env.Set("PATH", dir.path() + ":/usr/bin:/bin");
  env.Set("POSIXLY_CORRECT", "1");
  env.Set("ORVO_TEST_NAMED", "kept");
  env.Set("ORVO_TEST_OTHER", "dropped");
  env.Unset("ORVO_TEST_UNSET");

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

// Build code runs with no capabilities, no_new_privs, and under a transient id when this
// process is root; it gets no descriptor beyond its own three, even one opened without close-on-exec,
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
  Command command{{"sh", "-c", "cat /proc/self/status; ls /proc/self/fd | tr '\\n' ' '"}};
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
    const std::string id = fields.at("Uid").substr(0, fields.at("Uid").find('\t'));
    EXPECT_EQ(fields.at("Uid"), id + "\t" + id + "\t" + id + "\t" + id);
    EXPECT_EQ(fields.at("Gid"), id + "\t" + id + "\t" + id + "\t" + id);
    EXPECT_EQ(fields.at("Groups"), "");
    EXPECT_GE(std::stoul(id), kTransientIdFirst);
    EXPECT_LE(std::stoul(id), kTransientIdLast);
  }
  // Its own three, the shell's program (a helper runs by descriptor), which ls inherits from
  // the shell, and the one ls opens to list them.
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "0 1 2 3 4 ");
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

  // Far from both outcomes: the limit ends the child at once, without it the child runs a
  // minute.
  Command slow{{"sleep", "60"}, Capture::kStdout, milliseconds(200)};
  slow.unprivileged = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(DefaultCommandRunner().Run(slow).err.As<TimeLimitError>(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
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

namespace orvo::util::command_runner_test {

// Puts this thread in a new session keyring holding a key that only a process of that
// session may see (possessor permissions only), and takes the key away again.
class SessionKey {
 public:
  explicit SessionKey(const char* description) {
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "orvo-runner-test") < 0) return;
    key_ = ::syscall(SYS_add_key, "user", description, "secret", 6, KEY_SPEC_SESSION_KEYRING);
    constexpr unsigned long kPossessorAll = 0x3f000000;
    if (key_ >= 0) ::syscall(SYS_keyctl, KEYCTL_SETPERM, key_, kPossessorAll);
  }
  ~SessionKey() {
    if (key_ >= 0) ::syscall(SYS_keyctl, KEYCTL_INVALIDATE, key_);
  }
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;

 private:
  long key_ = -1;
};

// How often the text occurs in the file (0 when it cannot be read).
int Occurrences(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  int count = 0;
  for (std::size_t at = all.str().find(text); at != std::string::npos; at = all.str().find(text, at + 1)) ++count;
  return count;
}

// Build code gets nothing of the caller's session: a session of its own (so no
// controlling terminal, and its own process group), / as working directory, /dev/null as
// standard input, and none of the keys of the caller's session keyring.
TEST(CommandRunnerTest, UnprivilegedChildSharesNothingOfTheCallersSession) {
  ScratchDir dir;
  const std::string secret = "orvo-runner-test-key";
  const SessionKey key(secret.c_str());
  const bool keys_seen = Occurrences("/proc/keys", secret) == 1;
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Command command{{"sh", "-c",
                   "read -r pid comm state ppid group session tty rest </proc/self/stat; "
                   "echo \"$pid $group $session $tty\"; pwd; readlink /proc/self/fd/0; "
                   "grep -c " +
                       secret + " /proc/keys || true"}};
  command.unprivileged = true;
  const auto [out, err] = DefaultCommandRunner().Run(command);
  std::filesystem::current_path(old_dir);
  ASSERT_FALSE(err) << err.Text();

  std::istringstream lines(out);
  std::string pid, group, session, tty, cwd, input, keys;
  lines >> pid >> group >> session >> tty >> cwd >> input >> keys;
  EXPECT_EQ(session, pid) << out;
  EXPECT_EQ(group, pid) << out;
  EXPECT_EQ(tty, "0") << out;
  EXPECT_NE(std::to_string(::getsid(0)), session);
  EXPECT_EQ(cwd, "/");
  EXPECT_EQ(input, "/dev/null");
  if (keys_seen) {
    EXPECT_EQ(keys, "0") << "the child saw a key of the caller's session";
  } else {
    std::cout << "no key of this session is listed in /proc/keys here; that part is not checked\n";
  }
}

// Processes with this word in their command line, other than this one.
int ProcessesWith(const std::string& word) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string id, comm, state;
    if (!(stat >> id >> comm >> state) || state == "Z") continue;  // a zombie has ended
    found += Occurrences(entry.path() / "cmdline", word) > 0;
  }
  return found;
}

// A process that an unprivileged child leaves behind ends with it, also when it keeps the
// output open (the run does not wait for it) and, as root, when it left the child's session.
TEST(CommandRunnerTest, NothingAnUnprivilegedChildStartedOutlivesIt) {
  struct Case {
    std::string name, start;
    bool root_only;
  };
  // Fractional seconds mark each sleeper's command line: this process's id and the case.
  const std::string mark = "60." + std::to_string(::getpid());
  const Case cases[] = {
      {"holding the output", "sleep " + mark + "1 &", false},
      {"in a session of its own", "setsid sleep " + mark + "2 </dev/null >/dev/null 2>&1 &", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && ::geteuid() != 0) continue;
    const std::string word = c.start.substr(c.start.find(mark), mark.size() + 1);
    Command command{{"sh", "-c", c.start + " echo started"}, Capture::kStdout, milliseconds(30000)};
    command.unprivileged = true;
    const auto [out, err] = DefaultCommandRunner().Run(command);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out, "started\n");
    int left = ProcessesWith(word);
    for (int i = 0; i < 200 && left > 0; ++i) {
      usleep(10000);
      left = ProcessesWith(word);
    }
    EXPECT_EQ(left, 0) << "a sleeper survived the run";
  }
}

// No child, a helper root starts as much as build code, gets a descriptor that this
// process inherited without close-on-exec: only its standard three and what its command
// hands over.
TEST(CommandRunnerTest, NoChildGetsADescriptorThisProcessHoldsWithoutCloseOnExec) {
  const int open_fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(open_fd, 0);
  const int high = ::fcntl(open_fd, F_DUPFD, 40);
  const bool three_free = ::fcntl(3, F_GETFD) < 0;
  const int at_three = three_free && ::dup2(open_fd, 3) == 3 ? 3 : -1;
  auto [ls, check_err] = CheckProgram("/bin/ls");
  ASSERT_FALSE(check_err) << check_err.Text();

  // Without a descriptor to run, ls is run by its path.
  struct Case {
    bool exec_fd, arg_fd;
    std::string listing;  // ls's own directory descriptor comes last
  };
  const Case cases[] = {
      {false, false, "0 1 2 3 "},
      {true, false, "0 1 2 3 4 "},
      {false, true, "0 1 2 3 4 "},
      {true, true, "0 1 2 3 4 5 "},
  };
  for (bool unprivileged : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(unprivileged ? "unprivileged" : "privileged") + (c.exec_fd ? ", by descriptor" : "") +
                   (c.arg_fd ? ", a file handed over" : ""));
      Command command{{ls.path(), "/proc/self/fd"}};
      if (c.exec_fd) command.exec_fd = ls.fd();
      if (c.arg_fd) command.arg_fd = ls.fd();
      command.unprivileged = unprivileged;
      const auto [out, err] = DefaultCommandRunner().Run(command);
      EXPECT_FALSE(err) << err.Text();
      std::string listing;
      for (char ch : out) listing += ch == '\n' ? ' ' : ch;
      EXPECT_EQ(listing, c.listing);
    }
  }
  ::close(open_fd);
  ::close(high);
  if (at_three >= 0) ::close(at_three);
}

}  // namespace orvo::util::command_runner_test

namespace orvo::util::command_runner_test {

// This process's standard error may be root's terminal: build code never gets it, whatever
// the capture; what it writes there is captured or dropped. A helper root starts keeps it.
TEST(CommandRunnerTest, UnprivilegedChildNeverGetsThisProcesssStandardError) {
  ScratchDir dir;
  const std::string file = dir.path() + "/stderr";
  struct Case {
    bool unprivileged;
    Capture capture;
    std::string output_start;  // what the child's standard error is, as readlink shows it
    std::string on_our_stderr;
  };
  const Case cases[] = {
      {true, Capture::kStdout, "/dev/null\n", ""},
      {true, Capture::kStdoutDropStderr, "/dev/null\n", ""},
      {true, Capture::kStdoutAndStderr, "pipe:", ""},
      {false, Capture::kStdout, file + "\n", "leaked\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unprivileged ? "unprivileged" : "privileged") + ", capture " +
                 std::to_string(static_cast<int>(c.capture)));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int into_file = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(into_file, 0);
    ::dup2(into_file, 2);
    ::close(into_file);
    Command command{{"sh", "-c", "readlink /proc/self/fd/2; echo leaked >&2"}, c.capture};
    command.unprivileged = c.unprivileged;
    const auto [out, err] = DefaultCommandRunner().Run(command);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out.substr(0, c.output_start.size()), c.output_start) << out;
    std::ifstream in(file);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), c.on_our_stderr);
  }
}

}  // namespace orvo::util::command_runner_test

namespace orvo::util::command_runner_test {

// The id comes from the sources the runner is given: the one no source has, or none at all.
TEST(CommandRunnerTest, UnprivilegedChildRunsUnderAFreeIdOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's children change their ids";
  test_support::FakeIdSources sources;
  sources.users = test_support::FakeIdSources::RangeExcept({64999});
  SpawnCommandRunner runner(sources);
  Command command{{"cat", "/proc/self/status"}};
  command.unprivileged = true;
  const auto [out, err] = runner.Run(command);
  ASSERT_FALSE(err) << err.Text();
  const auto fields = StatusFields(out);
  EXPECT_EQ(fields.at("Uid"), "64999\t64999\t64999\t64999");
  EXPECT_EQ(fields.at("Gid"), "64999\t64999\t64999\t64999");
  EXPECT_EQ(fields.at("Groups"), "");

  sources.users.insert(64999);
  const auto [none, none_err] = runner.Run(command);
  EXPECT_EQ(none, "");
  EXPECT_EQ(none_err.Text(),
            "cat /proc/self/status: not run, because root never runs it itself and it runs only under a user and group "
            "id that no account and no other process has: no user and group id in 61184-65519 is free (4336 have an "
            "account or a group, 0 a process, 0 another run of this program)");
}

// The live process (not a zombie) with this word in its command line, other than this one;
// 0 when there is none.
pid_t ProcessWith(const std::string& word) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string id, comm, state;
    if (!(stat >> id >> comm >> state) || state == "Z") continue;
    if (Occurrences(entry.path() / "cmdline", word) > 0) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// What a process of nobody may do to the process: "signal:yes" or "signal:<error>", then
// the same for a tracer's attach.
std::string WhatNobodyMayDo(pid_t pid) {
  const test_support::ChildReport child = test_support::RunUnprivileged([pid] {
    std::string report = ::kill(pid, 0) == 0 ? "signal:yes" : std::string("signal:") + std::strerror(errno);
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) {
      ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      report += " trace:yes";
    } else {
      report += std::string(" trace:") + std::strerror(errno);
    }
    return report;
  });
  return child.ran ? child.report : "did not run: " + child.report;
}

// Build code runs under ids that no account and no other process has, so that no process but
// root's may signal or trace it: a process of nobody may do both to one of nobody's.
TEST(CommandRunnerTest, OnlyRootMaySignalOrTraceBuildCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's children change their ids";
  const std::string mark = "20." + std::to_string(::getpid()) + "3";
  Command command{{"sleep", mark}, Capture::kStdout, milliseconds(30000)};
  command.unprivileged = true;
  Result<std::string> result;
  std::thread run([&] { result = DefaultCommandRunner().Run(command); });
  pid_t probe = 0;
  for (int i = 0; i < 500 && probe == 0; ++i) {
    probe = ProcessWith(mark);
    if (probe == 0) usleep(10000);
  }
  if (probe == 0) {
    run.join();
    FAIL() << "the child never showed";
  }

  std::ifstream status_file("/proc/" + std::to_string(probe) + "/status");
  std::stringstream status;
  status << status_file.rdbuf();
  const auto fields = StatusFields(status.str());
  const std::string id_text = fields.at("Uid").substr(0, fields.at("Uid").find('\t'));
  const auto id = static_cast<std::uint32_t>(std::stoul(id_text));
  EXPECT_EQ(fields.at("Uid"), id_text + "\t" + id_text + "\t" + id_text + "\t" + id_text);
  EXPECT_EQ(fields.at("Gid"), id_text + "\t" + id_text + "\t" + id_text + "\t" + id_text);
  EXPECT_EQ(::getpwuid(id), nullptr) << "the user id " << id << " is an account's";
  EXPECT_EQ(::getgrgid(id), nullptr) << "the group id " << id << " is a group's";
  int sharing = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(probe)) continue;
    std::ifstream other(entry.path() / "status");
    std::stringstream text;
    text << other.rdbuf();
    std::unordered_set<std::uint32_t> ids;
    AddStatusIds(text.str(), ids);
    sharing += ids.count(id) != 0;
  }
  EXPECT_EQ(sharing, 0) << "another process has the id " << id;
  EXPECT_EQ(WhatNobodyMayDo(probe), "signal:Operation not permitted trace:Operation not permitted");

  // The same attempts against a process of nobody's own succeed, as they did against build
  // code that ran as nobody.
  int dropped[2];
  ASSERT_EQ(::pipe(dropped), 0);
  const pid_t of_nobody = ::fork();
  if (of_nobody == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(test_support::kNobodyId) == 0 &&
                    ::setuid(test_support::kNobodyId) == 0 && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
    (void)!::write(dropped[1], ok ? "y" : "n", 1);
    for (;;) ::pause();
  }
  ::close(dropped[1]);
  char ok = 0;
  EXPECT_EQ(::read(dropped[0], &ok, 1), 1);
  ::close(dropped[0]);
  EXPECT_EQ(ok, 'y');
  const std::string against_nobody = WhatNobodyMayDo(of_nobody);
  ::kill(of_nobody, SIGKILL);
  ::waitpid(of_nobody, nullptr, 0);
  EXPECT_EQ(against_nobody.substr(0, 10), "signal:yes") << against_nobody;

  ::kill(probe, SIGKILL);
  run.join();
  EXPECT_EQ(result.err.Text(), "signal: killed");
}

}  // namespace orvo::util::command_runner_test
