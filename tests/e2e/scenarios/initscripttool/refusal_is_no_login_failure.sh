# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ARefusalIsNoLoginFailureWhateverTheNames, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

# This host is oauth-db1 and the automation user authbot: the texts that carry the owner
# check's refusal up to the core assignment name both, and both hold "auth".
hostname oauth-db1
printf '127.0.0.1\toauth-db1.test.example oauth-db1 localhost\n' >/etc/hosts
auth_doc "$SBX/c.json" authbot oauth-db1.test.example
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
