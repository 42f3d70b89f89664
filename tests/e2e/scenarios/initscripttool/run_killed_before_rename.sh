# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ARunKilledBeforeItsRenameLeavesNothingAfterTheNextRun, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

doc "$SBX/c.json" "$(proc db1 3.2.8 27017)"
rm -r /etc/orvodb
rc=0
# -b execve: the programs the tool starts run untraced (a sanitized build's leak check fails
# under ptrace).
strace -f -b execve -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=KILL \
  "$TOOL" -d debian -cluster "$SBX/c.json" >>"$WORK/commands.log" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "the run was not killed"
[ ! -e /etc/orvodb/orvod-db1.conf ] || fail "the configuration file was renamed into place"
[ -n "$(ls -A /etc/orvodb)" ] || fail "the killed run left nothing to clean up (killed elsewhere?)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "rerun status" "$rc" 0
expect_eq "configuration directory" "$(ls -A /etc/orvodb)" "orvod-db1.conf"
expect_eq "scripts" "$(find /etc/init.d -mindepth 1 -maxdepth 1 -name '*orvod*' | wc -l)" 1
