// Generated init scripts run for real in the sandbox: started, inspected, stopped and
// registered for boot.
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace orvo::e2e {
namespace initscript_e2e_test {

using InitScriptE2eTest = SandboxTest;

// Writes the script of data server db1 with the writer and the server's configuration file.
const char kDebianSetup[] = R"SH(
core=$(last_cpu)
"$BIN/initscript_writer" debian orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf "$core" /etc/init.d
printf 'net:\n  port: 27017\n' >/etc/orvodb/orvod-db1.conf
script=/etc/init.d/orvod-db1
)SH";

TEST_F(InitScriptE2eTest, DebianScriptStartsPinnedServerAsServiceAccountAndStopsIt) {
  const Outcome outcome = RunScenario(std::string(kDebianSetup) + R"SH(
expect_eq "status before start" "$(status_of sh "$script" status)" 1
expect_eq "start" "$(status_of sh "$script" start)" 0
pid=$(cat /var/run/orvod-db1.pid)
alive "$pid" || fail "no server runs under pid $pid"
expect_eq "servers" "$(servers)" "$pid"
expect_eq "affinity" "$(taskset -pc "$pid" | sed 's/.*: //')" "$core"
expect_eq "user" "$(stat -c %U "/proc/$pid")" orvodb
expect_eq "command line" "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "$DL/bin/orvod --config /etc/orvodb/orvod-db1.conf "
expect_eq "status running" "$(status_of sh "$script" status)" 0
expect_eq "start again" "$(status_of sh "$script" start)" 0
expect_eq "still one server" "$(servers)" "$pid"
expect_eq "stop" "$(status_of sh "$script" stop)" 0
wait_gone "$pid" || fail "server $pid survived stop"
expect_eq "status stopped" "$(status_of sh "$script" status)" 1
expect_eq "stop again" "$(status_of sh "$script" stop)" 0
expect_eq "reload" "$(status_of sh "$script" reload)" 0
expect_eq "unknown action" "$(status_of sh "$script" bounce)" 1
grep -qx 'Usage: /etc/init.d/orvod-db1 {start|stop|force-stop|restart|force-reload|status}' "$WORK/commands.log" ||
  fail "no usage line"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianScriptRunsUnpinnedWithoutCoresOrWithoutTaskset) {
  const Outcome outcome = RunScenario(R"SH(
# One notation throughout: taskset prints "0,1" where the kernel's list says "0-1".
cpus_of() { awk '/^Cpus_allowed_list/ {print $2}' "/proc/$1/status"; }
all=$(cpus_of $$)
# Where numactl is missing, a stand-in that drops its options keeps the numactl branch in use.
if ! numactl --interleave=all ls / >/dev/null 2>&1; then
  printf '#!/bin/sh\nshift\nexec "$@"\n' >/usr/local/bin/numactl
  chmod 0755 /usr/local/bin/numactl
fi
# No cores: taskset stays out even though it is installed.
"$BIN/initscript_writer" debian orvos r1 "$DL/bin/orvos" /etc/orvodb/orvos-r1.conf - /etc/init.d
: >/etc/orvodb/orvos-r1.conf
expect_eq "start r1" "$(status_of sh /etc/init.d/orvos-r1 start)" 0
pid=$(cat /var/run/orvos-r1.pid)
expect_eq "r1 affinity" "$(cpus_of "$pid")" "$all"
expect_eq "r1 command line" "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "$DL/bin/orvos --config /etc/orvodb/orvos-r1.conf "
expect_eq "stop r1" "$(status_of sh /etc/init.d/orvos-r1 stop)" 0
wait_gone "$pid" || fail "r1 survived stop"
# Cores, but no taskset on this host: numactl alone starts the server.
"$BIN/initscript_writer" debian orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf "$(last_cpu)" /etc/init.d
: >/etc/orvodb/orvod-db1.conf
rm /usr/bin/taskset
expect_eq "start db1" "$(status_of sh /etc/init.d/orvod-db1 start)" 0
pid=$(cat /var/run/orvod-db1.pid)
expect_eq "db1 affinity" "$(cpus_of "$pid")" "$all"
expect_eq "db1 command line" "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "$DL/bin/orvod --config /etc/orvodb/orvod-db1.conf "
expect_eq "stop db1" "$(status_of sh /etc/init.d/orvod-db1 stop)" 0
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianDefaultsFileCanDisableTheServer) {
  const Outcome outcome = RunScenario(std::string(kDebianSetup) + R"SH(
echo ENABLE_ORVOD=no >/etc/default/orvod-db1
for action in start status stop; do
  expect_eq "$action when disabled" "$(status_of sh "$script" "$action")" 0
done
expect_eq "no output" "$(sh "$script" start 2>&1)" ""
expect_eq "servers" "$(servers)" ""
[ ! -e /var/run/orvod-db1.pid ] || fail "pid file written"
# A missing program is reported and ignored.
rm /etc/default/orvod-db1 "$DL/bin/orvod"
expect_eq "missing program" "$(sh "$script" start 2>&1; echo "rc=$?")" "Could not find $DL/bin/orvod
rc=0"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, DebianBootRegistrationCreatesRcLinks) {
  const Outcome outcome = RunScenario(R"SH(
out=$("$BIN/initscript_writer" debian orvos r1 "$DL/bin/orvos" /etc/orvodb/orvos-r1.conf - /etc/init.d --boot)
echo "$out" | grep -q update-rc.d || fail "update-rc.d output not printed: [$out]"
for level in 2 3 4 5; do
  ls /etc/rc$level.d/S*orvos-r1 >/dev/null || fail "no start link in rc$level.d"
done
for level in 0 1 6; do
  ls /etc/rc$level.d/K*orvos-r1 >/dev/null || fail "no stop link in rc$level.d"
done
expect_eq "link target" "$(readlink /etc/rc2.d/S*orvos-r1)" ../init.d/orvos-r1
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, RedhatScriptStartsAndStopsForkingServerThroughRcLibrary) {
  const Outcome outcome = RunScenario(R"SH(
core=$(last_cpu)
out=$("$BIN/initscript_writer" redhat orvod db1 "$DL/bin/orvod" /etc/orvodb/orvod-db1.conf "$core" /etc/init.d --boot)
expect_eq "chkconfig output printed unchanged" "$out" "chkconfig: --add orvod-db1 done"
expect_eq "chkconfig arguments" "$(cat /run/sbx/chkconfig.log)" "--add
orvod-db1
--"
printf 'processManagement:\n  fork: true\n  pidFilePath: /var/run/orvodb/orvod-db1.pid\n' >/etc/orvodb/orvod-db1.conf
script=/etc/init.d/orvod-db1

expect_eq "status before start" "$(status_of "$script" status)" 3
expect_eq "start" "$(status_of "$script" start)" 0
pid=$(cat /var/run/orvodb/orvod-db1.pid)
alive "$pid" || fail "no server runs under pid $pid"
expect_eq "servers" "$(servers)" "$pid"
expect_eq "affinity" "$(taskset -pc "$pid" | sed 's/.*: //')" "$core"
expect_eq "user" "$(stat -c %U "/proc/$pid")" orvod
expect_eq "pid directory owner" "$(stat -c %U:%G /var/run/orvodb)" orvod:orvod
[ -f /var/lock/subsys/orvod-db1 ] || fail "no lock file"
numactl=""
if numactl --interleave=all ls / >/dev/null 2>&1; then numactl="numactl --interleave=all"; fi
expect_eq "daemon call" "$(grep ^daemon /run/sbx/rc.log)" \
  "daemon --user orvod --check $DL/bin/orvod $(which taskset) -c $core $numactl $DL/bin/orvod  -f /etc/orvodb/orvod-db1.conf >/dev/null 2>&1"
expect_eq "status running" "$(status_of "$script" status)" 0
expect_eq "status call" "$(grep ^status /run/sbx/rc.log | tail -n 1)" "status -p /var/run/orvodb/orvod-db1.pid $DL/bin/orvod"
# orvod owns the pid directory and may write any pid into the pid file: stop signals only
# a process of the script's own program, so root's process survives (and so does the server).
sleep 60 &
victim=$!
echo "$victim" | setpriv --reuid=orvod --regid=orvod --clear-groups tee /var/run/orvodb/orvod-db1.pid >/dev/null
expect_eq "stop with root's pid planted" "$(status_of "$script" stop)" 7
alive "$victim" || fail "stop killed root's process $victim"
alive "$pid" || fail "stop with a planted pid ended the server"
# The same program run by another account is another server: its pid is not signalled either.
setpriv --reuid=nobody --regid=nogroup --clear-groups "$DL/bin/orvod" --port 27099 >/dev/null 2>&1 &
other=$!
echo "$other" | setpriv --reuid=orvod --regid=orvod --clear-groups tee /var/run/orvodb/orvod-db1.pid >/dev/null
expect_eq "stop with another account's server planted" "$(status_of "$script" stop)" 7
alive "$other" || fail "stop killed another account's server $other"
kill "$other"
# A FIFO in place of the pid file delays stop by its read's time limit, never for good.
rm -f /var/run/orvodb/orvod-db1.pid
setpriv --reuid=orvod --regid=orvod --clear-groups mkfifo /var/run/orvodb/orvod-db1.pid
expect_eq "stop with a FIFO planted" "$(timeout 30 "$script" stop >>"$WORK/commands.log" 2>&1; echo $?)" 7
alive "$pid" || fail "stop with a FIFO planted ended the server"
rm -f /var/run/orvodb/orvod-db1.pid
kill "$victim"
echo "$pid" | setpriv --reuid=orvod --regid=orvod --clear-groups tee /var/run/orvodb/orvod-db1.pid >/dev/null
expect_eq "stop" "$(status_of "$script" stop)" 0
wait_gone "$pid" || fail "server $pid survived stop"
expect_eq "killproc call" "$(grep ^killproc /run/sbx/rc.log | tail -n 1 | sed 's/orvodb-stop\.[^ ]*/orvodb-stop.X/')" "killproc -p /var/run/orvodb-stop.X -d 300 $DL/bin/orvod"
[ -z "$(ls /var/run | grep orvodb-stop)" ] || fail "stop left its pid file behind"
[ ! -e /var/lock/subsys/orvod-db1 ] || fail "lock file left"
expect_eq "status stopped" "$(status_of "$script" status)" 3
expect_eq "condrestart when stopped" "$(status_of "$script" condrestart)" 0
expect_eq "servers after condrestart" "$(servers)" ""
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

TEST_F(InitScriptE2eTest, HostileNameIsRefusedBeforeAnyScriptExists) {
  ASSERT_NE(access("/tmp/pwned", F_OK), 0) << "/tmp/pwned exists before the test";
  const Outcome outcome = RunScenario(R"SH(
for family in debian redhat; do
  rc=0
  err=$("$BIN/initscript_writer" "$family" orvod 'x$(touch /tmp/pwned)' "$DL/bin/orvod" /etc/orvodb/orvod-x.conf 0 /etc/init.d --boot 2>&1) || rc=$?
  expect_eq "$family status" "$rc" 1
  expect_eq "$family message" "$err" 'Invalid process name "x$(touch /tmp/pwned)": a name must start with a letter or digit and hold only letters, digits, ".", "_" and "-"'
done
expect_eq "scripts" "$(ls /etc/init.d | grep orvo || true)" ""
for f in /etc/init.d/*; do sh -n "$f" 2>/dev/null || true; done
[ ! -e /tmp/pwned ] || fail "/tmp/pwned was created"
)SH");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(access("/tmp/pwned", F_OK), 0);
}

}  // namespace initscript_e2e_test
}  // namespace orvo::e2e
