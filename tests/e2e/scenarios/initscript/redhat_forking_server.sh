# shellcheck shell=bash
# The scenario of InitScriptE2eTest.RedhatScriptStartsAndStopsForkingServerThroughRcLibrary, run by tests/e2e/sandbox.sh.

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
  "daemon --check $DL/bin/orvod /usr/bin/setsid -w runuser -u orvod -- $(which taskset) -c $core $numactl $DL/bin/orvod  -f /etc/orvodb/orvod-db1.conf </dev/null >/dev/null 2>&1"
expect_eq "status running" "$(status_of "$script" status)" 0
expect_eq "status call" "$(grep ^status /run/sbx/rc.log | tail -n 1 | sed 's/orvodb-status\.[^ ]*/orvodb-status.X/')" "status -p /var/run/orvodb-status.X $DL/bin/orvod"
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
! compgen -G '/var/run/*orvodb-stop*' >/dev/null || fail "stop left its pid file behind"
[ ! -e /var/lock/subsys/orvod-db1 ] || fail "lock file left"
expect_eq "status stopped" "$(status_of "$script" status)" 3
expect_eq "condrestart when stopped" "$(status_of "$script" condrestart)" 0
expect_eq "servers after condrestart" "$(servers)" ""
