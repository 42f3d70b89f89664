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

# Entries that are no build say what they lack: a build one directory too deep (as an archive
# unpacked into a directory of its own leaves it), and one without orvorestore.
mkdir -p /run/sbx/dl2/3.2.8 /run/sbx/dl2/3.2.8-partial
cp -a "$DL" /run/sbx/dl2/3.2.8/orvodb-linux-x86_64-3.2.8
cp -a "$DL/bin" /run/sbx/dl2/3.2.8-partial/
rm /run/sbx/dl2/3.2.8-partial/bin/orvorestore
sed -i 's|/run/sbx/gone|/run/sbx/dl2|' "$SBX/gone.json"
run_tool -d debian -cluster "$SBX/gone.json"
expect_eq "no build status" "$rc" 1
expect_eq "no build message" "$last" "Unable to find directory with executable for process db1; looked in /run/sbx/dl2 for the build of version 3.2.8 with git version ed70e33130c977bda0024c125b56d159573dbaf0 and modules none, and found there: 3.2.8 (not a build: no bin/ in it, but orvodb-linux-x86_64-3.2.8/bin/ one level down; a build's bin/ must lie directly in its directory under the download base), 3.2.8-partial (not a build: bin/ lacks orvorestore)"
expect_eq "nothing written without a build" "$(listing)" "$before"
