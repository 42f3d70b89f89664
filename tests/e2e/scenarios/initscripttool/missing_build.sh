# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.AMissingBuildStopsTheRunBeforeAnythingIsWritten, run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

# The second process's build is missing: the run stops before the first process's files.
rm -r /etc/orvodb
before=$(listing)
doc "$SBX/c.json" "$(proc db1 3.2.8 27017), $(proc db2 3.2.9 27018)"
run_tool -d debian -cluster "$SBX/c.json"
expect_eq "status" "$rc" 1
expect_eq "message" "$last" "Unable to find directory with executable for process db2; looked in /run/sbx/dl for the build of version 3.2.9 with git version 0000000000000000000000000000000000000329 and modules none, and found there: 3.2.8 (git version ed70e33130c977bda0024c125b56d159573dbaf0, modules none)"
expect_eq "nothing written" "$(listing)" "$before"

# A download base that is not there is named as such.
doc "$SBX/gone.json" "$(proc db1 3.2.8 27017)"
sed -i 's|/run/sbx/dl|/run/sbx/gone|' "$SBX/gone.json"
run_tool -d debian -cluster "$SBX/gone.json"
expect_eq "missing base status" "$rc" 1
expect_eq "missing base message" "$last" "Unable to find directory with executable for process db1; looked in /run/sbx/gone for the build of version 3.2.8 with git version ed70e33130c977bda0024c125b56d159573dbaf0 and modules none, but that directory does not exist"
expect_eq "nothing written for a missing base" "$(listing)" "$before"
