# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ABusyOrStuckServerOfItsAccountIsDown, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

cat >"$SBX/c.json" <<'JSON'
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"},
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]}],
 "auth": {"autoUser": "drovant", "autoPwd": "Zq9-drovant-pw", "autoAuthMechanism": "ORVODB-CR",
          "deploymentAuthMechanisms": ["ORVODB-CR"], "disabled": false, "usersWanted": [], "usersDeleted": []},
 "processes": [
   {"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "db1.test.example", "numCores": 1,
    "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/var/lib/orvodb/db1"}}}]}
JSON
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
