# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.RedhatRunAddsPidFileAndForkAndRegistersWithChkconfig, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

run_tool -d redhat -boot -cluster "$EXAMPLES/cluster-config.json"
expect_eq "status" "$rc" 0
expect_eq "chkconfig output printed unchanged" "$out" "chkconfig: --add orvod-rs0-a done
chkconfig: --add orvod-rs0-b done
chkconfig: --add orvod-rs0-arb done"
for name in rs0-a rs0-b rs0-arb; do
  conf=/etc/orvodb/orvod-$name.conf script=/etc/init.d/orvod-$name
  grep -q "^  pidFilePath: /var/run/orvodb/orvod-$name.pid$" "$conf" || fail "$conf lacks its pid file"
  grep -q '^  fork: "true"$' "$conf" || fail "$conf lacks fork"
  bash -n "$script" || fail "$script is not valid bash"
  grep -q "^# chkconfig: 35 85 15$" "$script" || fail "$script lacks its chkconfig line"
done
# The Red Hat script forks the server as orvod, which finds its pid file where the script looks.
expect_eq "start" "$(status_of /etc/init.d/orvod-rs0-b start)" 0
pid=$(cat /var/run/orvodb/orvod-rs0-b.pid)
expect_eq "user" "$(stat -c %U "/proc/$pid")" orvod
expect_eq "stop" "$(status_of /etc/init.d/orvod-rs0-b stop)" 0
