# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.DebianRunWritesFilesRegistersThemAndKeepsRunningServersCores, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

rm -r /etc/orvodb
run_tool -d debian -boot -cluster "$EXAMPLES/cluster-config.json"
expect_eq "status" "$rc" 0
expect_eq "directory mode" "$(stat -c %a /etc/orvodb)" 755
for name in rs0-a rs0-b rs0-arb; do
  conf=/etc/orvodb/orvod-$name.conf script=/etc/init.d/orvod-$name
  grep -q "^  path: /var/log/orvodb/$name.log$" "$conf" || fail "$conf lacks its log path"
  ! grep -Eq 'pidFilePath|fork' "$conf" || fail "$conf has Red Hat options"
  expect_eq "$script mode" "$(stat -c %a "$script")" 755
  sh -n "$script" || fail "$script is not valid sh"
  grep -q "^# Provides: *orvod-$name$" "$script" || fail "$script lacks its Provides line"
  grep -qx "CONF='/etc/orvodb/orvod-$name.conf'" "$script" || fail "$script lacks its configuration"
  ls /etc/rc2.d/S*"orvod-$name" >/dev/null || fail "$script not registered for boot"
done
# One core each for the two members that ask for one, the least used first; none for the arbiter.
# The candidates are the CPUs the tool may run on, which need not start at 0.
c1=$(allowed_cpu 1) c2=$(allowed_cpu 2)
[ -n "$c2" ] || { echo "skip: one CPU cannot tell the assignment apart"; exit 0; }
expect_eq "rs0-a cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-a)" "TASKSET_OPTS=\"-c $c1\""
expect_eq "rs0-b cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-b)" "TASKSET_OPTS=\"-c $c2\""
expect_eq "rs0-arb cores" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-arb)" 'TASKSET_OPTS=""'

# The written script starts the server with the written file; it answers on its port.
expect_eq "start rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a start)" 0
pid=$(cat /var/run/orvod-rs0-a.pid)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/27017) 2>/dev/null && break; sleep 0.1; done
# Moved to another core by hand: the next run reads that core from the running server
# (its pid through the pool, its cores through taskset) and keeps it.
core=$(last_cpu)
taskset -pc "$core" "$pid" >/dev/null
run_tool -d debian -cluster "$EXAMPLES/cluster-config.json"
expect_eq "second run status" "$rc" 0
expect_eq "rs0-a keeps the running core" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-a)" "TASKSET_OPTS=\"-c $core\""
expect_eq "rs0-b takes the least used" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-rs0-b)" "TASKSET_OPTS=\"-c $c1\""
expect_eq "stop rs0-a" "$(status_of sh /etc/init.d/orvod-rs0-a stop)" 0
