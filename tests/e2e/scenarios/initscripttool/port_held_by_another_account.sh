# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.APortHeldByAnotherAccountGetsNoLogin, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

auth_doc "$SBX/c.json" drovant
# This host's name on 127.0.0.1, where the account nobody holds the port.
listen nobody 127.0.0.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with nobody on 127.0.0.1" "$rc" 1
case $last in *"$(refusal 127.0.0.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
expect_eq "logins received by nobody on 127.0.0.1" "$(logins nobody 127.0.0.1)" 0
[ ! -e /etc/init.d/orvod-db1 ] || fail "a script written after the refusal"

# This host's name on 127.0.1.1: the server (as orvodb) binds 127.0.0.1, nobody 127.0.1.1.
printf '127.0.0.1\tlocalhost\n127.0.1.1\tdb1.test.example db1\n' >/etc/hosts
listen orvodb 127.0.0.1
server=$lpid
listen nobody 127.0.1.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with nobody on 127.0.1.1" "$rc" 1
case $last in *"$(refusal 127.0.1.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
stop "$server"
expect_eq "logins received by nobody on 127.0.1.1" "$(logins nobody 127.0.1.1)" 0
expect_eq "logins received by the server on 127.0.0.1" "$(logins orvodb 127.0.0.1)" 0

# The account that runs the server: the login goes (and fails, the fake knows no users);
# the run goes on without it and succeeds.
listen orvodb 127.0.1.1
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status with orvodb on 127.0.1.1" "$rc" 0
stop "$lpid"
[ "$(logins orvodb 127.0.1.1)" -ge 1 ] || fail "no login reached the server's own account"
! grep -q Zq9-drovant-pw "$SBX/err" "$SBX/out" || fail "the password shows"

# Without any login to send, the answers still steer the run (the pid whose cores it keeps):
# a listener of another account that answers the ping and the pid is not believed either.
printf '127.0.0.1\tdb1.test.example db1 localhost\n' >/etc/hosts
doc "$SBX/no-auth.json" "$(proc db1 3.2.8 27017)"
rm -f /etc/init.d/orvod-db1
listen nobody 127.0.0.1
run_tool -d debian -cluster "$SBX/no-auth.json"
expect_eq "status with nobody answering a login-free dial" "$rc" 1
case $last in *"$(refusal 127.0.0.1)") ;; *) fail "message: $last" ;; esac
stop "$lpid"
[ ! -e /etc/init.d/orvod-db1 ] || fail "a script written after the refusal"
