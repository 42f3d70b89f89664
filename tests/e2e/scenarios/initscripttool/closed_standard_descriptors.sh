# shellcheck shell=bash
# The scenario of InitscripttoolE2eTest.ARunWithClosedStandardDescriptorsKeepsItsOutputOutOfTheLock,
# run by tests/e2e/sandbox.sh.
# shellcheck source-path=SCRIPTDIR source=setup.sh
. "${BASH_SOURCE[0]%/*}/setup.sh" "$@"

# Where a run keeps its lock.
locks=(/run/orvodb-initscripttool.lock)
# A run with -boot prints update-rc.d's warnings on standard output and its debug log on
# standard error: either would land in the lock file if the lock took descriptor 1 or 2.
for closed in '>&-' '2>&-' '>&- 2>&-' '<&- >&- 2>&-'; do
  rm -f "${locks[@]}"
  rc=0
  bash -c "\"\$0\" -d debian -boot -cluster \"\$1\" $closed" "$TOOL" "$EXAMPLES/cluster-config.json" || rc=$?
  expect_eq "status with $closed" "$rc" 0
  found=0
  for lock in "${locks[@]}"; do
    [ -e "$lock" ] || continue
    found=1
    expect_eq "lock file with $closed" "$(head -c 300 "$lock")" ""
  done
  expect_eq "a lock file with $closed" "$found" 1
  ls /etc/rc2.d/S*orvod-rs0-a >/dev/null || fail "not registered with $closed"
done
