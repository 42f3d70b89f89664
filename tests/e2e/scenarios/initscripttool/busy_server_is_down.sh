# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ABusyOrStuckServerOfItsAccountIsDown, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

auth_doc "$SBX/c.json" drovant
# The server's own account on its port, closing each connection as it accepts it (as a
# server at its connection limit does), resetting it, or accepting none (stuck): the server
# did not answer, so it is down; the run gives it a core of its own and writes its files.
for mode in close reset never; do
  rm -f /etc/init.d/orvod-db1 /etc/orvodb/orvod-db1.conf
  listen orvodb 127.0.0.1 --accept "$mode"
  run_tool -d debian -cluster "$SBX/c.json"
  stop "$lpid"
  expect_eq "status with a server that accepts $mode" "$rc" 0
  [ -e /etc/orvodb/orvod-db1.conf ] || fail "no configuration file with a server that accepts $mode"
  expect_eq "cores with a server that accepts $mode" "$(grep ^TASKSET_OPTS= /etc/init.d/orvod-db1)" \
    "TASKSET_OPTS=\"-c $(allowed_cpu 1)\""
  ! grep -q "Refusing to talk" "$SBX/err" || fail "an owner refusal with a server that accepts $mode"
  grep -Eq "Received (Connection Refused|No Reachable Server) [Ee]rror while dialing db1" "$SBX/err" ||
    fail "no dial that failed as a connection with a server that accepts $mode"
  ! grep -q "Getting pid from" "$SBX/err" || fail "a pid asked of a server that accepts $mode"
  ! grep -q Zq9-drovant-pw "$SBX/err" "$SBX/out" || fail "the password shows"
done
