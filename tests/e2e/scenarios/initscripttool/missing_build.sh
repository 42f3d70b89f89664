# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.MissingBuildStopsAfterTheFilesAlreadyWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.9 27018)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 1
expect_eq "message" "$last" "Unable to find directory with executable for process db2"
for f in /etc/orvodb/orvod-db1.conf /etc/init.d/orvod-db1 /etc/orvodb/orvod-db2.conf; do
  [ -f "$f" ] || fail "$f missing"
done
[ ! -e /etc/init.d/orvod-db2 ] || fail "a script for db2"
