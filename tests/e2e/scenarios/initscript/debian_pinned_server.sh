# shellcheck shell=bash
# The scenario of InitScriptE2eTest.DebianScriptStartsPinnedServerAsServiceAccountAndStopsIt, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=debian_setup.sh
. "${BASH_SOURCE[0]%/*}/debian_setup.sh"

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
