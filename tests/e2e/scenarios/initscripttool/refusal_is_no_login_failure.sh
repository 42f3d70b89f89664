# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ARefusalIsNoLoginFailureWhateverTheNames, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

# This host is oauth-db1 and the automation user authbot: the texts that carry the owner
# check's refusal up to the core assignment name both, and both hold "auth".
hostname oauth-db1
printf '127.0.0.1\toauth-db1.test.example oauth-db1 localhost\n' >/etc/hosts
cat >"$SBX/c.json" <<'JSON'
{"version": 1, "options": {"downloadBase": "/run/sbx/dl"},
 "orvoDbVersions": [
   {"name": "3.2.8", "builds": [{"platform": "linux", "url": "https://dl.example.com/3.2.8.tgz", "architecture": "amd64",
                                 "gitVersion": "ed70e33130c977bda0024c125b56d159573dbaf0"}]}],
 "auth": {"autoUser": "authbot", "autoPwd": "Zq9-authbot-pw", "autoAuthMechanism": "ORVODB-CR",
          "deploymentAuthMechanisms": ["ORVODB-CR"], "disabled": false, "usersWanted": [], "usersDeleted": []},
 "processes": [
   {"name": "db1", "processType": "orvod", "version": "3.2.8", "hostname": "oauth-db1.test.example", "numCores": 1,
    "args2_6": {"net": {"port": 27017}, "storage": {"dbPath": "/var/lib/orvodb/db1"}}}]}
JSON
before=$(listing)
listen nobody 127.0.0.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with nobody on the port" "$rc" 1
case $last in *"$(refusal 127.0.0.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
expect_eq "logins received by nobody" "$(logins nobody 127.0.0.1)" 0
expect_eq "files of /etc/orvodb and /etc/init.d" "$(listing)" "$before"
! grep -q Zq9-authbot-pw "$SBX/err" "$SBX/out" || fail "the password shows"
! grep -q "Holding off assigning cores" "$SBX/err" || fail "the refusal was taken for a refused login"
