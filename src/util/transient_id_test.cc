#include "util/transient_id.h"

#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "util/testing/fake_id_sources.h"

namespace orvo::util {
namespace transient_id_test {

using test_support::FakeIdSources;

// Wherever the search starts, the one id that no source has is the one taken, whichever
// source holds the others.
TEST(TransientIdTest, TakesOnlyAnIdThatNoAccountGroupOrProcessHas) {
  constexpr std::uint32_t kFree = 63000;
  const std::set<std::uint32_t> taken = FakeIdSources::RangeExcept({kFree});
  struct Case {
    const char* name;
    std::set<std::uint32_t> FakeIdSources::*source;
  };
  const Case cases[] = {
      {"accounts", &FakeIdSources::users},
      {"groups", &FakeIdSources::groups},
      {"processes", &FakeIdSources::processes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdSources sources;
    sources.*c.source = taken;
    for (int run = 0; run < 5; ++run) {
      auto [id, err] = ChooseTransientId(sources);
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(id.id(), kFree);
    }
  }
  // An id that only one of the two databases has is taken all the same.
  FakeIdSources split;
  for (std::uint32_t id : taken) (id % 2 == 0 ? split.users : split.groups).insert(id);
  EXPECT_EQ(ChooseTransientId(split).value.id(), kFree);
}

// Two runs of this process at once never share an id; one that ended frees its id.
TEST(TransientIdTest, AnIdHeldByARunIsNotGivenAgainUntilItEnds) {
  FakeIdSources sources;
  sources.users = FakeIdSources::RangeExcept({62000, 65519});
  auto first = ChooseTransientId(sources);
  auto second = ChooseTransientId(sources);
  ASSERT_FALSE(first.err) << first.err.Text();
  ASSERT_FALSE(second.err) << second.err.Text();
  EXPECT_EQ((std::set<std::uint32_t>{first.value.id(), second.value.id()}), (std::set<std::uint32_t>{62000, 65519}));

  const auto third = ChooseTransientId(sources);
  EXPECT_EQ(third.err.Text(),
            "no user and group id in 61184-65519 is free (4334 have an account or a group, 0 a process, 2 another "
            "run of this program)");

  const std::uint32_t released = first.value.id();
  first.value = TransientId();
  auto again = ChooseTransientId(sources);
  ASSERT_FALSE(again.err) << again.err.Text();
  EXPECT_EQ(again.value.id(), released);
}

// Without a free id, or without an answer for one, nothing is chosen: an id a source cannot
// answer for might be an account's.
TEST(TransientIdTest, NoFreeIdOrNoAnswerIsAnError) {
  struct Case {
    const char* name;
    std::function<void(FakeIdSources&)> set;
    std::string err;
  };
  const Case cases[] = {
      {"every id taken",
       [](FakeIdSources& s) {
         s.groups = FakeIdSources::RangeExcept({61184, 61185});
         s.processes = {61184, 61185, 0, 1000};
       },
       "no user and group id in 61184-65519 is free (4334 have an account or a group, 2 a process, 0 another run of "
       "this program)"},
      {"user database down", [](FakeIdSources& s) { s.user_err = NewError("getpwuid_r: input/output error"); },
       "cannot tell whether the user id "},
      {"group database down", [](FakeIdSources& s) { s.group_err = NewError("getgrgid_r: input/output error"); },
       "cannot tell whether the group id "},
      {"no /proc", [](FakeIdSources& s) { s.process_err = NewError("open /proc: no such file or directory"); },
       "cannot tell which ids the processes of this host have: open /proc: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdSources sources;
    c.set(sources);
    const auto [id, err] = ChooseTransientId(sources);
    EXPECT_EQ(err.Text().substr(0, c.err.size()), c.err);
  }
}

// What /proc/<pid>/status shows on Debian 12's kernel (6.1) and later: four user ids, four
// group ids, and the supplementary groups, blank-separated with a trailing blank (the line
// is empty without any). Other numbers of the text are no ids.
TEST(TransientIdTest, StatusLinesGiveEveryIdOfAProcess) {
  const std::string status =
      "Name:\tcat\nUmask:\t0022\nState:\tR (running)\nTgid:\t4242\nNgid:\t0\nPid:\t4242\nPPid:\t4100\n"
      "TracerPid:\t0\nUid:\t1000\t1001\t1002\t1003\nGid:\t2000\t2001\t2002\t2003\nFDSize:\t256\n"
      "Groups:\t24 25 4294967294 \nNStgid:\t4242\nNSpid:\t4242\nNSpgid:\t4242\nNSsid:\t4100\n"
      "VmPeak:\t    5520 kB\nThreads:\t1\nSigQ:\t0/63494\nCapEff:\t0000000000000000\nSeccomp:\t0\n"
      "Cpus_allowed_list:\t0-7\nvoluntary_ctxt_switches:\t0\nnonvoluntary_ctxt_switches:\t1\n";
  std::unordered_set<std::uint32_t> ids;
  AddStatusIds(status, ids);
  EXPECT_EQ((std::set<std::uint32_t>(ids.begin(), ids.end())),
            (std::set<std::uint32_t>{1000, 1001, 1002, 1003, 2000, 2001, 2002, 2003, 24, 25, 4294967294u}));

  std::unordered_set<std::uint32_t> none;
  AddStatusIds("Name:\tx\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t \n", none);
  EXPECT_EQ((std::set<std::uint32_t>(none.begin(), none.end())), (std::set<std::uint32_t>{0}));
}

// The running system's sources: root has an account and a group, this process's ids are a
// process's, and so are those of a process that changed all of its ids.
TEST(TransientIdTest, SystemSourcesSeeAccountsGroupsAndProcesses) {
  IdSources& sources = SystemIdSources();
  EXPECT_TRUE(sources.HasUser(0).value);
  EXPECT_TRUE(sources.HasGroup(0).value);
  auto [ids, err] = sources.ProcessIds();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ids.count(::getuid()), 1u);
  EXPECT_EQ(ids.count(::getgid()), 1u);
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a process other ids";

  // Ids with no account here, one per place the status shows.
  const std::uint32_t group = 65501, real_gid = 65502, saved_gid = 65503, real_uid = 65504, saved_uid = 65505;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {group};
    const bool ok = ::setgroups(1, groups) == 0 && ::setresgid(real_gid, real_gid + 10, saved_gid) == 0 &&
                    ::setresuid(real_uid, real_uid + 10, saved_uid) == 0;
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y');
  auto [after, after_err] = sources.ProcessIds();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(after_err) << after_err.Text();
  for (std::uint32_t id : {group, real_gid, real_gid + 10, saved_gid, real_uid, real_uid + 10, saved_uid}) {
    EXPECT_EQ(after.count(id), 1u) << id;
  }
}

// Credentials are each thread's own: a process may keep ids in one thread that its first
// thread, the one /proc/<pid>/status shows, has given up. Those ids are in use all the same.
TEST(TransientIdTest, AnIdThatOneThreadHoldsIsInUse) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a thread other ids";
  const std::uint32_t real_gid = 65511, effective_gid = 65512, saved_gid = 65513;
  const std::uint32_t real_uid = 65514, effective_uid = 65515, saved_uid = 65516;
  std::mutex lock;
  std::condition_variable changed;
  bool switched = false, ok = false, done = false;
  // The raw calls change the calling thread only; the C library's wrappers change them all.
  std::thread holder([&] {
    const bool set = ::syscall(SYS_setresgid, real_gid, effective_gid, saved_gid) == 0 &&
                     ::syscall(SYS_setresuid, real_uid, effective_uid, saved_uid) == 0;
    std::unique_lock<std::mutex> guard(lock);
    switched = true;
    ok = set;
    changed.notify_all();
    changed.wait(guard, [&] { return done; });
  });
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [&] { return switched; });
  std::ifstream first_thread("/proc/self/status");
  std::stringstream status;
  status << first_thread.rdbuf();
  auto [ids, err] = SystemIdSources().ProcessIds();
  done = true;
  changed.notify_all();
  guard.unlock();
  holder.join();
  ASSERT_TRUE(ok);
  ASSERT_FALSE(err) << err.Text();

  std::unordered_set<std::uint32_t> shown_first;
  AddStatusIds(status.str(), shown_first);
  for (std::uint32_t id : {real_gid, effective_gid, saved_gid, real_uid, effective_uid, saved_uid}) {
    EXPECT_EQ(shown_first.count(id), 0u) << id << " shows in the first thread's status";
    EXPECT_EQ(ids.count(id), 1u) << id;
  }
}

}  // namespace transient_id_test
}  // namespace orvo::util
